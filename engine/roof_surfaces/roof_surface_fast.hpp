#pragma once
// Peak clean-up of a fixed-height roof's planar triangulation, edited in place through an
// incremental triangle index: shortest-first collapse of all-peak triangles (peak ears), then
// flips of the edges between a flat peak triangle and a sloped one.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/roof_surfaces/edge_table.hpp"

namespace wexbay {

// A vertex is at the peak when |z - base - height| is below this (strictly).
inline constexpr double PEAK_TOLERANCE = 1e-08;
// Doubled signed areas at or below this make a collapse or flip result a sliver.
inline constexpr double SLIVER_AREA = 1e-12;
// Product of the two side tests of a flip; at or above it the quadrilateral is not strictly convex.
inline constexpr double CONVEXITY_PRODUCT = -1e-20;

// Incremental index over a planar triangulation (only x and y of the points count). Slots are
// fixed at construction; a deleted slot keeps its last triple until `add` writes it again.
// `edges` remembers the order in which its keys were entered: a key removed and entered again
// goes to the end.
class Triangles {
public:
  // Throws IndexError when a triangle names a vertex outside `points`.
  Triangles(const std::vector<Vec3>& points, const std::vector<Face>& triangles);

  // Puts `t` into the inactive slot i.
  void add(std::int64_t i, const Face& t);
  // Takes the active triangle i out; its row keeps its triple. (`delete` is reserved in C++.)
  void delete_(std::int64_t i);

  // Vertices other than v sharing an active triangle with v, ascending.
  std::vector<std::int64_t> neighbors(std::int64_t v) const;
  // Twice the signed plane area of (a, b, c): positive counter-clockwise seen from +z.
  double area(const Face& t) const;

  std::size_t slots() const { return tri_.size(); }
  const Face& row(std::int64_t i) const;
  bool active(std::int64_t i) const;
  // Rows of the active slots, in slot order.
  std::vector<Face> active_rows() const;

  // Keys of the `edges` map in entry order, and the active triangles on one key (ascending;
  // empty when the key is absent). Keys may come in either vertex order.
  std::vector<Edge> edge_keys() const;
  bool has_edge(std::int64_t a, std::int64_t b) const;
  std::vector<std::int64_t> edge_triangles(std::int64_t a, std::int64_t b) const;
  // Whether v has a key in the `vertices` map, and its active triangles (ascending).
  bool has_vertex(std::int64_t v) const;
  std::vector<std::int64_t> vertex_triangles(std::int64_t v) const;

  // Unchecked forms for the clean-ups' inner loops.
  std::span<const std::int32_t> edge_set(std::uint64_t key) const;
  const std::vector<std::int32_t>& vertex_set(std::int64_t v) const { return vertices_[v]; }
  double area_unchecked(std::int64_t a, std::int64_t b, std::int64_t c) const {
    const auto& p = xy_[a];
    const auto& q = xy_[b];
    const auto& r = xy_[c];
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  }
  // Neighbours of v into `out` (cleared first), ascending and distinct.
  void neighbors_into(std::int64_t v, std::vector<std::int64_t>& out) const;

private:
  // One key of `edges`: its triangles and its place in the entry-order list. A manifold edge has
  // at most two triangles, kept inline; with more, `slots[0]` names their list in `overflow_`.
  struct EdgeEntry {
    std::uint64_t key = 0;
    std::array<std::int32_t, 2> slots{};
    std::int32_t count = 0;
    std::int32_t prev = -1;
    std::int32_t next = -1;
  };
  std::span<const std::int32_t> entry_slots(const EdgeEntry& entry) const {
    if (entry.count > 2) return overflow_[entry.slots[0]];
    return {entry.slots.data(), static_cast<std::size_t>(entry.count)};
  }

  void check_vertex(std::int64_t v) const;
  void check_slot(std::int64_t i) const;
  void enter_edge(std::uint64_t key, std::int32_t slot);
  void withdraw_edge(std::uint64_t key, std::int32_t slot);

  std::vector<std::array<double, 2>> xy_;
  std::vector<Face> tri_;
  std::vector<char> active_;
  std::vector<std::vector<std::int32_t>> vertices_;
  std::vector<char> vertex_keyed_;
  // `edges`: hash index over a doubly linked list of entries in entry order.
  roof_surface_detail::EdgeTable edge_index_;
  std::vector<EdgeEntry> entries_;
  std::vector<std::int32_t> free_entries_;
  std::vector<std::vector<std::int32_t>> overflow_;
  std::vector<std::int32_t> free_overflow_;
  std::int32_t head_ = -1;
  std::int32_t tail_ = -1;
};

struct PeakEarReport {
  std::int64_t collapsed_peak_ears = 0;
  std::int64_t remaining_all_peak_triangles = 0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const PeakEarReport&, const PeakEarReport&) = default;
};

struct EdgeFlipReport {
  std::int64_t edge_flips = 0;
  std::int64_t remaining_all_peak_triangles = 0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const EdgeFlipReport&, const EdgeFlipReport&) = default;
};

namespace roof_surface_fast {

struct PeakEarResult {
  std::vector<Face> triangles;  // active triangles in slot order; rewritten ones keep their slot
  PeakEarReport report;
};

struct EdgeFlipResult {
  std::vector<Face> triangles;  // same rows as the input, flipped pairs rewritten in place
  EdgeFlipReport report;
};

// Collapses the edges of all-peak triangles, shortest first, keeping every vertex of
// `protected_pairs` and refusing collapses that would leave a triangle of doubled area at or
// below SLIVER_AREA. Throws GeometryError for non-finite input and IndexError for vertex indices
// outside `points`; the inputs are never changed.
PeakEarResult collapse_peak_ears(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                 std::span<const std::array<std::int64_t, 2>> protected_pairs,
                                 double height, double base);

// Flips, in ascending edge-key order, each unconstrained edge between an all-peak and a sloped
// triangle whose quadrilateral is strictly convex; both new triangles are stored counter-clockwise.
// Same input checks as collapse_peak_ears.
EdgeFlipResult slope_edge_flips(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                std::span<const std::array<std::int64_t, 2>> constraints,
                                double height, double base);

}  // namespace roof_surface_fast
}  // namespace wexbay
