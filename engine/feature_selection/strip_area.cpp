#include "engine/feature_selection/strip_area.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/feature_selection/borders.hpp"

namespace wexbay::feature_selection::detail {

namespace {

double level(const HalfPlane& h, const Point2& p, double w) {
  return h.n[0] * (p[0] - h.origin[0]) + h.n[1] * (p[1] - h.origin[1]) - h.reach * w;
}

// Which of the fixed half-planes `hull` the point lies strictly beyond (1 + its index; 0: none).
int outside_code(const Point2& p, const std::vector<HalfPlane>& hull) {
  for (std::size_t i = 0; i < hull.size(); ++i)
    if (level(hull[i], p, 0.0) > 0.0) return static_cast<int>(i) + 1;
  return 0;
}

// The ring with each run of points beyond one half-plane of the convex `hull` cut to the run's
// ends. The run and the chord joining its ends lie in one half-plane clear of the hull, so the
// ring winds about every point of the hull as before and its area inside any part of it is kept.
void thin_outside(const std::vector<Point2>& ring, const std::vector<HalfPlane>& hull, std::vector<Point2>& out) {
  out.clear();
  const std::size_t n = ring.size();
  if (n == 0) return;
  int before = outside_code(ring[n - 1], hull);
  int here = outside_code(ring[0], hull);
  for (std::size_t i = 0; i < n; ++i) {
    const int after = outside_code(ring[(i + 1) % n], hull);
    const bool inner_of_run = here != 0 && i > 0 && i + 1 < n && before == here && after == here;
    if (!inner_of_run) out.push_back(ring[i]);
    before = here;
    here = after;
  }
}

// Sutherland-Hodgman against one half-plane at strip width `w`. With a convex clip the result's
// signed area is the ring's winding integrated over the clip, even for a ring that is not convex.
void clip_half(const std::vector<Point2>& in, const HalfPlane& h, double w, std::vector<Point2>& out) {
  out.clear();
  const std::size_t n = in.size();
  if (n == 0) return;
  double dp = level(h, in[0], w);
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& p = in[i];
    const Point2& q = in[(i + 1) % n];
    const double dq = level(h, q, w);
    const bool pin = dp <= 0.0;
    const bool qin = dq <= 0.0;
    if (pin) out.push_back(p);
    if (pin != qin) {
      const double f = dp / (dp - dq);
      out.push_back({p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])});
    }
    dp = dq;
  }
}

double signed_area(const std::vector<Point2>& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  double twice = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& p = ring[i];
    const Point2& q = ring[(i + 1) % n];
    twice += p[0] * q[1] - q[0] * p[1];
  }
  return twice / 2.0;
}

}  // namespace

RingSet ring_set(const Polygon& geometry) {
  RingSet out;
  for (const Polygon& part : parts(geometry)) {
    if (part.is_empty()) continue;
    RingSet::Part p;
    p.rings.push_back(part.exterior());
    for (Contour& hole : part.interiors()) p.rings.push_back(std::move(hole));
    out.parts.push_back(std::move(p));
    out.boxes.push_back(part.bounds());
  }
  return out;
}

namespace {

// Turns within a side above this are left to the overlays: the joins of wider turns get rounded
// fillets, and curved sides may fold their strips over each other.
constexpr double MOST_TURN = 0.02;
constexpr double MOST_TOTAL_TURN = 0.1;
// A vertex this close (relative to the side's length) to the chord of its neighbours may be
// dropped when its segment is too short for the widest strip.
constexpr double JOG = 1e-9;

Point2 plus(const Point2& a, const Point2& b, double f) { return {a[0] + f * b[0], a[1] + f * b[1]}; }
double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

}  // namespace

std::optional<SideStripArea> SideStripArea::make(const RingSet& region, const std::vector<Point2>& side,
                                                 double reach) {
  // The side without repeated points; its directions and left normals.
  std::vector<Point2> pts;
  for (const Point2& p : side)
    if (pts.empty() || p[0] != pts.back()[0] || p[1] != pts.back()[1]) pts.push_back(p);
  if (pts.size() < 2) return std::nullopt;
  double side_length = 0.0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) side_length += std::hypot(pts[i + 1][0] - pts[i][0], pts[i + 1][1] - pts[i][1]);
  const double jog = JOG * side_length;
  std::size_t k = 0;
  std::vector<Point2> u;
  std::vector<Point2> normal;
  std::vector<double> length;
  std::vector<double> turn;
  for (;;) {
    k = pts.size() - 1;
    u.assign(k, {});
    normal.assign(k, {});
    length.assign(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
      const double dx = pts[i + 1][0] - pts[i][0];
      const double dy = pts[i + 1][1] - pts[i][1];
      length[i] = std::hypot(dx, dy);
      u[i] = {dx / length[i], dy / length[i]};
      normal[i] = {-u[i][1], u[i][0]};
    }
    // Each join's turn, signed, left positive.
    turn.assign(k + 1, 0.0);
    double total = 0.0;
    for (std::size_t i = 1; i < k; ++i) {
      turn[i] = std::atan2(u[i - 1][0] * u[i][1] - u[i - 1][1] * u[i][0], dot(u[i - 1], u[i]));
      total += std::abs(turn[i]);
      if (std::abs(turn[i]) > MOST_TURN) return std::nullopt;
    }
    if (total > MOST_TOTAL_TURN) return std::nullopt;
    // The bisectors at both ends of a segment must not meet within the widest strip.
    std::optional<std::size_t> short_segment;
    for (std::size_t i = 0; i < k && !short_segment; ++i) {
      const double shift = reach * (std::tan(std::abs(turn[i]) / 2.0) + std::tan(std::abs(turn[i + 1]) / 2.0));
      if (!(shift < 0.5 * length[i])) short_segment = i;
    }
    if (!short_segment) break;
    // A jog far below the rounding of the model: the end of the short segment nearer the chord
    // of its neighbours goes.
    std::optional<std::size_t> drop;
    double least = 0.0;
    for (const std::size_t j : {*short_segment, *short_segment + 1}) {
      if (j == 0 || j + 1 >= pts.size()) continue;
      const double off = distance_to_line({pts[j - 1], pts[j + 1]}, pts[j]);
      if (!drop || off < least) {
        drop = j;
        least = off;
      }
    }
    if (!drop || least > jog) return std::nullopt;
    pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(*drop));
  }

  // A convex region holding every piece: the box, in the frame of the chord, of the pieces' corners.
  std::vector<Point2> corners;
  for (const double sgn : {-1.0, 1.0}) {
    corners.push_back(plus(pts.front(), normal.front(), sgn * reach));
    corners.push_back(plus(pts.back(), normal.back(), sgn * reach));
  }
  for (std::size_t i = 1; i < k; ++i) {
    const Point2 m{normal[i - 1][0] + normal[i][0], normal[i - 1][1] + normal[i][1]};
    const double len = std::hypot(m[0], m[1]);
    const double far = reach / std::cos(turn[i] / 2.0) / len;
    corners.push_back(plus(pts[i], m, far));
    corners.push_back(plus(pts[i], m, -far));
  }
  Point2 e{pts.back()[0] - pts.front()[0], pts.back()[1] - pts.front()[1]};
  const double chord = std::hypot(e[0], e[1]);
  if (!(chord > 0.0)) return std::nullopt;
  e = {e[0] / chord, e[1] / chord};
  const Point2 f{-e[1], e[0]};
  double s0 = 0.0, s1 = 0.0, t0 = 0.0, t1 = 0.0;
  Bounds box{corners[0][0], corners[0][1], corners[0][0], corners[0][1]};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Point2 d{corners[i][0] - pts.front()[0], corners[i][1] - pts.front()[1]};
    const double s = dot(d, e);
    const double t = dot(d, f);
    if (i == 0 || s < s0) s0 = s;
    if (i == 0 || s > s1) s1 = s;
    if (i == 0 || t < t0) t0 = t;
    if (i == 0 || t > t1) t1 = t;
    box = {std::min(box[0], corners[i][0]), std::min(box[1], corners[i][1]), std::max(box[2], corners[i][0]),
           std::max(box[3], corners[i][1])};
  }
  // Grown a little so that rounding never cuts a piece.
  const double slack = 1e-9 * (reach + chord);
  const std::vector<HalfPlane> hull{{{-e[0], -e[1]}, plus(pts.front(), e, s0 - slack), 0.0},
                                    {e, plus(pts.front(), e, s1 + slack), 0.0},
                                    {{-f[0], -f[1]}, plus(pts.front(), f, t0 - slack), 0.0},
                                    {f, plus(pts.front(), f, t1 + slack), 0.0}};
  box = {box[0] - slack, box[1] - slack, box[2] + slack, box[3] + slack};

  struct Cut {
    std::vector<HalfPlane> fixed;
    std::vector<HalfPlane> moving;
    bool removed = false;
    bool half = false;
    HalfPlane floor;
    std::size_t segment = 0;  // for a half quad; its first two fixed cuts are the segment's ends
  };
  std::vector<Cut> cuts;
  for (std::size_t i = 0; i < k; ++i) {
    // Along the segment: the flat cap at a free end, the bisector at a join.
    std::vector<HalfPlane> ends;
    if (i == 0)
      ends.push_back({{-u[0][0], -u[0][1]}, pts[0], 0.0});
    else
      ends.push_back({{-(u[i - 1][0] + u[i][0]), -(u[i - 1][1] + u[i][1])}, pts[i], 0.0});
    if (i + 1 == k)
      ends.push_back({u[i], pts[i + 1], 0.0});
    else
      ends.push_back({{u[i][0] + u[i + 1][0], u[i][1] + u[i + 1][1]}, pts[i + 1], 0.0});
    // Across it: each side of the segment up to the strip's width.
    for (const double sgn : {1.0, -1.0}) {
      const Point2 up{sgn * normal[i][0], sgn * normal[i][1]};
      Cut c;
      c.fixed = ends;
      c.fixed.push_back({{-up[0], -up[1]}, pts[i], 0.0});
      c.moving.push_back({up, pts[i], 1.0});
      c.half = true;
      c.floor = {{-up[0], -up[1]}, pts[i], -1.0};
      c.segment = i;
      cuts.push_back(std::move(c));
    }
  }
  for (std::size_t i = 1; i < k; ++i) {
    if (turn[i] == 0.0) continue;
    // The outer side of the join: the quads reach the mitre point, the buffer only the chord
    // between the two offset ends.
    const Point2& n1 = normal[i - 1];
    const Point2& n2 = normal[i];
    const double out = turn[i] > 0.0 ? -1.0 : 1.0;  // the outer side's sign of the normals
    const Point2 sum{n1[0] + n2[0], n1[1] + n2[1]};
    Cut c;
    c.removed = true;
    c.fixed.push_back({{-u[i - 1][0], -u[i - 1][1]}, pts[i], 0.0});
    c.fixed.push_back({u[i], pts[i], 0.0});
    c.moving.push_back({{out * n1[0], out * n1[1]}, pts[i], 1.0});
    c.moving.push_back({{out * n2[0], out * n2[1]}, pts[i], 1.0});
    c.moving.push_back({{-out * sum[0], -out * sum[1]}, pts[i], -(1.0 + dot(n1, n2))});
    cuts.push_back(std::move(c));
  }

  SideStripArea out;
  out.pieces_.resize(cuts.size());
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    out.pieces_[c].moving = cuts[c].moving;
    out.pieces_[c].removed = cuts[c].removed;
    out.pieces_[c].half = cuts[c].half;
    out.pieces_[c].floor = cuts[c].floor;
  }
  std::vector<Point2> thin;
  std::vector<Point2> a;
  std::vector<Point2> b;
  for (std::size_t part = 0; part < region.parts.size(); ++part) {
    const Bounds& pb = region.boxes[part];
    if (pb[0] > box[2] || pb[2] < box[0] || pb[1] > box[3] || pb[3] < box[1]) continue;
    const auto& rings = region.parts[part].rings;
    for (std::size_t r = 0; r < rings.size(); ++r) {
      thin_outside(rings[r], hull, thin);
      for (const HalfPlane& h : hull) {
        clip_half(thin, h, 0.0, a);
        thin.swap(a);
      }
      if (thin.size() < 3) continue;
      // Both halves of a segment's quad start from the ring cut to the segment's ends.
      std::vector<Point2> span;
      std::optional<std::size_t> span_of;
      for (std::size_t c = 0; c < cuts.size(); ++c) {
        std::size_t first = 0;
        if (cuts[c].half) {
          if (span_of != cuts[c].segment) {
            clip_half(thin, cuts[c].fixed[0], 0.0, b);
            clip_half(b, cuts[c].fixed[1], 0.0, span);
            span_of = cuts[c].segment;
          }
          a = span;
          first = 2;
        } else {
          a = thin;
        }
        for (std::size_t f = first; f < cuts[c].fixed.size(); ++f) {
          clip_half(a, cuts[c].fixed[f], 0.0, b);
          a.swap(b);
        }
        for (const HalfPlane& h : cuts[c].moving) {
          if (h.reach <= 0.0) continue;
          clip_half(a, h, reach, b);
          a.swap(b);
        }
        if (a.size() < 3) continue;
        out.pieces_[c].rings.push_back(a);
        out.pieces_[c].holes.push_back(r > 0);
      }
    }
  }
  return out;
}

namespace {

double rings_area(const std::vector<std::vector<Point2>>& rings, const std::vector<bool>& holes,
                  const std::vector<HalfPlane>& cuts, double width) {
  double total = 0.0;
  std::vector<Point2> a;
  std::vector<Point2> b;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    a = rings[r];
    for (const HalfPlane& h : cuts) {
      clip_half(a, h, width, b);
      a.swap(b);
    }
    const double ring_area = std::abs(signed_area(a));
    total += holes[r] ? -ring_area : ring_area;
  }
  return total;
}

}  // namespace

double SideStripArea::area(double width) const {
  double total = 0.0;
  for (const Piece& piece : pieces_) {
    const double inside = (piece.half ? piece.settled : 0.0) + rings_area(piece.rings, piece.holes, piece.moving, width);
    total += piece.removed ? -inside : inside;
  }
  return std::max(total, 0.0);
}

void SideStripArea::keep_between(double lo, double hi) {
  std::vector<Point2> a;
  std::vector<Point2> b;
  for (Piece& piece : pieces_) {
    if (!piece.half) continue;
    piece.settled += rings_area(piece.rings, piece.holes, piece.moving, lo);
    std::vector<std::vector<Point2>> kept;
    std::vector<bool> holes;
    for (std::size_t r = 0; r < piece.rings.size(); ++r) {
      clip_half(piece.rings[r], piece.floor, lo, a);
      clip_half(a, piece.moving[0], hi, b);
      if (b.size() < 3) continue;
      kept.push_back(b);
      holes.push_back(piece.holes[r]);
    }
    piece.rings = std::move(kept);
    piece.holes = std::move(holes);
  }
}

double distance_to_line(const std::vector<Point2>& line, const Point2& p) {
  const auto to_point = [&](const Point2& q) { return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1])); };
  double best = to_point(line.front());
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Point2& a = line[i];
    const Point2& b = line[i + 1];
    const double ex = b[0] - a[0];
    const double ey = b[1] - a[1];
    const double squared = ex * ex + ey * ey;
    double d = 0.0;
    if (squared == 0.0) {
      d = to_point(a);
    } else {
      const double r = ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / squared;
      if (r <= 0.0)
        d = to_point(a);
      else if (r >= 1.0)
        d = to_point(b);
      else
        d = std::abs(((a[1] - p[1]) * ex - (a[0] - p[0]) * ey) / squared) * std::sqrt(squared);
    }
    best = std::min(best, d);
  }
  return best;
}

}  // namespace wexbay::feature_selection::detail
