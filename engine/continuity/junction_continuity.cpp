/*
 * Audits whether a roof's top ridge runs on through each junction site along that site's stroke
 * model. check_mesh validates the input, compares the highest vertex with the prescribed peak and
 * gathers the peak edges into one Ridge shared by the sites. For each site, audit_site filters the
 * edges, keeps the vertices near the centre-line and splits them into connected pieces; measure
 * then follows the cheapest path through the best piece and rates its deviation and turning. The
 * crease facts and level-join flags must be set on the edges before sites are audited, because the
 * filter only reads them.
 */
#include "engine/continuity/junction_continuity.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/tangent_roofs/checks.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.junction_continuity";

// These texts are written into the JSON as a row's reason, so changing them changes the output.
const char* const HEIGHT_GATE = "Exported peak height does not match its prescribed height";
const char* const ONE_SIDED = "No two-sided peak anchors";
const char* const DISCONNECTED = "Continuing ridge is disconnected";

constexpr double MIN_PEAK_BAND = 1e-10;
constexpr double PEAK_BAND_STEPS = 4.0;   // float32 steps at the observed peak
constexpr double LEVEL_JOIN_GROWTH = 2.0; // times z_tolerance
constexpr double UPWARD = 1e-10;          // least normal z of a face beside a ridge
// A normal with this z leans about 0.008 degrees from vertical.
constexpr double FLAT = 0.99999999;       // normal z of a flat face
// This dot product corresponds to an angle of about 0.0008 degrees between the two faces.
constexpr double COPLANAR = 0.9999999999; // normal dot product of two faces with no crease
constexpr double CIRCLE_WINDOW = 4.0;     // spans
constexpr double CAPTURE = 1.5;           // half widths from the centre-line
constexpr double SIDE = 0.5;              // spans before or after the site
constexpr double TURN_DEGREES = 3.0;
constexpr double MIN_STEP = 4.0;          // times tol, the resampling distance
constexpr double STEP_PER_HALF_WIDTH = 0.1;
constexpr double SAME_OFFSET = 1e-12;
constexpr double SAME_POINT = 1e-12;
constexpr double SHORT_STEP = 1e-10;
constexpr double DEGENERATE = 1e-12;
constexpr double MAX_KNOTS = 1e7;         // an absurdly fine step for the ridge is refused

using Key = std::uint64_t;
// The smaller index goes into the upper half, so (7, 3) and (3, 7) share a key. Indexes must fit
// in 32 bits for keys to stay distinct.
Key edge_key(std::int64_t a, std::int64_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<Key>(a) << 32) | static_cast<Key>(b);
}

double norm2(double x, double y) { return std::sqrt(x * x + y * y); }

Point2 plane(const Vec3& v) { return {v[0], v[1]}; }

double sideways(const StrokeModel& model, const Point2& p) {
  const Point2 q = project(model, p).foot;
  return norm2(p[0] - q[0], p[1] - q[1]);
}

struct PeakEdge {
  std::int64_t a = 0;  // smaller mesh index
  std::int64_t b = 0;
  std::size_t ca = 0;  // compact ridge vertex ids
  std::size_t cb = 0;
  std::int64_t faces[2] = {0, 0};
  int count = 0;
  // Set in check_mesh when a level-join patch covers the edge, and left false when there are no
  // patches.
  bool qualified = false;
  // Crease facts that do not depend on the site.
  bool upward = false;     // both faces look up
  bool any_flat = false;
  bool coplanar = false;   // neither face flat and no crease between them
  double flat_area = -1.0; // largest area of a flat face beside the edge, -1 without one
};

struct Ridge {
  // Held by reference, so the mesh must outlive the Ridge.
  const std::vector<Vec3>& vertices;
  std::vector<PeakEdge> edges;        // peak edges in first-appearance order
  std::vector<std::int64_t> ids;      // compact id -> mesh vertex
  std::unordered_set<Key> qualified;  // peak edges on accepted level-join patches
};

// Interior edges whose two ends both stand in the peak band, with their two faces, keyed and
// ordered as the faces first list them.
std::vector<PeakEdge> peak_edges(const Mesh& mesh, const std::vector<std::uint8_t>& high) {
  std::vector<PeakEdge> grouped;
  std::unordered_map<Key, std::size_t> at;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    // The flags are 0 or 1, so the sum counts the corners in the peak band. An edge needs two of
    // them.
    const int corners = high[static_cast<std::size_t>(face[0])] + high[static_cast<std::size_t>(face[1])] +
                        high[static_cast<std::size_t>(face[2])];
    if (corners < 2) continue;
    for (int c = 0; c < 3; ++c) {
      const std::int64_t u = face[static_cast<std::size_t>(c)];
      const std::int64_t v = face[static_cast<std::size_t>((c + 1) % 3)];
      if (!high[static_cast<std::size_t>(u)] || !high[static_cast<std::size_t>(v)]) continue;
      // The map stores positions rather than pointers because the vector may reallocate as it
      // grows.
      const auto [it, fresh] = at.try_emplace(edge_key(u, v), grouped.size());
      if (fresh) {
        PeakEdge e;
        e.a = std::min(u, v);
        e.b = std::max(u, v);
        grouped.push_back(e);
      }
      PeakEdge& e = grouped[it->second];
      // Further faces are counted but not stored, which keeps the write inside the array of two.
      // The count then removes the edge below.
      if (e.count < 2) e.faces[e.count] = static_cast<std::int64_t>(f);
      ++e.count;
    }
  }
  // An edge with one face lies on the mesh boundary and one with three or more has no clear pair
  // of sides, so both kinds go. The order of the rest is kept.
  std::erase_if(grouped, [](const PeakEdge& e) { return e.count != 2; });
  return grouped;
}

// The normals and areas of the faces beside the ridge decide everything of the crease filter
// but the site's tolerance and model.
void crease_facts(const Mesh& mesh, std::vector<PeakEdge>& edges) {
  std::vector<std::int64_t> beside;
  for (const PeakEdge& e : edges) beside.insert(beside.end(), {e.faces[0], e.faces[1]});
  // Sorting and removing duplicates lets slot find a face by binary search. The normals and areas
  // of the part are read by that same position.
  std::sort(beside.begin(), beside.end());
  beside.erase(std::unique(beside.begin(), beside.end()), beside.end());
  const Mesh part = submesh(mesh, beside);
  const std::vector<Vec3> normals = face_normals(part);
  const std::vector<double> areas = face_areas(part);
  const auto slot = [&](std::int64_t f) {
    return static_cast<std::size_t>(std::lower_bound(beside.begin(), beside.end(), f) - beside.begin());
  };
  for (PeakEdge& e : edges) {
    const std::size_t f0 = slot(e.faces[0]);
    const std::size_t f1 = slot(e.faces[1]);
    const Vec3& n0 = normals[f0];
    const Vec3& n1 = normals[f1];
    const bool flat0 = n0[2] > FLAT;
    const bool flat1 = n1[2] > FLAT;
    e.upward = n0[2] > UPWARD && n1[2] > UPWARD;
    e.any_flat = flat0 || flat1;
    // The area starts at -1, so an edge without a flat face can never exceed the limit in
    // survives. With two flat faces the larger area counts.
    if (flat0) e.flat_area = std::max(e.flat_area, areas[f0]);
    if (flat1) e.flat_area = std::max(e.flat_area, areas[f1]);
    // Two flat faces are also nearly parallel, but they are left to the flat-area rule and not
    // marked coplanar.
    e.coplanar = !flat0 && !flat1 && n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] >= COPLANAR;
  }
}

// Decides whether a peak edge counts as ridge for this site. It relies on crease_facts having run,
// since an edge whose facts were not filled in has upward false and is refused.
bool survives(const Ridge& ridge, const PeakEdge& e, const StrokeModel& model, double tol) {
  if (!e.upward) return false;
  // A flat sliver is tolerated up to the square of the tolerance: for 0.0075 that is 0.00005625.
  // Edges on a level-join patch may border larger flat faces.
  if (e.flat_area > tol * tol && !e.qualified) return false;
  if (e.coplanar) return false;
  // A level patch gives no crease to show where the ridge runs, so the edge must follow the
  // centre-line itself. The midpoint catches a chord that cuts across a curve with both ends on
  // it.
  if (e.qualified && e.any_flat) {
    const Point2 a = plane(ridge.vertices[static_cast<std::size_t>(e.a)]);
    const Point2 b = plane(ridge.vertices[static_cast<std::size_t>(e.b)]);
    const Point2 mid = {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    const double worst = std::max({sideways(model, a), sideways(model, b), sideways(model, mid)});
    if (worst > tol) return false;
  }
  return true;
}

// One site's graph over the surviving peak edges: vertices in first-appearance order (slots),
// each with its neighbours in the order the edges were met. The per-vertex slot table is shared
// between sites and left all -1 after each.
struct Adjacency {
  std::vector<std::size_t> keys;  // slot -> compact id
  std::vector<std::size_t> first; // slot -> start in `list` (CSR, one more entry)
  std::vector<std::size_t> list;  // neighbour slots
  std::vector<long>& slot_of;     // compact id -> slot, -1 when absent

  // The first pass hands out slots and counts degrees, the second fills in the neighbours. Both go
  // through the edges in the same order, so the result does not vary between runs.
  Adjacency(std::vector<long>& table, const std::vector<const PeakEdge*>& alive) : slot_of(table) {
    const auto slot = [&](std::size_t cid) {
      if (slot_of[cid] < 0) {
        slot_of[cid] = static_cast<long>(keys.size());
        keys.push_back(cid);
      }
      return static_cast<std::size_t>(slot_of[cid]);
    };
    std::vector<std::size_t> degree;
    for (const PeakEdge* e : alive) {
      const std::size_t a = slot(e->ca);
      const std::size_t b = slot(e->cb);
      degree.resize(keys.size(), 0);
      ++degree[a];
      ++degree[b];
    }
    first.assign(keys.size() + 1, 0);
    // Running sums turn degrees into start positions: degrees 1, 2, 1 give 0, 1, 3, 4.
    for (std::size_t k = 0; k < keys.size(); ++k) first[k + 1] = first[k] + degree[k];
    list.resize(first.back());
    // Write positions start as a copy of the row starts, because the starts themselves are still
    // needed for reading.
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (const PeakEdge* e : alive) {
      const std::size_t a = static_cast<std::size_t>(slot_of[e->ca]);
      const std::size_t b = static_cast<std::size_t>(slot_of[e->cb]);
      list[fill[a]++] = b;
      list[fill[b]++] = a;
    }
  }
  ~Adjacency() {
    // Only the entries this site used are reset, which restores the table without walking all of
    // it.
    for (std::size_t cid : keys) slot_of[cid] = -1;
  }
  // A copy's destructor would clear the shared table while the original still depended on it.
  Adjacency(const Adjacency&) = delete;
  Adjacency& operator=(const Adjacency&) = delete;
};

// numpy.interp on non-decreasing xp: the last knot at or below x decides.
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  if (x < xp.front()) return fp.front();
  if (x >= xp.back()) return fp.back();
  // The tests above leave x at or after the first knot and before the last, so j + 1 exists.
  // Taking the last of several equal knots makes the next one strictly larger, so the slope does
  // not divide by zero.
  const std::size_t j = static_cast<std::size_t>(std::upper_bound(xp.begin(), xp.end(), x) - xp.begin()) - 1;
  if (xp[j] == x) return fp[j];
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  return slope * (x - xp[j]) + fp[j];
}

ContinuityRow simple_row(ContinuityRow::Kind kind, const char* status, int model) {
  ContinuityRow row;
  row.kind = kind;
  row.status = status;
  row.model = model;
  return row;
}

// One site's candidates in slot order: mesh vertex, signed offset along the model from the site,
// sideways error, and the adjacency slot.
struct Candidates {
  // The first four lists run in parallel, one entry per candidate, while the last one leads back
  // from an adjacency slot.
  std::vector<std::int64_t> vertex;
  std::vector<double> s;
  std::vector<double> error;
  std::vector<std::size_t> slot;
  std::vector<long> at;  // adjacency slot -> candidate, -1 when the vertex is no candidate
};

struct Site {
  const StrokeModel& model;
  double span;
  double tol;
  int model_index;
};

// A vertex on the centre-line exactly one span before the site costs 0. With span 1.25 and
// tolerance 0.0075, an offset of -1.0 and an error of 0.0015 cost 0.2 + 0.2 = 0.4.
double left_cost(const Site& site, const Candidates& c, std::size_t i) {
  return c.error[i] / site.tol + std::abs(c.s[i] + site.span) / site.span;
}
double right_cost(const Site& site, const Candidates& c, std::size_t i) {
  return c.error[i] / site.tol + std::abs(c.s[i] - site.span) / site.span;
}

struct Component {
  std::vector<std::size_t> left;   // candidate slots
  std::vector<std::size_t> right;
};

// Prices a step at its plan length times a factor of at least 1, so costs are never negative, as
// Dijkstra needs. The factor grows with the distance from the centre-line and with the angle to
// it. A step with its ends and midpoint off by the full tolerance and turned by 3 degrees costs 1
// + 1 + 1 = 3 times its length.
double step_cost(const Site& site, const Ridge& ridge, const Candidates& c, std::size_t i, std::size_t k) {
  const StrokeModel& model = site.model;
  const Point2 pi = plane(ridge.vertices[static_cast<std::size_t>(c.vertex[i])]);
  const Point2 pk = plane(ridge.vertices[static_cast<std::size_t>(c.vertex[k])]);
  const double length = norm2(pk[0] - pi[0], pk[1] - pi[1]);
  const Point2 midpoint = {(pi[0] + pk[0]) / 2.0, (pi[1] + pk[1]) / 2.0};
  const double midpoint_error = sideways(model, midpoint);
  const Point2 delta = {pk[0] - pi[0], pk[1] - pi[1]};
  Point2 expected;
  if (model.is_line()) {
    expected = model.direction;
  } else {
    const Point2 fi = project(model, pi).foot;
    const Point2 fk = project(model, pk).foot;
    // On a circle the chord between the two feet stands for the direction the ridge should take.
    expected = {fk[0] - fi[0], fk[1] - fi[1]};
  }
  const double expected_length = norm2(expected[0], expected[1]);
  // A step without a usable direction keeps cosine 0 and pays the full angular charge, about 365
  // times its length.
  double cosine = 0.0;
  if (length > DEGENERATE && expected_length > DEGENERATE)
    cosine = std::abs(delta[0] * expected[0] + delta[1] * expected[1]) / (length * expected_length);
  const double limit = std::sin(TURN_DEGREES * PI / 180.0);
  const double m = std::min(1.0, cosine);
  // The squared sine of the angle is set against that of the limit, so the term reaches 1 at
  // exactly 3 degrees.
  const double angular = std::max(0.0, 1.0 - m * m) / (limit * limit);
  const double spread = (c.error[i] + c.error[k] + 2.0 * midpoint_error) / (4.0 * site.tol);
  return length * (1.0 + spread * spread + angular);
}

// The cheapest path through the best piece of ridge, measured within one span of the site.
ContinuityRow measure(const Site& site, const Ridge& ridge, const Candidates& c, const Adjacency& adjacency,
                      const std::vector<Component>& components) {
  // The piece whose best left and best right anchors cost least together wins, and a tie goes to
  // the earlier piece. Each component must hold at least one anchor on either side, which
  // audit_site ensures.
  std::size_t best = 0;
  double best_key = std::numeric_limits<double>::infinity();
  for (std::size_t n = 0; n < components.size(); ++n) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    for (std::size_t i : components[n].left) lo = std::min(lo, left_cost(site, c, i));
    for (std::size_t i : components[n].right) hi = std::min(hi, right_cost(site, c, i));
    if (lo + hi < best_key) {
      best_key = lo + hi;
      best = n;
    }
  }
  const Component& chosen = components[best];
  // The path runs between the cheapest anchor on each side. With equal costs the first in
  // candidate order is kept.
  std::size_t a = chosen.left.front();
  for (std::size_t i : chosen.left)
    if (left_cost(site, c, i) < left_cost(site, c, a)) a = i;
  std::size_t b = chosen.right.front();
  for (std::size_t i : chosen.right)
    if (right_cost(site, c, i) < right_cost(site, c, b)) b = i;

  // Dijkstra over candidate slots; heap entries carry the mesh vertex index for tie order, and
  // stale entries stay in the heap until popped.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> costs(c.vertex.size(), inf);
  std::vector<std::size_t> previous(c.vertex.size(), static_cast<std::size_t>(-1));
  // (cost, mesh vertex, candidate): the candidate follows from the vertex, so the order is that
  // of (cost, vertex).
  using Entry = std::tuple<double, std::int64_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  costs[a] = 0.0;
  queue.push({0.0, c.vertex[a], a});
  while (!queue.empty()) {
    const auto [cost, vertex, i] = queue.top();
    queue.pop();
    // A different cost means that a cheaper way to this vertex was found after the entry was
    // pushed, so the entry is stale.
    if (cost != costs[i]) continue;
    // Once the goal is popped its cost is final, so the rest of the heap need not be read.
    if (i == b) break;
    const std::size_t from = c.slot[i];
    for (std::size_t n = adjacency.first[from]; n < adjacency.first[from + 1]; ++n) {
      const long found = c.at[adjacency.list[n]];
      // Ridge vertices outside the site's window are no candidates, and the path may not pass
      // through them.
      if (found < 0) continue;
      const auto k = static_cast<std::size_t>(found);
      const double value = cost + step_cost(site, ridge, c, i, k);
      if (value < costs[k]) {
        costs[k] = value;
        previous[k] = i;
        queue.push({value, c.vertex[k], k});
      }
    }
  }
  // The walk back below follows previous from b until it meets a, which ends only if b was
  // reached.
  if (costs[b] == inf) return simple_row(ContinuityRow::Kind::Disconnected, "FAIL", site.model_index);

  std::vector<std::size_t> path = {b};
  while (path.back() != a) path.push_back(previous[path.back()]);
  std::reverse(path.begin(), path.end());
  std::vector<Vec3> points;
  for (std::size_t i : path) points.push_back(ridge.vertices[static_cast<std::size_t>(c.vertex[i])]);

  std::vector<Vec3> measured;
  const auto along = [](const Vec3& p, const Vec3& q, double f) {
    return Vec3{p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1]), p[2] + f * (q[2] - p[2])};
  };
  // Each path step is cut to the part whose offset lies within one span of the site. With span
  // 1.25, a step from offset -2 to -1 has lo = 0.75 and hi = 3.25, cut to 1, so its last quarter
  // is kept.
  for (std::size_t n = 0; n + 1 < path.size(); ++n) {
    const Vec3& p = points[n];
    const Vec3& q = points[n + 1];
    const double u = c.s[path[n]];
    const double v = c.s[path[n + 1]];
    // Both ends have practically the same offset, so the division below would fail. The step is
    // kept whole or left out by that one offset.
    if (std::abs(v - u) < SAME_OFFSET) {
      if (std::abs(u) <= site.span) {
        measured.push_back(p);
        measured.push_back(q);
      }
      continue;
    }
    double lo = (-site.span - u) / (v - u);
    double hi = (site.span - u) / (v - u);
    // On a step that runs backwards along the model the two limits come out in reverse order.
    if (lo > hi) std::swap(lo, hi);
    lo = std::max(0.0, lo);
    hi = std::min(1.0, hi);
    if (lo <= hi) {
      measured.push_back(along(p, q, lo));
      measured.push_back(along(p, q, hi));
    }
  }
  // If fewer than two points fall inside the window, the whole path is measured instead.
  if (measured.size() >= 2) {
    points.clear();
    for (std::size_t n = 0; n < measured.size(); ++n) {
      if (n > 0) {
        const Vec3& p = measured[n - 1];
        const Vec3& q = measured[n];
        const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
        // Neighbouring steps both record the vertex they share, and this drops the second copy.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= SAME_POINT) continue;
      }
      points.push_back(measured[n]);
    }
  }

  // Plan length along the path never decreases, as interp requires. A purely vertical step adds
  // nothing to it.
  std::vector<double> cumulative = {0.0};
  std::vector<double> xs = {points[0][0]};
  std::vector<double> ys = {points[0][1]};
  for (std::size_t n = 1; n < points.size(); ++n) {
    cumulative.push_back(cumulative.back() +
                         norm2(points[n][0] - points[n - 1][0], points[n][1] - points[n - 1][1]));
    xs.push_back(points[n][0]);
    ys.push_back(points[n][1]);
  }
  const double total = cumulative.back();
  // Resampling at a coarser step keeps tiny zigzags of the mesh from counting as turns. For
  // tolerance 0.0075 and half width 0.5 the step is the larger of 0.03 and 0.05.
  const double step = std::max(MIN_STEP * site.tol, STEP_PER_HALF_WIDTH * site.model.half_width);
  // A ridge of length 2.48 at step 0.05 gets 50 + 1 = 51 knots, so the actual spacing of 0.0496
  // does not exceed the step.
  const double wanted = std::ceil(total / step) + 1.0;
  // Written as a negation so that NaN is refused as well, before the conversion to int could
  // overflow.
  if (!(wanted <= MAX_KNOTS))
    throw GeometryError(MODULE, "The ridge is too long for the measurement step of its site.");
  // Two knots are the least that form a segment, and they keep knots - 1 from being zero.
  const int knots = std::max(2, static_cast<int>(wanted));
  std::vector<Point2> sampled;
  const double spacing = total / (knots - 1);
  for (int n = 0; n < knots; ++n) {
    // The last knot is set to the total itself, so rounding cannot miss the end of the ridge.
    const double x = n == knots - 1 ? total
                     : spacing == 0.0 ? (static_cast<double>(n) / (knots - 1)) * total
                                      : n * spacing;
    sampled.push_back({interp(x, cumulative, xs), interp(x, cumulative, ys)});
  }

  double angle = 0.0;
  const StrokeModel& model = site.model;
  for (std::size_t n = 0; n + 1 < sampled.size(); ++n) {
    const Point2& p = sampled[n];
    const Point2& q = sampled[n + 1];
    const Point2 d = {q[0] - p[0], q[1] - p[1]};
    const double d_length = norm2(d[0], d[1]);
    // A piece this short has no dependable direction, so it takes no part in the angle.
    if (d_length < SHORT_STEP) continue;
    Point2 tangent;
    if (model.is_line()) {
      tangent = model.direction;
    } else if (model.has_profile()) {
      const Point2 fp = project(model, p).foot;
      const Point2 fq = project(model, q).foot;
      tangent = {fq[0] - fp[0], fq[1] - fp[1]};
    } else {
      const Point2 m = {(p[0] + q[0]) / 2.0, (p[1] + q[1]) / 2.0};
      tangent = {-(m[1] - model.center[1]), m[0] - model.center[0]};
    }
    const double tangent_length = norm2(tangent[0], tangent[1]);
    // Coinciding feet (or a midpoint at the centre) give no direction to measure against.
    if (!(tangent_length > 0.0)) continue;
    tangent = {tangent[0] / tangent_length, tangent[1] / tangent_length};
    // The absolute value ignores which way the path runs, so the angle stays between 0 and 90
    // degrees. The clamp keeps a rounded value just above 1 out of acos.
    const double cosine = std::clamp(std::abs(d[0] * tangent[0] + d[1] * tangent[1]) / d_length, -1.0, 1.0);
    angle = std::max(angle, std::acos(cosine) * (180.0 / PI));
  }

  double error = 0.0;
  // The deviation takes in every vertex of the path, even those beyond the span window, and below
  // also the midpoints of the measured pieces. The angle comes from the resampled points alone.
  for (std::size_t i : path) error = std::max(error, c.error[i]);
  for (std::size_t n = 0; n + 1 < points.size(); ++n) {
    const Point2 m = {(points[n][0] + points[n + 1][0]) / 2.0, (points[n][1] + points[n + 1][1]) / 2.0};
    error = std::max(error, sideways(model, m));
  }
  double z_lo = points[0][2];
  double z_hi = points[0][2];
  for (const Vec3& p : points) {
    z_lo = std::min(z_lo, p[2]);
    z_hi = std::max(z_hi, p[2]);
  }
  int qualified = 0;
  for (std::size_t n = 0; n + 1 < path.size(); ++n)
    qualified += ridge.qualified.count(edge_key(c.vertex[path[n]], c.vertex[path[n + 1]])) ? 1 : 0;

  ContinuityRow row;
  row.kind = ContinuityRow::Kind::Measured;
  // Both limits are inclusive, so a turn of exactly 3 degrees still passes.
  row.status = error <= site.tol && angle <= TURN_DEGREES ? "PASS" : "FAIL";
  row.model = site.model_index;
  row.maximum_xy_deviation = error;
  row.xy_tolerance = site.tol;
  row.maximum_tangent_error_degrees = angle;
  row.tangent_measurement_distance = step;
  row.ridge_height_range = {z_lo, z_hi};
  row.path_vertices = static_cast<int>(path.size());
  row.qualified_level_join_edges = qualified;
  return row;
}

// Turns one site into one row. It needs an anchor vertex on both sides and a connected piece
// holding both before anything is measured; otherwise a row with only a reason comes back.
ContinuityRow audit_site(const Ridge& ridge, const std::vector<StrokeModel>& models, const JunctionSite& js,
                         bool require_crease, std::vector<long>& slot_table) {
  const StrokeModel& model = models[static_cast<std::size_t>(js.model)];
  const Site site{model, js.span, js.reference_tolerance, js.model};
  const double t0 = js.parameter;

  std::vector<const PeakEdge*> alive;
  alive.reserve(ridge.edges.size());
  // Without the crease requirement every peak edge takes part. The filter must then be skipped,
  // because check_mesh has not filled in the crease facts.
  for (const PeakEdge& e : ridge.edges)
    if (!require_crease || survives(ridge, e, model, site.tol)) alive.push_back(&e);
  // The shared slot table belongs to this object until the function returns, and its destructor
  // hands the table back cleared.
  const Adjacency adjacency(slot_table, alive);

  Candidates c;
  c.at.assign(adjacency.keys.size(), -1);
  const bool line = model.is_line();
  const double length = line ? norm2(model.end[0] - model.start[0], model.end[1] - model.start[1]) : 0.0;
  for (std::size_t k = 0; k < adjacency.keys.size(); ++k) {
    const std::int64_t v = ridge.ids[adjacency.keys[k]];
    const Point2 p = plane(ridge.vertices[static_cast<std::size_t>(v)]);
    const Projection f = project(model, p);
    // The sine and cosine bring the angle difference into one turn around zero. From -3.1 to 3.1
    // the raw difference of 6.2 becomes about -0.083, which on a radius of 3 is an offset of
    // -0.25.
    const double s = line ? f.t - t0 : std::atan2(std::sin(f.t - t0), std::cos(f.t - t0)) * model.radius;
    const double error = norm2(p[0] - f.foot[0], p[1] - f.foot[1]);
    // A line is searched over its full length, widened by the tolerance at both ends. A circle is
    // searched only within four spans of the site, and only where the model has an arc.
    const bool in_window = line
                               ? -site.tol <= f.t && f.t <= length + site.tol
                               : std::abs(s) <= CIRCLE_WINDOW * site.span && in_domain(model, f.t, 2.0 * site.tol);
    if (in_window && error <= CAPTURE * model.half_width) {
      c.at[k] = static_cast<long>(c.vertex.size());
      c.vertex.push_back(v);
      c.s.push_back(s);
      c.error.push_back(error);
      c.slot.push_back(k);
    }
  }
  std::vector<std::size_t> left, right;
  for (std::size_t i = 0; i < c.vertex.size(); ++i) {
    // Vertices within half a span of the site are no anchors, though the path may run through
    // them. For a span of 1.25 the anchors start at offsets of -0.625 and 0.625.
    if (c.s[i] <= -SIDE * site.span) left.push_back(i);
    if (c.s[i] >= SIDE * site.span) right.push_back(i);
  }
  // Without anchors on both sides there is nothing to measure, so the row asks for review and does
  // not fail.
  if (left.empty() || right.empty()) return simple_row(ContinuityRow::Kind::OneSided, "REVIEW", site.model_index);

  // Connected pieces of the candidate graph, started in candidate order.
  std::vector<int> piece(c.vertex.size(), -1);
  int pieces = 0;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < c.vertex.size(); ++start) {
    if (piece[start] >= 0) continue;
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      // A vertex can be pushed several times before it is numbered, so the test is repeated when
      // it is popped.
      if (piece[i] >= 0) continue;
      piece[i] = pieces;
      const std::size_t from = c.slot[i];
      for (std::size_t n = adjacency.first[from]; n < adjacency.first[from + 1]; ++n) {
        const long k = c.at[adjacency.list[n]];
        if (k >= 0 && piece[static_cast<std::size_t>(k)] < 0) stack.push_back(static_cast<std::size_t>(k));
      }
    }
    ++pieces;
  }
  std::vector<Component> components;
  std::vector<Component> by_piece(static_cast<std::size_t>(pieces));
  for (std::size_t i : left) by_piece[static_cast<std::size_t>(piece[i])].left.push_back(i);
  for (std::size_t i : right) by_piece[static_cast<std::size_t>(piece[i])].right.push_back(i);
  // A piece with anchors on one side only cannot carry the ridge across the site. Those that
  // remain keep their order, which settles ties in measure.
  for (Component& comp : by_piece)
    if (!comp.left.empty() && !comp.right.empty()) components.push_back(std::move(comp));
  if (components.empty()) return simple_row(ContinuityRow::Kind::Disconnected, "FAIL", site.model_index);
  return measure(site, ridge, c, adjacency, components);
}

void check_inputs(const Mesh& mesh, const std::vector<StrokeModel>& models, const std::vector<JunctionSite>& sites,
                  double peak_z, double z_tolerance, const std::optional<Polygon>& level_joins) {
  // Everything after this uses face entries as vertex indexes without testing them again.
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError(MODULE, "A roof mesh vertex has a coordinate that is not finite.");
  if (!std::isfinite(peak_z) || !(std::isfinite(z_tolerance) && z_tolerance >= 0.0))
    throw GeometryError(MODULE, "The peak height or its tolerance is not a finite number (the tolerance not negative).");
  for (const StrokeModel& m : models) continuity::check_model(m, MODULE);
  for (const JunctionSite& s : sites) {
    // The negative case is tested first, because the cast would turn it into a huge index.
    if (s.model < 0 || static_cast<std::size_t>(s.model) >= models.size())
      throw IndexError(MODULE, "A junction site names model " + std::to_string(s.model) + " of " +
                                   std::to_string(models.size()) + ".");
    if (!std::isfinite(s.parameter) || !std::isfinite(s.point[0]) || !std::isfinite(s.point[1]))
      throw GeometryError(MODULE, "A junction site has a number that is not finite.");
    // The anchor and step costs divide by these two numbers, so zero must be refused as well.
    if (!(std::isfinite(s.span) && s.span > 0.0) ||
        !(std::isfinite(s.reference_tolerance) && s.reference_tolerance > 0.0))
      throw GeometryError(MODULE, "A junction site has a span or tolerance that is not positive.");
  }
  if (level_joins) tangent_roofs::check_finite(*level_joins, MODULE, "level-join patches");
}

}  // namespace

std::string ContinuityRow::reason() const {
  switch (kind) {
    case Kind::HeightGate: return HEIGHT_GATE;
    case Kind::OneSided: return ONE_SIDED;
    case Kind::Disconnected: return DISCONNECTED;
    case Kind::Measured: break;
  }
  return {};
}

nlohmann::ordered_json ContinuityRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["status"] = status;
  // Here the model comes before the reason, while the other unmeasured kinds write the reason
  // first. The key order is part of the written text.
  if (kind == Kind::HeightGate) {
    j["model"] = model;
    j["reason"] = reason();
    return j;
  }
  if (kind != Kind::Measured) {
    j["reason"] = reason();
    j["model"] = model;
    return j;
  }
  j["model"] = model;
  j["maximum_xy_deviation"] = maximum_xy_deviation;
  j["xy_tolerance"] = xy_tolerance;
  j["maximum_tangent_error_degrees"] = maximum_tangent_error_degrees;
  j["tangent_measurement_distance"] = tangent_measurement_distance;
  j["ridge_height_range"] = nlohmann::ordered_json::array({ridge_height_range[0], ridge_height_range[1]});
  j["path_vertices"] = path_vertices;
  j["qualified_level_join_edges"] = qualified_level_join_edges;
  return j;
}

nlohmann::ordered_json ContinuityCheck::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sites"] = sites;
  j["passed"] = passed;
  j["failed"] = failed;
  j["review"] = review;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const ContinuityRow& row : results) rows.push_back(row.to_json());
  j["results"] = std::move(rows);
  return j;
}

// Rows come back in the order of the sites. The peak test comes first, and if it fails no ridge is
// built at all.
ContinuityCheck check_mesh(const Mesh& mesh, const std::vector<StrokeModel>& models,
                           const std::vector<JunctionSite>& sites, double peak_z, double z_tolerance,
                           bool require_crease, const std::optional<Polygon>& level_joins) {
  check_inputs(mesh, models, sites, peak_z, z_tolerance, level_joins);
  // The peak search below reads the first vertex without a test of its own.
  if (mesh.vertices.empty()) throw GeometryError(MODULE, "A roof mesh without vertices has no peak.");
  double observed_peak = mesh.vertices[0][2];
  for (const Vec3& v : mesh.vertices) observed_peak = std::max(observed_peak, v[2]);

  ContinuityCheck check;
  if (std::abs(observed_peak - peak_z) > z_tolerance) {
    // A wrong peak height fails each site alike. A difference of exactly the tolerance is still
    // accepted.
    for (const JunctionSite& s : sites)
      check.results.push_back(simple_row(ContinuityRow::Kind::HeightGate, "FAIL", s.model));
  } else {
    // The band allows for heights rounded to float32. Near a peak of 10 one float32 step is about
    // 0.00000095, so the band is about 0.0000038.
    const double band = std::max(MIN_PEAK_BAND, PEAK_BAND_STEPS * std::abs(float32_spacing(observed_peak)));
    std::vector<std::uint8_t> high(mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
      high[i] = std::abs(mesh.vertices[i][2] - observed_peak) <= band;

    Ridge ridge{mesh.vertices, peak_edges(mesh, high), {}, {}};
    // Numbering only the vertices of peak edges keeps the per-site slot table as small as the
    // ridge, however large the mesh is.
    std::vector<long> compact(mesh.vertices.size(), -1);
    for (PeakEdge& e : ridge.edges) {
      for (auto [v, cid] : {std::pair<std::int64_t, std::size_t*>{e.a, &e.ca}, {e.b, &e.cb}}) {
        long& id = compact[static_cast<std::size_t>(v)];
        if (id < 0) {
          id = static_cast<long>(ridge.ids.size());
          ridge.ids.push_back(v);
        }
        *cid = static_cast<std::size_t>(id);
      }
    }
    // Skipped when no site would read the facts.
    if (!sites.empty() && require_crease && !ridge.edges.empty()) crease_facts(mesh, ridge.edges);
    if (level_joins && !level_joins->is_empty() && !ridge.edges.empty()) {
      // The patches are grown a little so that an edge running along their border still counts as
      // covered.
      const PreparedPolygon envelope(level_joins->buffer(LEVEL_JOIN_GROWTH * z_tolerance));
      for (PeakEdge& e : ridge.edges) {
        const Point2 a = plane(mesh.vertices[static_cast<std::size_t>(e.a)]);
        const Point2 b = plane(mesh.vertices[static_cast<std::size_t>(e.b)]);
        // Two vertices above one another make a line of no length in plan, so the point itself is
        // tested instead.
        e.qualified = a == b ? envelope.covers(a) : envelope.covers(Polygon::line_string({a, b}));
        if (e.qualified) ridge.qualified.insert(edge_key(e.a, e.b));
      }
    }
    // One table serves all the sites in turn and must hold only -1 whenever a new one begins.
    std::vector<long> slot_table(ridge.ids.size(), -1);
    for (const JunctionSite& s : sites)
      check.results.push_back(audit_site(ridge, models, s, require_crease, slot_table));
  }
  check.sites = static_cast<int>(check.results.size());
  for (const ContinuityRow& row : check.results) {
    // The counts go by the status text, so a row with any other status would be counted only in
    // the number of sites.
    check.passed += row.status == "PASS" ? 1 : 0;
    check.failed += row.status == "FAIL" ? 1 : 0;
    check.review += row.status == "REVIEW" ? 1 : 0;
  }
  return check;
}

}  // namespace wexbay
