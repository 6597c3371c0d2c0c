#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_sides.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <string>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/base/errors.hpp"

namespace wexbay {
using namespace mesh_detail;
namespace {

const char* const MODULE = "mesh";

constexpr std::uint64_t NO_KEY = std::numeric_limits<std::uint64_t>::max();

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t hash_triple(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::uint64_t h = mix64(static_cast<std::uint64_t>(a) + 0x9e3779b97f4a7c15ULL);
  h = mix64(h ^ (static_cast<std::uint64_t>(b) * 0xbf58476d1ce4e5b9ULL));
  return mix64(h ^ (static_cast<std::uint64_t>(c) * 0x94d049bb133111ebULL));
}

constexpr std::uint32_t NOT_USED = std::numeric_limits<std::uint32_t>::max();

// Rounds half to even, as numpy's round does, to a 64-bit integer key; integer keys make -0.0
// equal 0.0. Out-of-range values give the same "integer indefinite" as numpy's cast on x86-64.
std::int64_t round_key(double x) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(x));
#else
  return std::llrint(x);
#endif
}

std::size_t table_size_for(std::size_t n) {
  std::size_t size = 16;
  while (size < 2 * n) size <<= 1;
  return size;
}

// Open-addressing set of integer triples; `find_or_insert` returns the id of the first triple
// that was inserted with the same value, or the new id (ids count up from 0). The table grows as
// it fills, so a soup of many repeated corners keeps a cache-sized table.
class TripleTable {
public:
  explicit TripleTable(std::size_t expected) {
    keys_.reserve(expected);
    resize(table_size_for(std::min<std::size_t>(expected, 1024)));
  }

  std::uint64_t find_or_insert(const std::array<std::int64_t, 3>& key) {
    const std::uint64_t hash = hash_triple(key[0], key[1], key[2]);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & mask_;
    while (true) {
      const Slot& s = slots_[slot];
      if (s.id == EMPTY_ID) break;
      if (s.tag == tag) {
        const auto& stored = keys_[s.id];
        if (stored[0] == key[0] && stored[1] == key[1] && stored[2] == key[2]) return s.id;
      }
      slot = (slot + 1) & mask_;
    }
    const auto id = static_cast<std::uint32_t>(keys_.size());
    if (id == EMPTY_ID) throw GeometryError(MODULE, "Too many distinct vertices to merge.");
    slots_[slot] = {id, tag};
    keys_.push_back(key);
    if (2 * keys_.size() > slots_.size()) resize(2 * slots_.size());
    return id;
  }

private:
  static constexpr std::uint32_t EMPTY_ID = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t id;
    std::uint32_t tag;  // high hash bits: most mismatches are told without reading the key
  };

  void resize(std::size_t size) {
    slots_.assign(size, Slot{EMPTY_ID, 0});
    mask_ = size - 1;
    for (std::uint32_t id = 0; id < keys_.size(); ++id) {
      const auto& key = keys_[id];
      const std::uint64_t hash = hash_triple(key[0], key[1], key[2]);
      std::size_t slot = hash & mask_;
      while (slots_[slot].id != EMPTY_ID) slot = (slot + 1) & mask_;
      slots_[slot] = {id, static_cast<std::uint32_t>(hash >> 32)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::array<std::int64_t, 3>> keys_;
};

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// The reference library's unit vector: rows whose length is not above 1e-13 stay zero.
constexpr double ZERO_TOLERANCE = 1e-13;
// The reference library's merge tolerance: shorter edges count as no edge.
constexpr double MERGE_TOLERANCE = 1e-8;
Vec3 unitize(const Vec3& v) {
  const double length = norm(v);
  if (!(length > ZERO_TOLERANCE)) return {0.0, 0.0, 0.0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 face_cross(const Mesh& mesh, const Face& f) {
  const Vec3& a = mesh.vertices[f[0]];
  return cross(sub(mesh.vertices[f[1]], a), sub(mesh.vertices[f[2]], a));
}

std::int64_t side_start(const std::vector<Face>& faces, std::uint32_t side) {
  return faces[side / 3][side % 3];
}
std::int64_t side_end(const std::vector<Face>& faces, std::uint32_t side) {
  return faces[side / 3][(side % 3 + 1) % 3];
}

struct EdgeChecks {
  bool watertight = true;
  bool winding = true;
};

EdgeChecks edge_checks(const std::vector<Face>& faces) {
  EdgeChecks checks;
  const SortedSides s = sorted_sides(faces);
  for_each_group(s, [&](std::size_t begin, std::size_t end) {
    if (end - begin != 2) {
      checks.watertight = false;
      return;
    }
    // Opposite when the first side ends where the second starts (a side (a, a) passes too).
    if (side_end(faces, s.order[begin]) != side_start(faces, s.order[begin + 1])) {
      checks.winding = false;
    }
  });
  return checks;
}

// The volume as the reference library's mass properties compute it: sum of the cross product's
// x component times the sum of the x coordinates, over six. Used where its sign decides.
double mass_volume(const Mesh& mesh, const std::vector<std::int64_t>* subset) {
  double total = 0.0;
  auto add = [&](std::int64_t f) {
    const Face& face = mesh.faces[f];
    const Vec3 c = face_cross(mesh, face);
    total += c[0] * (mesh.vertices[face[0]][0] + mesh.vertices[face[1]][0] +
                     mesh.vertices[face[2]][0]);
  };
  if (subset) {
    for (std::int64_t f : *subset) add(f);
  } else {
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) add(static_cast<std::int64_t>(f));
  }
  return total / 6.0;
}

Face reversed(const Face& f) { return {f[2], f[1], f[0]}; }

}  // namespace

// ---- building blocks ----------------------------------------------------------------------

std::vector<std::uint32_t> radix_order(const std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (n >= std::numeric_limits<std::uint32_t>::max()) {
    throw GeometryError(MODULE, "Too many keys to sort.");
  }
  std::vector<std::uint32_t> order(n);
  auto by_key = [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
  if (n < 256) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), by_key);
    return order;
  }
  std::uint64_t largest = 0;
  for (std::uint64_t key : keys) largest = std::max(largest, key);

  // Edge keys (vertex << 32 | vertex) have a high half bounded by the vertex count: a counting
  // sort on it and small sorts inside each bucket make one pass over memory.
  const std::uint64_t buckets = (largest >> 32) + 1;
  if (buckets <= 4 * static_cast<std::uint64_t>(n) + 1024) {
    std::vector<std::uint32_t> start(buckets + 1, 0);
    for (std::uint64_t key : keys) ++start[(key >> 32) + 1];
    for (std::uint64_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) order[fill[keys[i] >> 32]++] = static_cast<std::uint32_t>(i);
    for (std::uint64_t b = 0; b < buckets; ++b) {
      const auto first = order.begin() + start[b], last = order.begin() + start[b + 1];
      if (last - first < 2) continue;
      if (last - first <= 16) {
        for (auto it = first + 1; it != last; ++it) {  // insertion sort keeps ties in order
          const std::uint32_t value = *it;
          auto hole = it;
          for (; hole != first && keys[*(hole - 1)] > keys[value]; --hole) *hole = *(hole - 1);
          *hole = value;
        }
      } else {
        std::stable_sort(first, last, by_key);
      }
    }
    return order;
  }

  // Otherwise a least-significant-digit radix sort over the digits that occur.
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  constexpr int DIGIT_BITS = 11;
  constexpr std::size_t RADIX = std::size_t{1} << DIGIT_BITS;
  std::vector<std::uint64_t> current(keys), next(n);
  std::vector<std::uint32_t> next_order(n);
  std::vector<std::uint32_t> counts(RADIX);
  for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += DIGIT_BITS) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::uint64_t key : current) ++counts[(key >> shift) & (RADIX - 1)];
    if (counts[(current[0] >> shift) & (RADIX - 1)] == n) continue;  // one digit for all
    std::uint32_t running = 0;
    for (std::uint32_t& c : counts) {
      const std::uint32_t here = c;
      c = running;
      running += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = counts[(current[i] >> shift) & (RADIX - 1)]++;
      next[at] = current[i];
      next_order[at] = order[i];
    }
    current.swap(next);
    order.swap(next_order);
  }
  return order;
}

void check_faces(const std::vector<Face>& faces, std::size_t vertex_count) {
  if (vertex_count >= (std::uint64_t{1} << 32)) {
    throw IndexError(MODULE, "The mesh has too many vertices (at most 2^32 - 1 are supported).");
  }
  const auto n = static_cast<std::int64_t>(vertex_count);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (std::int64_t v : faces[f]) {
      if (v < 0 || v >= n) {
        throw IndexError(MODULE, "Face " + std::to_string(f) + " uses vertex " + std::to_string(v) +
                                     ", but the mesh has " + std::to_string(vertex_count) +
                                     " vertices.");
      }
    }
  }
}

// ---- construction -------------------------------------------------------------------------

namespace {

// Merges the vertices used by `faces` (all of them when there is no face) by their rounded keys,
// renumbers `faces` in place and returns the surviving vertices in order of first occurrence.
std::vector<Vec3> merge_in_place(const std::vector<Vec3>& vertices, std::vector<Face>& faces,
                                 int digits) {
  const std::size_t n = vertices.size();
  std::vector<std::uint32_t> inverse(n, faces.empty() ? 0 : NOT_USED);
  for (const Face& f : faces) {
    for (std::int64_t v : f) inverse[v] = 0;
  }
  const double scale = std::pow(10.0, digits);
  TripleTable table(faces.empty() ? n : std::min(n, 3 * faces.size()));
  std::vector<Vec3> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (inverse[i] == NOT_USED) continue;
    const Vec3& p = vertices[i];
    const std::uint64_t id =
        table.find_or_insert({round_key(p[0] * scale), round_key(p[1] * scale), round_key(p[2] * scale)});
    if (id == kept.size()) kept.push_back(p);
    inverse[i] = static_cast<std::uint32_t>(id);
  }
  for (Face& f : faces) {
    for (std::int64_t& v : f) v = inverse[v];
  }
  return kept;
}

}  // namespace

Mesh make_mesh(std::vector<Vec3> vertices, std::vector<Face> faces, bool process) {
  check_faces(faces, vertices.size());
  if (!process || vertices.empty()) return Mesh{std::move(vertices), std::move(faces)};
  std::vector<Vec3> kept = merge_in_place(vertices, faces, MERGE_DIGITS);
  return Mesh{std::move(kept), std::move(faces)};
}

Mesh merge_vertices(const Mesh& mesh, int digits) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (mesh.vertices.empty()) return mesh;
  Mesh out;
  out.faces = mesh.faces;
  out.vertices = merge_in_place(mesh.vertices, out.faces, digits);
  return out;
}

Mesh remove_unreferenced_vertices(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<std::int64_t> index(mesh.vertices.size(), -1);
  for (const Face& f : mesh.faces) {
    for (std::int64_t v : f) index[v] = 0;
  }
  Mesh out;
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (index[i] < 0) continue;
    index[i] = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.push_back(mesh.vertices[i]);
  }
  out.faces.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) out.faces.push_back({index[f[0]], index[f[1]], index[f[2]]});
  return out;
}

Mesh select_faces(const Mesh& mesh, const std::vector<bool>& mask) {
  if (mask.size() != mesh.faces.size()) {
    throw IndexError(MODULE, "The face mask has " + std::to_string(mask.size()) +
                                 " entries for " + std::to_string(mesh.faces.size()) + " faces.");
  }
  Mesh out;
  out.vertices = mesh.vertices;
  for (std::size_t f = 0; f < mask.size(); ++f) {
    if (mask[f]) out.faces.push_back(mesh.faces[f]);
  }
  return out;
}

std::vector<bool> unique_faces(const std::vector<Face>& faces) {
  std::vector<bool> keep(faces.size(), false);
  TripleTable table(faces.size());
  std::uint64_t distinct = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    Face s = faces[f];
    std::sort(s.begin(), s.end());
    // The table numbers new triples 0, 1, 2, ... in insertion order.
    if (table.find_or_insert(s) == distinct) {
      keep[f] = true;
      ++distinct;
    }
  }
  return keep;
}

Mesh remove_duplicate_faces(const Mesh& mesh) { return select_faces(mesh, unique_faces(mesh.faces)); }

std::vector<bool> nondegenerate_faces(const Mesh& mesh, double height) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<bool> ok(mesh.faces.size(), false);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Vec3& v0 = mesh.vertices[mesh.faces[f][0]];
    const Vec3& v1 = mesh.vertices[mesh.faces[f][1]];
    const Vec3& v2 = mesh.vertices[mesh.faces[f][2]];
    // The reference's twice area: the cross product of its consecutive edge vectors.
    const Vec3 a = sub(v1, v0);
    const double twice_area = norm(cross(a, sub(v2, v1)));
    const Vec3 b = sub(v2, v0);
    // Heights over the two edges from v0; an edge not longer than the merge tolerance counts as
    // height zero.
    bool keep = true;
    for (const double length : {norm(a), norm(b)}) {
      const double side = length > MERGE_TOLERANCE ? twice_area / length : 0.0;
      keep = keep && side > height;
    }
    ok[f] = keep;
  }
  return ok;
}

Mesh remove_degenerate_faces(const Mesh& mesh, double height) {
  return select_faces(mesh, nondegenerate_faces(mesh, height));
}

// ---- topology -----------------------------------------------------------------------------

std::vector<Edge> mesh_edges(const std::vector<Face>& faces) {
  std::vector<Edge> edges;
  edges.reserve(faces.size() * 3);
  for (const Face& f : faces) {
    edges.push_back({f[0], f[1]});
    edges.push_back({f[1], f[2]});
    edges.push_back({f[2], f[0]});
  }
  return edges;
}

std::vector<Edge> mesh_edges_sorted(const std::vector<Face>& faces) {
  std::vector<Edge> edges = mesh_edges(faces);
  for (Edge& e : edges) {
    if (e[1] < e[0]) std::swap(e[0], e[1]);
  }
  return edges;
}

bool is_watertight(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (mesh.faces.empty()) return false;
  return edge_checks(mesh.faces).watertight;
}

bool is_winding_consistent(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (mesh.faces.empty()) return false;
  return edge_checks(mesh.faces).winding;
}

EdgeTests edge_tests(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (mesh.faces.empty()) return {};
  const EdgeChecks checks = edge_checks(mesh.faces);
  return {checks.watertight, checks.winding};
}

// The reference library sorts each side's indices, groups equal rows by a hash whose high bits
// hold the second (higher) index, keeps groups of exactly two, drops pairs of one face with
// itself and sorts each pair. Hence the order: higher vertex, then lower vertex, ascending.
FaceAdjacency face_adjacency(const std::vector<Face>& faces) {
  FaceAdjacency adjacency;
  for (const Face& f : faces) {
    for (std::int64_t v : f) {
      if (v < 0 || v >= (std::int64_t{1} << 32)) {
        throw IndexError(MODULE, "A face uses the vertex index " + std::to_string(v) +
                                     ", which is negative or too large.");
      }
    }
  }
  const SortedSides s = sorted_sides(faces);
  adjacency.pairs.reserve(s.order.size() / 2);
  adjacency.edges.reserve(s.order.size() / 2);
  for_each_group(s, [&](std::size_t begin, std::size_t end) {
    if (end - begin != 2) return;
    const std::int64_t a = s.order[begin] / 3;
    const std::int64_t b = s.order[begin + 1] / 3;
    if (a == b) return;
    const std::uint64_t key = s.keys[s.order[begin]];
    adjacency.pairs.push_back({std::min(a, b), std::max(a, b)});
    adjacency.edges.push_back({static_cast<std::int64_t>(key & 0xffffffffULL),
                               static_cast<std::int64_t>(key >> 32)});
  });
  return adjacency;
}

std::vector<std::vector<std::int64_t>> face_components(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  const std::size_t m = mesh.faces.size();
  DisjointSets sets(m);
  for (const auto& pair : face_adjacency(mesh.faces).pairs) sets.unite(pair[0], pair[1]);
  // Roots are the lowest face of each set, so numbering roots in face order orders the groups.
  std::vector<std::int64_t> label(m, -1);
  std::vector<std::vector<std::int64_t>> groups;
  for (std::size_t f = 0; f < m; ++f) {
    const std::int64_t root = sets.find(static_cast<std::int64_t>(f));
    if (label[root] < 0) {
      label[root] = static_cast<std::int64_t>(groups.size());
      groups.emplace_back();
    }
    groups[label[root]].push_back(static_cast<std::int64_t>(f));
  }
  return groups;
}

std::size_t body_count(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  DisjointSets sets(mesh.vertices.size());
  for (const Face& f : mesh.faces) {
    sets.unite(f[0], f[1]);
    sets.unite(f[1], f[2]);
  }
  std::size_t count = 0;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) count += sets.find(static_cast<std::int64_t>(v)) == static_cast<std::int64_t>(v);
  return count;
}

std::vector<Mesh> split_bodies(const Mesh& mesh) {
  std::vector<Mesh> bodies;
  for (const auto& group : face_components(mesh)) bodies.push_back(submesh(mesh, group));
  return bodies;
}

// ---- winding ------------------------------------------------------------------------------

Mesh inverted(const Mesh& mesh) {
  Mesh out = mesh;
  for (Face& f : out.faces) f = reversed(f);
  return out;
}

Mesh fix_winding(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (mesh.faces.empty() || edge_checks(mesh.faces).winding) return mesh;
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  const std::size_t m = mesh.faces.size();

  // Graph as the reference builds it from the pair list: nodes in order of first appearance,
  // each node's neighbours in pair order.
  std::vector<std::int64_t> node_order;
  std::vector<char> in_graph(m, 0);
  std::vector<std::uint32_t> degree(m + 1, 0);
  for (const auto& p : adjacency.pairs) {
    for (std::int64_t f : p) {
      if (!in_graph[f]) {
        in_graph[f] = 1;
        node_order.push_back(f);
      }
    }
    ++degree[p[0] + 1];
    ++degree[p[1] + 1];
  }
  for (std::size_t i = 1; i <= m; ++i) degree[i] += degree[i - 1];
  std::vector<std::int64_t> neighbours(degree[m]);
  std::vector<std::uint32_t> fill(degree.begin(), degree.end() - 1);
  for (const auto& p : adjacency.pairs) {
    neighbours[fill[p[0]]++] = p[1];
    neighbours[fill[p[1]]++] = p[0];
  }

  // Component of every node, to pick each component's start as the reference does: the first
  // node in graph order for a component holding at least half the nodes, otherwise the lowest
  // face (its node set iterates small integers in ascending order).
  DisjointSets sets(m);
  for (const auto& p : adjacency.pairs) sets.unite(p[0], p[1]);
  std::vector<std::int64_t> component_size(m, 0);
  for (std::int64_t f : node_order) ++component_size[sets.find(f)];

  std::vector<Face> faces = mesh.faces;
  std::vector<char> visited(m, 0);
  std::deque<std::int64_t> queue;
  for (std::int64_t first : node_order) {
    if (visited[first]) continue;
    const std::int64_t root = sets.find(first);
    const bool small = 2 * component_size[root] < static_cast<std::int64_t>(node_order.size());
    const std::int64_t start = small ? root : first;  // the root is the component's lowest face
    visited[start] = 1;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::int64_t parent = queue.front();
      queue.pop_front();
      for (std::uint32_t i = degree[parent]; i < degree[parent + 1]; ++i) {
        const std::int64_t child = neighbours[i];
        if (visited[child]) continue;
        visited[child] = 1;
        queue.push_back(child);
        // The first side shared by the two faces in the grouping order (higher, then lower
        // index) decides: sides starting at the same vertex run the same way.
        std::array<Edge, 6> sides;
        for (int k = 0; k < 3; ++k) {
          sides[k] = {faces[parent][k], faces[parent][(k + 1) % 3]};
          sides[3 + k] = {faces[child][k], faces[child][(k + 1) % 3]};
        }
        std::array<std::uint64_t, 6> keys;
        for (int k = 0; k < 6; ++k) {
          const auto lo = std::min(sides[k][0], sides[k][1]);
          const auto hi = std::max(sides[k][0], sides[k][1]);
          keys[k] = edge_key(hi, lo);
        }
        std::uint64_t best = NO_KEY;
        int best_a = -1, best_b = -1;
        for (int a = 0; a < 6; ++a) {
          int count = 0, other = -1;
          for (int b = 0; b < 6; ++b) {
            if (keys[b] == keys[a]) {
              ++count;
              if (b != a) other = b;
            }
          }
          if (count == 2 && keys[a] < best) {
            best = keys[a];
            best_a = a;
            best_b = other;
          }
        }
        if (best_a >= 0 && sides[best_a][0] == sides[best_b][0]) faces[child] = reversed(faces[child]);
      }
    }
  }
  return Mesh{mesh.vertices, std::move(faces)};
}

Mesh fix_inversion(const Mesh& mesh, bool multibody) {
  check_faces(mesh.faces, mesh.vertices.size());
  if (!multibody) return mass_volume(mesh, nullptr) < 0.0 ? inverted(mesh) : mesh;
  // Groups over face adjacency; faces without an adjacent face belong to none.
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  const std::size_t m = mesh.faces.size();
  DisjointSets sets(m);
  std::vector<char> in_graph(m, 0);
  for (const auto& p : adjacency.pairs) {
    sets.unite(p[0], p[1]);
    in_graph[p[0]] = in_graph[p[1]] = 1;
  }
  std::vector<std::int64_t> label(m, -1);
  std::vector<std::vector<std::int64_t>> groups;
  for (std::size_t f = 0; f < m; ++f) {
    if (!in_graph[f]) continue;
    const std::int64_t root = sets.find(static_cast<std::int64_t>(f));
    if (label[root] < 0) {
      label[root] = static_cast<std::int64_t>(groups.size());
      groups.emplace_back();
    }
    groups[label[root]].push_back(static_cast<std::int64_t>(f));
  }
  if (groups.size() == 1) return mass_volume(mesh, nullptr) < 0.0 ? inverted(mesh) : mesh;
  Mesh out = mesh;
  for (const auto& group : groups) {
    if (mass_volume(mesh, &group) < 0.0) {
      for (std::int64_t f : group) out.faces[f] = reversed(out.faces[f]);
    }
  }
  return out;
}

Mesh fix_normals(const Mesh& mesh, bool multibody) {
  return fix_inversion(fix_winding(mesh), multibody);
}

// ---- measures -----------------------------------------------------------------------------

std::vector<Vec3> face_normals(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<Vec3> normals(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) normals[f] = unitize(face_cross(mesh, mesh.faces[f]));
  return normals;
}

std::vector<double> face_areas(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<double> areas(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) areas[f] = norm(face_cross(mesh, mesh.faces[f])) / 2.0;
  return areas;
}

double surface_area(const Mesh& mesh) {
  double total = 0.0;
  for (double a : face_areas(mesh)) total += a;
  return total;
}

std::vector<Vec3> face_angles(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<Vec3> angles(mesh.faces.size());
  auto clipped_acos = [](double c) { return std::acos(std::clamp(c, -1.0, 1.0)); };
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Vec3& a = mesh.vertices[mesh.faces[f][0]];
    const Vec3& b = mesh.vertices[mesh.faces[f][1]];
    const Vec3& c = mesh.vertices[mesh.faces[f][2]];
    const Vec3 u = unitize(sub(b, a));
    const Vec3 v = unitize(sub(c, a));
    const Vec3 w = unitize(sub(c, b));
    Vec3 angle;
    angle[0] = clipped_acos(dot(u, v));
    angle[1] = clipped_acos(-dot(u, w));
    angle[2] = std::numbers::pi - angle[0] - angle[1];
    if (angle[0] < 1e-8 || angle[1] < 1e-8 || angle[2] < 1e-8) angle = {0.0, 0.0, 0.0};
    angles[f] = angle;
  }
  return angles;
}

std::vector<Vec3> vertex_normals(const Mesh& mesh) {
  const std::vector<Vec3> normals = face_normals(mesh);
  const std::vector<Vec3> angles = face_angles(mesh);
  std::vector<Vec3> summed(mesh.vertices.size(), Vec3{0.0, 0.0, 0.0});
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      Vec3& s = summed[mesh.faces[f][k]];
      for (int d = 0; d < 3; ++d) s[d] += angles[f][k] * normals[f][d];
    }
  }
  for (Vec3& s : summed) s = unitize(s);
  return summed;
}

double signed_volume(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  double total = 0.0;
  for (const Face& f : mesh.faces) {
    total += dot(mesh.vertices[f[0]], cross(mesh.vertices[f[1]], mesh.vertices[f[2]]));
  }
  return total / 6.0;
}

std::array<Vec3, 2> mesh_bounds(const Mesh& mesh) {
  if (mesh.vertices.empty()) throw GeometryError(MODULE, "A mesh without vertices has no bounds.");
  std::array<Vec3, 2> box = {mesh.vertices[0], mesh.vertices[0]};
  for (const Vec3& p : mesh.vertices) {
    for (int d = 0; d < 3; ++d) {
      box[0][d] = std::min(box[0][d], p[d]);
      box[1][d] = std::max(box[1][d], p[d]);
    }
  }
  return box;
}

// ---- assembly and transforms --------------------------------------------------------------

Mesh submesh(const Mesh& mesh, const std::vector<std::int64_t>& face_indices) {
  check_faces(mesh.faces, mesh.vertices.size());
  const auto m = static_cast<std::int64_t>(mesh.faces.size());
  std::vector<std::int64_t> index(mesh.vertices.size(), -1);
  for (std::int64_t f : face_indices) {
    if (f < 0 || f >= m) {
      throw IndexError(MODULE, "Face index " + std::to_string(f) + " is out of range for " +
                                   std::to_string(m) + " faces.");
    }
    for (std::int64_t v : mesh.faces[f]) index[v] = 0;
  }
  Mesh out;
  for (std::size_t v = 0; v < index.size(); ++v) {
    if (index[v] < 0) continue;
    index[v] = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.push_back(mesh.vertices[v]);
  }
  out.faces.reserve(face_indices.size());
  for (std::int64_t f : face_indices) {
    const Face& face = mesh.faces[f];
    out.faces.push_back({index[face[0]], index[face[1]], index[face[2]]});
  }
  return out;
}

Mesh concatenate(const std::vector<Mesh>& meshes) {
  Mesh out;
  for (const Mesh& mesh : meshes) {
    check_faces(mesh.faces, mesh.vertices.size());
    const auto offset = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.insert(out.vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    for (const Face& f : mesh.faces) out.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
  }
  return out;
}

Mesh concatenate(const Mesh& a, const Mesh& b) { return concatenate(std::vector<Mesh>{a, b}); }

Vec3 transform_point(const Matrix4& m, const Vec3& p) {
  Vec3 q;
  for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
  return q;
}

Mesh transformed(const Mesh& mesh, const Matrix4& m) {
  Mesh out;
  out.vertices.reserve(mesh.vertices.size());
  for (const Vec3& p : mesh.vertices) out.vertices.push_back(transform_point(m, p));
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  out.faces = mesh.faces;
  if (det < 0.0) {
    for (Face& f : out.faces) f = reversed(f);
  }
  return out;
}

Mesh translated(const Mesh& mesh, const Vec3& offset) {
  Mesh out = mesh;
  for (Vec3& p : out.vertices) {
    for (int d = 0; d < 3; ++d) p[d] += offset[d];
  }
  return out;
}

// ---- plane sections -----------------------------------------------------------------------

PlaneSection section_segments(const Mesh& mesh, const Vec3& plane_origin, const Vec3& plane_normal) {
  check_faces(mesh.faces, mesh.vertices.size());
  const Vec3 normal = unitize(plane_normal);
  if (normal == Vec3{0.0, 0.0, 0.0}) {
    throw GeometryError(MODULE, "A plane section needs a non-zero plane normal.");
  }
  constexpr double ON_PLANE = 1e-8;
  std::vector<signed char> sign(mesh.vertices.size());
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const double d = dot(normal, sub(mesh.vertices[v], plane_origin));
    sign[v] = d < -ON_PLANE ? -1 : (d > ON_PLANE ? 1 : 0);
  }
  // The crossing of the line through p and q, as the reference computes it: along the unit
  // direction from p, by the normal distance over the direction's normal component.
  auto crossing = [&](const Vec3& p, const Vec3& q) {
    const Vec3 dir = unitize(sub(q, p));
    const double t = dot(normal, sub(plane_origin, p)) / dot(normal, dir);
    return Vec3{p[0] + t * dir[0], p[1] + t * dir[1], p[2] + t * dir[2]};
  };
  PlaneSection out;
  std::vector<std::int64_t> on_vertex, on_edge;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    int sum = 0, magnitude = 0;
    for (std::int64_t v : face) {
      sum += sign[v];
      magnitude += std::abs(sign[v]);
    }
    if (magnitude == 3 && std::abs(sum) == 1) {
      // The lone vertex on its side: the segment joins the crossings of its two edges.
      int lone = 0;
      for (int k = 0; k < 3; ++k) {
        if (sign[face[k]] * sum < 0) lone = k;
      }
      const Vec3& p = mesh.vertices[face[lone]];
      out.segments.push_back({crossing(p, mesh.vertices[face[(lone + 1) % 3]]),
                              crossing(p, mesh.vertices[face[(lone + 2) % 3]])});
      out.faces.push_back(static_cast<std::int64_t>(f));
    } else if (magnitude == 2 && sum == 0) {
      on_vertex.push_back(static_cast<std::int64_t>(f));
    } else if (magnitude == 1) {
      on_edge.push_back(static_cast<std::int64_t>(f));
    }
  }
  for (std::int64_t f : on_vertex) {
    const Face& face = mesh.faces[f];
    int on = 0;
    for (int k = 0; k < 3; ++k) {
      if (sign[face[k]] == 0) on = k;
    }
    // The two off-plane vertices in face order.
    const std::int64_t a = face[on == 0 ? 1 : 0];
    const std::int64_t b = face[on == 2 ? 1 : 2];
    out.segments.push_back({mesh.vertices[face[on]], crossing(mesh.vertices[a], mesh.vertices[b])});
    out.faces.push_back(f);
  }
  for (std::int64_t f : on_edge) {
    const Face& face = mesh.faces[f];
    std::vector<std::int64_t> on;
    for (std::int64_t v : face) {
      if (sign[v] == 0) on.push_back(v);
    }
    out.segments.push_back({mesh.vertices[on[0]], mesh.vertices[on[1]]});
    out.faces.push_back(f);
  }
  return out;
}

std::vector<SectionPath> section_paths(const std::vector<Segment3>& segments, int digits) {
  const double scale = std::pow(10.0, digits);
  TripleTable table(2 * segments.size());
  std::vector<Vec3> node_point;
  std::vector<std::array<std::int64_t, 2>> ends(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (int e = 0; e < 2; ++e) {
      const Vec3& p = segments[s][e];
      const std::uint64_t id = table.find_or_insert(
          {round_key(p[0] * scale), round_key(p[1] * scale), round_key(p[2] * scale)});
      if (id == node_point.size()) node_point.push_back(p);
      ends[s][e] = static_cast<std::int64_t>(id);
    }
  }
  const std::size_t nodes = node_point.size();
  std::vector<std::vector<std::int64_t>> incident(nodes);
  std::vector<char> used(segments.size(), 0);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (ends[s][0] == ends[s][1]) {
      used[s] = 1;  // a segment shorter than the key grid joins nothing
      continue;
    }
    incident[ends[s][0]].push_back(static_cast<std::int64_t>(s));
    incident[ends[s][1]].push_back(static_cast<std::int64_t>(s));
  }
  // Follows unused segments from `node` while the chain does not branch there.
  auto extend = [&](std::int64_t node, std::vector<std::int64_t>& chain) {
    while (incident[node].size() == 2) {
      std::int64_t next = -1;
      for (std::int64_t s : incident[node]) {
        if (!used[s]) next = s;
      }
      if (next < 0) break;
      used[next] = 1;
      node = ends[next][0] == node ? ends[next][1] : ends[next][0];
      chain.push_back(node);
    }
  };
  std::vector<SectionPath> paths;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    used[s] = 1;
    std::vector<std::int64_t> forward = {ends[s][0], ends[s][1]};
    extend(ends[s][1], forward);
    SectionPath path;
    if (forward.size() > 2 && forward.back() == forward.front()) {
      forward.pop_back();
      path.closed = true;
    } else {
      std::vector<std::int64_t> backward;
      extend(ends[s][0], backward);
      std::reverse(backward.begin(), backward.end());
      backward.insert(backward.end(), forward.begin(), forward.end());
      forward.swap(backward);
    }
    for (std::int64_t node : forward) path.points.push_back(node_point[node]);
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace wexbay
