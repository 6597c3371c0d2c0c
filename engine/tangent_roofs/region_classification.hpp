#pragma once
// What kind of region a feature outline is, for the roof kernel's choice of roof method: a
// single-apex shape (a pyramid roof), a filled region (a ridge graph of its boundary) or a
// network of strokes. Plane lengths are in width units.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay {

// The verified apex of an outline whose edge lines all touch one inscribed circle.
struct ApexModel {
  Point2 center{};
  double radius = 0.0;  // also the apex height above BASE for 45-degree planes
  double maximum_plane_error = 0.0;
  double tolerance = 0.0;

  nlohmann::ordered_json to_json() const;
};

// One stroke that supports a run of at least two widths.
struct EvidenceEntry {
  double length = 0.0;
  double width = 0.0;
  double length_to_width = 0.0;

  nlohmann::ordered_json to_json() const;
};

struct RegionClassification {
  std::string kind;          // "filled_region" or "stroke_network_or_mixed"
  std::string roof_profile;  // "single_apex", "boundary_ridge_graph" or "stroke_roof"
  std::string reason;
  int source_hole_count = 0;
  std::vector<EvidenceEntry> linear_evidence;
  std::vector<EvidenceEntry> curved_evidence;
  double elongation = 1.0;  // long over short side of the least-area enclosing rectangle
  std::optional<ApexModel> apex_model;

  // apex_model is written as null when there is none.
  nlohmann::ordered_json to_json() const;
};

// `poly` must be one Polygon with finite coordinates (GeometryError otherwise); so must the
// numbers of the candidates and of `data`.
RegionClassification classify_region(const Polygon& poly, const std::vector<OutlineCandidate>& candidates,
                                      const DiscoveryData& data, double fit_tolerance = 0.0);

// The centre and radius of the largest circle inside all edge lines of a convex outline without
// holes, when every edge line touches it within max(1e-7 max(1, radius), 2 fit_tolerance).
std::optional<ApexModel> common_boundary_apex(const Polygon& poly, double fit_tolerance = 0.0);

// Length of the longest run after merging intervals that overlap or lie at most 1e-7 apart;
// 0.0 for none.
double longest_supported_interval(const std::vector<std::array<double, 2>>& intervals);

// Longer over shorter side of the least-area rectangle enclosing `poly` in any orientation
// (rotating calipers over the convex hull). Infinity for a hull without area; GeometryError for
// a coordinate that is not finite.
double elongation(const Polygon& poly);

}  // namespace wexbay
