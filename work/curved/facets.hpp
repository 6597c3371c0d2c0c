#pragma once
// A mesh's flat facets against the fitted surface: which faces lie on it, how far the facets near
// the features sag from it, and a floor that settles rebuilt vertices onto the facets.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// Ascending indices of the faces whose corners all lie within `tolerance` of the surface
// (inclusive) and whose normal turns strictly less than FLAT_DEGREES from the up direction there,
// together with every face of `faces`. IndexError for an index outside the mesh; GeometryError
// for a tolerance that is not finite.
std::vector<std::int64_t> on_surface(const FlatMap& surf, const Mesh& mesh, const std::vector<std::int64_t>& faces,
                                     double tolerance);

// Barycentric samples of every triangle (corners in threes): n = ceil(longest edge / spacing)
// divisions, 1 to 32, give (n + 1)(n + 2) / 2 points. Grouped by division count ascending, then
// in input order; nothing merged. A spacing of 0 or below counts as 1e-6.
Points facet_points(const Points& triangles, double spacing);

// The triangles (corners in threes, input order) that reach the window `bounds` (x0, y0, x1, y1)
// grown by `margin` in the unrolled plane and are narrower in x than the grown window's larger
// side, which drops a cylinder triangle torn by the seam.
Points near_facets(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double margin);

// The largest height off the surface of the samples of the triangles near the window; 0.0 for none.
double facet_sag(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double spacing,
                 double margin = 2.0);

// The faceted floor under a window of the unrolled plane, as a height field over flat (x, y).
class FacetFloor {
public:
  double sag = 0.0;   // largest absolute height of the samples
  double band = 0.0;  // vertices within this height of the floor follow the facets fully
  double span = 0.0;  // height at which the following has faded out: at least band + 4 sag
  // The facets' height at each flat (x, y), linear over the samples, 0.0 outside their hull;
  // empty when the samples are fewer than three or all on one line.
  std::function<std::vector<double>(const FlatXY&)> height;

  FacetFloor(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double spacing, double span,
             double band = 10 * CHORD, double margin = 2.0);

  // Flat vertices moved in height by w times the facet height at their place, w = 1 within
  // `band`, falling to 0 at `span`. Without a height field the argument comes back as it is.
  // With span equal to band there is no ramp: vertices beyond the band stay.
  Flat settle(Flat v) const;
};

// 2 max(fit error, sag) + 12 CHORD from a curved block's "fit_error" and "facets" "sag" (absent or
// null entries count as 0). GeometryError for a value that is not a finite number.
double floor_tolerance(const nlohmann::ordered_json& curved_report);

}  // namespace wexbay::curved
