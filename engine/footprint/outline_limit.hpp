#pragma once
// The limit on outline points of one feature, and the simplification that brings a detailed
// outline under it by an amount too small to see or print.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/footprint/extraction.hpp"

namespace wexbay::footprint {

// The most outline points one feature may have (exactly this many is within the limit).
inline constexpr std::int64_t MAX_OUTLINE_POINTS = 10000;
// Simplification tolerances in mm, tried smallest first; the last one is quoted in the refusal.
inline constexpr std::array<double, 5> OUTLINE_SIMPLIFY = {0.001, 0.002, 0.005, 0.01, 0.02};

// One entry of the simplification table.
struct SimplifiedOutline {
  Polygon polygon;
  double tolerance = 0.0;
  std::int64_t points_before = 0;
  std::int64_t points_after = 0;
};
// Feature index to its simplified outline, ascending by index.
using SimplificationTable = std::map<std::size_t, SimplifiedOutline>;

// Per-feature flags of the features a caller will rebuild; none considers every feature.
using FeatureFlags = std::optional<std::vector<bool>>;

// Stored coordinates of every ring, closing points included (a square counts 5).
std::int64_t outline_points(const Polygon& p);

// (poly itself, 0.0) within the limit; otherwise the first tolerance whose simplified outline,
// pulled in by that tolerance, is one valid polygon with as many holes and at most
// MAX_OUTLINE_POINTS points; nothing when no tolerance gives one.
std::optional<std::pair<Polygon, double>> simplified_outline(const Polygon& poly);

// An entry for every considered feature over the limit that can be brought under it.
SimplificationTable outlines_simplified(const FeatureExtraction& x, const FeatureFlags& roofed = std::nullopt);

// The sentence telling the user of the simplification; nothing for an empty table.
std::optional<std::string> simplification_note(const SimplificationTable& simplified);

// The refusal text when a considered feature is over the limit and cannot be simplified under
// it (or surrounds recesses); nothing when the request may go on.
std::optional<std::string> too_detailed(const FeatureExtraction& x, const FeatureFlags& roofed = std::nullopt);

// too_detailed and outlines_simplified of one extraction and flags, each over-limit outline
// simplified at most once between them (a run asks for the refusal, then for the table). The
// extraction must outlive it.
class OutlineLimits {
public:
  explicit OutlineLimits(const FeatureExtraction& x, FeatureFlags roofed = std::nullopt);
  std::optional<std::string> too_detailed();
  SimplificationTable simplified();

private:
  const std::optional<std::pair<Polygon, double>>& simplified_of(std::size_t index);

  const FeatureExtraction& x_;
  FeatureFlags roofed_;
  std::map<std::size_t, std::optional<std::pair<Polygon, double>>> found_;
};

}  // namespace wexbay::footprint
