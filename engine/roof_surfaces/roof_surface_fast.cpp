/*
 * Cleans up the flat triangles at a roof's peak with two local edits on an indexed triangulation:
 * collapsing short peak edges, and flipping edges between a flat triangle and a sloped one.
 * Triangles keeps numbered slots plus look-ups from vertices and edges to the slots that use them,
 * which add and delete_ keep in step. Both clean-ups fill a heap with candidate edges, test each
 * one again when it is popped, edit the mesh, and offer the edges nearby once more. Slots are
 * reused on an edit, so the surviving rows come out in slot order.
 */
#include "engine/roof_surfaces/roof_surface_fast.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {

namespace {

constexpr const char* MODULE = "roof_surface_fast";

using roof_surface_detail::EdgeTable;
using roof_surface_detail::pack_edge;

// pack_edge puts the smaller vertex in the upper 32 bits, so this returns the smaller end and
// key_high the larger. The edge 7-3 packs as (3, 7) and unpacks to 3 and 7.
std::int64_t key_low(std::uint64_t key) { return static_cast<std::int64_t>(key >> 32); }
std::int64_t key_high(std::uint64_t key) { return static_cast<std::int64_t>(key & 0xffffffffULL); }

// The linear search suits the short lists kept per vertex, and the test for a repeat matters for a
// triangle that names one vertex twice.
void insert_unique(std::vector<std::int32_t>& set, std::int32_t value) {
  if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(value);
}

// The last element fills the gap, so removal does not keep the order of the list. Callers that
// need an order sort a copy. An absent value is ignored.
void erase_value(std::vector<std::int32_t>& set, std::int32_t value) {
  const auto it = std::find(set.begin(), set.end(), value);
  if (it == set.end()) return;
  *it = set.back();
  set.pop_back();
}

// A released slot of `pool` if there is one, else a new one at its end.
template <typename T>
std::int32_t take_slot(std::vector<T>& pool, std::vector<std::int32_t>& released) {
  if (released.empty()) {
    pool.emplace_back();
    return static_cast<std::int32_t>(pool.size() - 1);
  }
  // A reused slot still holds whatever it held when it was released, so the caller has to
  // overwrite it, as enter_edge does for both pools.
  const std::int32_t slot = released.back();
  released.pop_back();
  return slot;
}

}  // namespace

// ---- Triangles ------------------------------------------------------------------------------

// A manifold triangulation has about 1.5 distinct edges per triangle; the table grows if needed.
Triangles::Triangles(const std::vector<Vec3>& points, const std::vector<Face>& triangles)
    : edge_index_(3 * triangles.size() / 2 + 16) {
  // Slots are stored as 32-bit integers in the vertex lists and edge entries, so their number is
  // limited before anything is built.
  if (triangles.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw IndexError(MODULE, "The triangulation has too many triangles.");
  }
  // The face check comes before the loops below, which index by vertex without any test of their
  // own.
  check_faces(triangles, points.size());
  xy_.resize(points.size());
  for (std::size_t v = 0; v < points.size(); ++v) xy_[v] = {points[v][0], points[v][1]};
  tri_ = triangles;
  // The slots start inactive even though their rows are already copied, because add refuses a slot
  // that is active.
  active_.assign(triangles.size(), 0);
  vertices_.resize(points.size());
  vertex_keyed_.assign(points.size(), 0);
  {
    // Counting the uses of each vertex first lets its list be reserved at its full initial size,
    // which avoids repeated growth while the triangles are added.
    std::vector<std::int32_t> uses(points.size(), 0);
    for (const Face& t : triangles)
      for (std::int64_t v : t) ++uses[v];
    for (std::size_t v = 0; v < points.size(); ++v) vertices_[v].reserve(uses[v]);
  }
  entries_.reserve(3 * triangles.size() / 2 + 16);
  // The table cells for the triangle eight places ahead are requested early, so they may have
  // arrived by the time add looks them up. The last eight triangles have nothing ahead of them to
  // request.
  constexpr std::size_t AHEAD = 8;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    if (i + AHEAD < triangles.size()) {
      const Face& t = triangles[i + AHEAD];
      edge_index_.prefetch(pack_edge(t[0], t[1]));
      edge_index_.prefetch(pack_edge(t[1], t[2]));
      edge_index_.prefetch(pack_edge(t[2], t[0]));
    }
    add(static_cast<std::int64_t>(i), triangles[i]);
  }
}

void Triangles::check_vertex(std::int64_t v) const {
  if (v < 0 || static_cast<std::size_t>(v) >= xy_.size()) {
    throw IndexError(MODULE, "Vertex " + std::to_string(v) + " is outside the " +
                                 std::to_string(xy_.size()) + " points of the triangulation.");
  }
}

void Triangles::check_slot(std::int64_t i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= tri_.size()) {
    throw IndexError(MODULE, "Triangle slot " + std::to_string(i) + " is outside the " +
                                 std::to_string(tri_.size()) + " slots of the triangulation.");
  }
}

const Face& Triangles::row(std::int64_t i) const {
  check_slot(i);
  return tri_[i];
}

bool Triangles::active(std::int64_t i) const {
  check_slot(i);
  return active_[i] != 0;
}

// Records that a triangle uses an edge. A new key is appended to a linked list through the
// entries, which is what gives edge_keys its order of first entry. Up to two slots sit in the
// entry itself; from the third on they live in an overflow list.
void Triangles::enter_edge(std::uint64_t key, std::int32_t slot) {
  std::int32_t e = edge_index_.find(key);
  if (e < 0) {
    e = take_slot(entries_, free_entries_);
    entries_[e] = EdgeEntry{key, {}, 0, tail_, -1};
    if (tail_ >= 0) entries_[tail_].next = e;
    else head_ = e;
    tail_ = e;
    edge_index_.put(key, e);
  }
  // The reference is taken only now because take_slot may have grown entries_ and moved its
  // elements.
  EdgeEntry& entry = entries_[e];
  // A triangle such as (1, 2, 1) names the edge 1-2 twice, and without this test its slot would be
  // counted twice.
  for (std::int32_t s : entry_slots(entry))
    if (s == slot) return;
  if (entry.count < 2) {
    entry.slots[entry.count++] = slot;
    return;
  }
  if (entry.count == 2) {
    // A third triangle on the edge: all of them move to an overflow list.
    const std::int32_t list = take_slot(overflow_, free_overflow_);
    overflow_[list].assign(entry.slots.begin(), entry.slots.end());
    // From here on slots[0] holds the number of the overflow list instead of a triangle, and a
    // count above 2 is what tells the two meanings apart.
    entry.slots[0] = list;
  }
  overflow_[entry.slots[0]].push_back(slot);
  ++entry.count;
}

// Undoes enter_edge for one triangle. A missing key or slot is ignored, and an entry that loses
// its last triangle is unlinked and released.
void Triangles::withdraw_edge(std::uint64_t key, std::int32_t slot) {
  const std::int32_t e = edge_index_.find(key);
  if (e < 0) return;  // a triple repeating a vertex names one key twice
  EdgeEntry& entry = entries_[e];
  if (entry.count > 2) {
    const std::int32_t list = entry.slots[0];
    std::vector<std::int32_t>& slots = overflow_[list];
    const std::size_t before = slots.size();
    erase_value(slots, slot);
    if (slots.size() == before) return;
    // Going from three triangles to two brings the slots back into the entry. They must be copied
    // out before the list is cleared and released, and the count must be 2 exactly when that
    // happens, since the other code goes by it.
    if (--entry.count == 2) {
      entry.slots = {slots[0], slots[1]};
      slots.clear();
      free_overflow_.push_back(list);
    }
    return;
  }
  std::int32_t k = 0;
  while (k < entry.count && entry.slots[k] != slot) ++k;
  if (k == entry.count) return;
  entry.slots[k] = entry.slots[--entry.count];
  if (entry.count > 0) return;
  // The neighbours in the list are joined to each other, with head_ or tail_ moved when an end
  // goes. If the same edge is entered again later, it takes a new place at the end.
  if (entry.prev >= 0) entries_[entry.prev].next = entry.next;
  else head_ = entry.next;
  if (entry.next >= 0) entries_[entry.next].prev = entry.prev;
  else tail_ = entry.prev;
  edge_index_.erase(key);
  free_entries_.push_back(e);
}

// All checks run before the first write, so a refused triangle leaves the structure as it was. The
// row, the vertex lists and the edge entries must change together, because the queries read them
// separately.
void Triangles::add(std::int64_t i, const Face& t) {
  check_slot(i);
  if (active_[i]) throw Error(MODULE, "Triangle slot " + std::to_string(i) + " is already active.");
  for (std::int64_t v : t) check_vertex(v);
  const auto slot = static_cast<std::int32_t>(i);
  tri_[i] = t;
  active_[i] = 1;
  for (std::int64_t v : t) {
    vertex_keyed_[v] = 1;
    insert_unique(vertices_[v], slot);
  }
  enter_edge(pack_edge(t[0], t[1]), slot);
  enter_edge(pack_edge(t[1], t[2]), slot);
  enter_edge(pack_edge(t[2], t[0]), slot);
}

// The row itself stays in tri_ and only loses its active mark, so row still answers for the slot.
// The vertices keep their vertex_keyed_ mark too, which lets has_vertex stay true after the last
// triangle has gone.
void Triangles::delete_(std::int64_t i) {
  check_slot(i);
  if (!active_[i]) throw Error(MODULE, "Triangle slot " + std::to_string(i) + " is not active.");
  const auto slot = static_cast<std::int32_t>(i);
  const Face t = tri_[i];
  active_[i] = 0;
  for (std::int64_t v : t) erase_value(vertices_[v], slot);
  withdraw_edge(pack_edge(t[0], t[1]), slot);
  withdraw_edge(pack_edge(t[1], t[2]), slot);
  withdraw_edge(pack_edge(t[2], t[0]), slot);
}

// There is no range check here; neighbors makes one before calling. The result is ascending and
// without repeats, which common_count relies on. For the triangles (4, 1, 2) and (4, 2, 3) around
// vertex 4 it gives 1, 2, 3.
void Triangles::neighbors_into(std::int64_t v, std::vector<std::int64_t>& out) const {
  out.clear();
  for (std::int32_t slot : vertices_[v])
    for (std::int64_t w : tri_[slot])
      if (w != v) out.push_back(w);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<std::int64_t> Triangles::neighbors(std::int64_t v) const {
  std::vector<std::int64_t> out;
  if (v < 0 || static_cast<std::size_t>(v) >= xy_.size()) return out;  // a vertex without a key
  neighbors_into(v, out);
  return out;
}

double Triangles::area(const Face& t) const {
  for (std::int64_t v : t) check_vertex(v);
  return area_unchecked(t[0], t[1], t[2]);
}

std::vector<Face> Triangles::active_rows() const {
  std::vector<Face> rows;
  for (std::size_t i = 0; i < tri_.size(); ++i)
    if (active_[i]) rows.push_back(tri_[i]);
  return rows;
}

std::vector<Edge> Triangles::edge_keys() const {
  std::vector<Edge> keys;
  for (std::int32_t e = head_; e >= 0; e = entries_[e].next)
    keys.push_back({key_low(entries_[e].key), key_high(entries_[e].key)});
  return keys;
}

// This is a view, not a copy. add and delete_ change the storage behind it, so a caller must
// finish reading before it edits the mesh. An unknown edge gives an empty view.
std::span<const std::int32_t> Triangles::edge_set(std::uint64_t key) const {
  const std::int32_t e = edge_index_.find(key);
  if (e < 0) return {};
  return entry_slots(entries_[e]);
}

bool Triangles::has_edge(std::int64_t a, std::int64_t b) const {
  check_vertex(a);
  check_vertex(b);
  return edge_index_.contains(pack_edge(a, b));
}

std::vector<std::int64_t> Triangles::edge_triangles(std::int64_t a, std::int64_t b) const {
  check_vertex(a);
  check_vertex(b);
  const auto slots = edge_set(pack_edge(a, b));
  std::vector<std::int64_t> out(slots.begin(), slots.end());
  // Removals shuffle the stored slots, so sorting is what makes the answer independent of the edit
  // history.
  std::sort(out.begin(), out.end());
  return out;
}

bool Triangles::has_vertex(std::int64_t v) const {
  check_vertex(v);
  return vertex_keyed_[v] != 0;
}

std::vector<std::int64_t> Triangles::vertex_triangles(std::int64_t v) const {
  check_vertex(v);
  std::vector<std::int64_t> out(vertices_[v].begin(), vertices_[v].end());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- reports --------------------------------------------------------------------------------

nlohmann::ordered_json PeakEarReport::to_json() const {
  nlohmann::ordered_json j;
  j["collapsed_peak_ears"] = collapsed_peak_ears;
  j["remaining_all_peak_triangles"] = remaining_all_peak_triangles;
  return j;
}

nlohmann::ordered_json EdgeFlipReport::to_json() const {
  nlohmann::ordered_json j;
  j["edge_flips"] = edge_flips;
  j["remaining_all_peak_triangles"] = remaining_all_peak_triangles;
  return j;
}

namespace roof_surface_fast {

namespace {

// What both clean-ups share: finite input, the peak flags and the vertices of the pairs.
struct Setup {
  std::vector<char> high;
  std::vector<std::uint64_t> pair_keys;
  std::vector<std::int64_t> pair_vertices;
};

Setup set_up(const std::vector<Vec3>& points, std::span<const std::array<std::int64_t, 2>> pairs,
             double height, double base) {
  if (!std::isfinite(height) || !std::isfinite(base)) {
    throw GeometryError(MODULE, "The roof height and base must be finite numbers.");
  }
  Setup s;
  s.high.resize(points.size());
  for (std::size_t v = 0; v < points.size(); ++v) {
    const Vec3& p = points[v];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      throw GeometryError(MODULE, "A roof surface point is not a finite number.");
    }
    // With base 2 and height 3, a point at z = 5 is at the peak. The difference must be strictly
    // below the tolerance.
    s.high[v] = std::fabs(p[2] - base - height) < PEAK_TOLERANCE;
  }
  const auto n = static_cast<std::int64_t>(points.size());
  for (const auto& pair : pairs) {
    for (std::int64_t v : pair) {
      if (v < 0 || v >= n) {
        throw IndexError(MODULE, "A protected edge names vertex " + std::to_string(v) +
                                     ", outside the " + std::to_string(n) + " points.");
      }
      s.pair_vertices.push_back(v);
    }
    s.pair_keys.push_back(pack_edge(pair[0], pair[1]));
  }
  return s;
}

std::int64_t count_all_peak(const std::vector<Face>& rows, const std::vector<char>& high) {
  std::int64_t count = 0;
  for (const Face& t : rows) count += high[t[0]] && high[t[1]] && high[t[2]];
  return count;
}

// The heap takes the shortest edge first, then the smaller a, then the smaller b. Ties are thus
// settled by vertex numbers, and the sequence of collapses does not depend on the order of
// insertion.
struct CollapseEntry {
  double length;
  std::int64_t a;
  std::int64_t b;
  // Tuple order, spelt out: lengths are finite, so no partial ordering is needed.
  bool operator>(const CollapseEntry& o) const {
    if (length != o.length) return length > o.length;
    if (a != o.a) return a > o.a;
    return b > o.b;
  }
};

// Walks two lists side by side, so both must be ascending and free of repeats. For {1, 3, 5} and
// {3, 4, 5} it counts 3 and 5 and returns 2.
std::size_t common_count(const std::vector<std::int64_t>& x, const std::vector<std::int64_t>& y) {
  std::size_t count = 0;
  for (auto i = x.begin(), j = y.begin(); i != x.end() && j != y.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

}  // namespace

// Repeatedly merges the two ends of the shortest peak edge that borders an all-peak triangle. A
// collapse is worked out in full on copied rows and reaches the mesh only once every changed
// triangle has passed the area test. Each one drops at least one triangle, those on the merged
// edge, so the loop ends.
PeakEarResult collapse_peak_ears(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                 std::span<const std::array<std::int64_t, 2>> protected_pairs,
                                 double height, double base) {
  const Setup setup = set_up(points, protected_pairs, height, base);
  const std::vector<char>& high = setup.high;
  Triangles mesh(points, triangles);
  // Both ends of a protected pair are pinned and never removed. Other vertices may still be merged
  // into them.
  std::vector<char> pinned(points.size(), 0);
  for (std::int64_t v : setup.pair_vertices) pinned[v] = 1;

  auto all_peak = [&](std::int32_t slot) {
    const Face& t = mesh.row(slot);
    return high[t[0]] && high[t[1]] && high[t[2]];
  };
  auto any_all_peak = [&](std::span<const std::int32_t> slots) {
    return std::any_of(slots.begin(), slots.end(), all_peak);
  };

  std::vector<CollapseEntry> queue;
  EdgeTable queued;
  auto push = [&](std::int64_t p, std::int64_t q) {
    if (!high[p] || !high[q]) return;  // no all-peak triangle can hold the edge
    const std::uint64_t key = pack_edge(p, q);
    if (queued.contains(key)) return;
    if (!any_all_peak(mesh.edge_set(key))) return;  // also when the edge no longer exists
    // queued holds the keys now in the heap, which prevents duplicates. The key is erased on
    // popping, so a later change nearby can bring the edge back.
    queued.put(key, 0);
    const std::int64_t a = std::min(p, q), b = std::max(p, q);
    const double dx = points[a][0] - points[b][0];
    const double dy = points[a][1] - points[b][1];
    queue.push_back({std::sqrt(dx * dx + dy * dy), a, b});
    std::push_heap(queue.begin(), queue.end(), std::greater<>());
  };

  for (const Edge& key : mesh.edge_keys()) push(key[0], key[1]);

  std::int64_t count = 0;
  std::vector<std::int64_t> around_a, around_b, affected, near;
  std::vector<std::pair<std::int64_t, Face>> replacements;
  std::vector<std::int32_t> local;
  std::vector<std::uint64_t> offered;
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    const CollapseEntry top = queue.back();
    queue.pop_back();
    const std::int64_t a = top.a, b = top.b;
    const std::uint64_t key = pack_edge(a, b);
    queued.erase(key);
    const auto on_edge = mesh.edge_set(key);
    // Earlier collapses may have removed the edge or its all-peak triangle since it was queued, so
    // the conditions of push are tested again. An edge with both ends pinned cannot lose either of
    // them.
    if (on_edge.empty() || (pinned[a] && pinned[b])) continue;
    if (!any_all_peak(on_edge)) continue;
    // Link condition: an interior edge whose two triangles' far corners are the only shared
    // neighbours of its ends.
    mesh.neighbors_into(a, around_a);
    mesh.neighbors_into(b, around_b);
    if (common_count(around_a, around_b) != 2) continue;

    std::array<std::array<std::int64_t, 2>, 2> options{};
    std::size_t option_count = 0;
    if (pinned[a]) options[option_count++] = {a, b};
    else if (pinned[b]) options[option_count++] = {b, a};
    else {
      // Neither pinned: the smaller index is tried as the survivor first.
      options = {{{a, b}, {b, a}}};
      option_count = 2;
    }

    bool taken = false;
    for (std::size_t o = 0; o < option_count && !taken; ++o) {
      const std::int64_t keep = options[o][0], remove = options[o][1];
      const auto& using_remove = mesh.vertex_set(remove);
      affected.assign(using_remove.begin(), using_remove.end());
      // A fixed slot order keeps the deletions and additions repeatable, as the stored vertex
      // lists are unordered.
      std::sort(affected.begin(), affected.end());
      replacements.clear();
      near.clear();
      bool valid = true;
      for (std::int64_t i : affected) {
        Face t = mesh.row(i);
        // The corners are noted before the substitution, so near covers the whole neighbourhood as
        // it was, the removed vertex included.
        near.insert(near.end(), t.begin(), t.end());
        for (std::int64_t& v : t)
          if (v == remove) v = keep;
        // Replacing b by a turns (a, b, c) into (a, a, c). Such a triangle is simply not added
        // back, and its slot stays inactive.
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;  // a triangle on the edge
        // The area is signed, so this refuses a triangle that the move would turn over as well as
        // one that it would make too thin.
        if (mesh.area_unchecked(t[0], t[1], t[2]) <= SLIVER_AREA) {
          valid = false;
          break;
        }
        replacements.emplace_back(i, t);
      }
      taken = valid;
    }
    if (!taken) continue;

    // All affected slots are emptied before any is filled again, because add throws on an active
    // slot. When the loop above stops on a valid option, affected, replacements and near all
    // belong to that option.
    for (std::int64_t i : affected) mesh.delete_(i);
    for (const auto& [i, t] : replacements) mesh.add(i, t);
    ++count;

    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    local.clear();
    // Edges around these vertices may have been refused earlier and become possible now, so the
    // triangles touching them are gathered and their edges offered again. The removed vertex has
    // no triangles left and adds nothing.
    for (std::int64_t v : near) {
      const auto& slots = mesh.vertex_set(v);
      local.insert(local.end(), slots.begin(), slots.end());
    }
    std::sort(local.begin(), local.end());
    local.erase(std::unique(local.begin(), local.end()), local.end());
    // Interior edges belong to two local triangles; offer each once.
    offered.clear();
    for (std::int32_t slot : local) {
      const Face& t = mesh.row(slot);
      for (int c = 0; c < 3; ++c) offered.push_back(pack_edge(t[c], t[(c + 1) % 3]));
    }
    std::sort(offered.begin(), offered.end());
    offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
    for (std::uint64_t key : offered) push(key_low(key), key_high(key));
  }

  PeakEarResult result;
  result.triangles = mesh.active_rows();
  result.report = {count, count_all_peak(result.triangles, high)};
  return result;
}

// Flips edges that separate an all-peak triangle from one with a lower corner. Both new triangles
// contain that lower corner, so each flip lowers the number of all-peak triangles by one and
// creates none, which also guarantees an end.
EdgeFlipResult slope_edge_flips(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                std::span<const std::array<std::int64_t, 2>> constraints,
                                double height, double base) {
  const Setup setup = set_up(points, constraints, height, base);
  const std::vector<char>& high = setup.high;
  Triangles mesh(points, triangles);
  // Here protection applies to the edge itself, not to its ends as in the collapse: a flip moves
  // no vertex and can harm a constraint only by removing its edge.
  EdgeTable protected_keys(setup.pair_keys.size());
  for (std::uint64_t key : setup.pair_keys) protected_keys.put(key, 0);

  auto all_peak = [&](std::int32_t slot) {
    const Face& t = mesh.row(slot);
    return high[t[0]] && high[t[1]] && high[t[2]];
  };
  // Exactly two triangles on the edge, exactly one of them all-peak.
  auto flippable = [&](std::span<const std::int32_t> slots) {
    return slots.size() == 2 && all_peak(slots[0]) != all_peak(slots[1]);
  };

  // Packed keys order as (a, b) pairs, so the heap pops the smaller a, then the smaller b.
  std::vector<std::uint64_t> queue;
  EdgeTable queued;
  auto push = [&](std::int64_t p, std::int64_t q) {
    if (!high[p] || !high[q]) return;  // the all-peak triangle on the edge holds both ends
    const std::uint64_t key = pack_edge(p, q);
    if (queued.contains(key) || protected_keys.contains(key)) return;
    if (!flippable(mesh.edge_set(key))) return;
    queued.put(key, 0);
    queue.push_back(key);
    std::push_heap(queue.begin(), queue.end(), std::greater<>());
  };

  for (const Edge& key : mesh.edge_keys()) push(key[0], key[1]);

  // The first vertex of a row, in stored order, that is neither end of the edge; -1 if none.
  auto far_corner = [&](std::int64_t slot, std::int64_t a, std::int64_t b) -> std::int64_t {
    for (std::int64_t v : mesh.row(slot))
      if (v != a && v != b) return v;
    return -1;
  };

  std::int64_t count = 0;
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    const std::uint64_t key = queue.back();
    queue.pop_back();
    queued.erase(key);
    const auto on_edge = mesh.edge_set(key);
    // A flip next to this edge may have replaced one of its triangles after it was queued, so the
    // test is repeated on the current mesh.
    if (!flippable(on_edge)) continue;
    // The slot numbers are copied out of the view before the mesh is edited, and ordering them
    // makes the result independent of how the entry stores them.
    const std::int64_t i = std::min(on_edge[0], on_edge[1]);
    const std::int64_t k = std::max(on_edge[0], on_edge[1]);
    const std::int64_t a = key_low(key), b = key_high(key);
    // For the edge 1-2 with triangles (1, 2, 5) and (2, 1, 7), c is 5 and d is 7, and the flip
    // would put the edge 5-7 in place of 1-2.
    const std::int64_t c = far_corner(i, a, b), d = far_corner(k, a, b);
    // Equal far corners mean two triangles on the same three vertices. If c-d is already an edge,
    // the flip would add two more triangles to it.
    if (c < 0 || d < 0 || c == d || mesh.has_edge(c, d)) continue;
    // The signed areas have opposite signs when a and b lie on opposite sides of the line through
    // c and d, which makes the product negative. Otherwise the new edge would fall outside the
    // quadrilateral and the new triangles would overlap.
    if (!(mesh.area_unchecked(c, d, a) * mesh.area_unchecked(c, d, b) < CONVEXITY_PRODUCT)) continue;
    std::array<Face, 2> proposed = {Face{c, d, a}, Face{d, c, b}};
    std::array<double, 2> cross{};
    for (int p = 0; p < 2; ++p) cross[p] = mesh.area_unchecked(proposed[p][0], proposed[p][1], proposed[p][2]);
    if (std::fabs(cross[0]) < SLIVER_AREA || std::fabs(cross[1]) < SLIVER_AREA) continue;
    // Swapping two corners reverses the sign, so both new triangles are stored with positive area
    // whichever way c, d, a and b happened to run.
    for (int p = 0; p < 2; ++p)
      if (cross[p] < 0.0) std::swap(proposed[p][1], proposed[p][2]);
    mesh.delete_(i);
    mesh.delete_(k);
    mesh.add(i, proposed[0]);
    mesh.add(k, proposed[1]);
    ++count;
    // The outer edges now border a triangle that is not all-peak, so one with an all-peak triangle
    // on its far side can become flippable. The new edge c-d is turned away by push, since one of
    // its ends is below the peak.
    for (const Face& t : proposed) {
      push(t[0], t[1]);
      push(t[1], t[2]);
      push(t[2], t[0]);
    }
  }

  EdgeFlipResult result;
  result.triangles = mesh.active_rows();
  result.report = {count, count_all_peak(result.triangles, high)};
  return result;
}

}  // namespace roof_surface_fast
}  // namespace wexbay
