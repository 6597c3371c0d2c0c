/*
 * Sections the mesh slightly below a height and returns the region if it has positive area. The
 * argument checks stand outside the try, so what they throw reaches the caller, while sectioning
 * failures give an empty result.
 */
#include "engine/footprint/supported_floor.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/conformity/outline.hpp"
#include "engine/footprint/detail.hpp"

namespace wexbay::footprint {

std::optional<Polygon> supported_floor(const Mesh& source, double base_z, double tolerance) {
  detail::check_mesh(source);
  detail::check_finite(base_z, "floor height");
  detail::check_finite(tolerance, "tolerance");
  const double depth = std::max(10.0 * tolerance, 0.001);
  const double hair = std::max(10.0 * tolerance, 1e-6);
  std::optional<Polygon> region;
  try {
    region = conformity::outline(source, base_z - depth, hair);
  } catch (const std::runtime_error&) {
    // A model that cannot be sectioned skips the overhang test instead of failing the run.
    return std::nullopt;
  } catch (const std::logic_error&) {
    return std::nullopt;
  }
  // The negated comparison also rejects a NaN area.
  if (!region || region->is_empty() || !(region->area() > 0.0)) return std::nullopt;
  return region;
}

}  // namespace wexbay::footprint
