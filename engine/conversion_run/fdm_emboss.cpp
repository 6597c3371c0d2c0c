/*
 * Rewrites the finished roofs in place, in up to two optional passes that share the run state. The
 * wall pass hands the roofs to the wall builder, and the emboss pass then takes the roofs as that
 * left them, so the walls are carved too. Emboss also needs the kept rims already in the finish
 * state, since a rim decides both what is left out of a carving and what stays as the roof.
 */
#include "engine/conversion_run/fdm_emboss.hpp"

#include <algorithm>

#include "engine/roof_build/fdm_walls.hpp"
#include "engine/roof_build/slits.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {

namespace {

void walls(RunState& s, FinishState& f) {
  f.outlines.clear();
  // Outlines stay index for index with the polygons, so a feature without a foot still gets an
  // entry.
  for (std::size_t i = 0; i < s.polygons().size(); ++i) {
    const auto foot = s.feet.find(i);
    f.outlines.push_back(foot != s.feet.end() ? foot->second : s.polygons()[i]);
  }
  roof_build::FdmWalls made =
      roof_build::fdm_walls(s.roofs, f.outlines, s.roofed, s.base_z(), s.step(), *s.options.fdm_layer_height,
                            s.options.fdm_line_width, s.tolerance(), s.x.backing, s.pedestal != 0.0);
  for (const auto& [index, rise] : made.report.raised)
    s.details.at(static_cast<std::size_t>(index)).set("fdm_raised_above_original", rise);
  nlohmann::ordered_json record = made.report.to_json();
  record.erase("raised");
  f.fdm_report = std::move(record);
  f.fdm_added = std::move(made.added);
}

void emboss(RunState& s, FinishState& f) {
  const double layer = s.options.fdm_layer_height.value_or(0.0);
  const double tallest = s.heights().empty() ? 0.0 : *std::max_element(s.heights().begin(), s.heights().end());
  // The added 1.0 keeps this height over the base even with no heights or layer. For base 2,
  // tallest 1, step 0.01 and no layer it is 2 + 10 x 2.01 = 22.1.
  f.above = s.base_z() + 10.0 * (tallest + s.step() + layer + 1.0);
  for (std::size_t i = 0; i < s.roofs.size(); ++i) {
    if (i >= s.roofed.size() || !s.roofed[i] || !s.roofs[i]) continue;
    Solid carve = *s.roofs[i];
    const auto rim = f.rims.find(i);
    if (rim != f.rims.end() && s.excluded[i]) {
      // Mitred joins keep the grown rim's corners square instead of rounding them.
      BufferOptions mitred;
      mitred.join_style = JoinStyle::Mitre;
      std::vector<Solid> prisms;
      // The grown region may fall into several parts, and each becomes its own prism. The prisms
      // start 100 steps under the base and end at `above`, so they overshoot the roof's foot
      // instead of meeting it in a shared plane.
      for (const Polygon& part : polygon_parts(s.excluded[i]->buffer(4.0 * s.selection_tolerance, mitred)))
        prisms.push_back(poly_solid(part, s.base_z() - 100.0 * s.step(), f.above));
      carve = carve.difference(Solid::batch_union(prisms));
    }
    // A roof from 2.0 to 3.5 over a floor at 2.0 becomes a carving from 0.5 to 2.0.
    f.carves[i] = roof_build::below_floor(carve, s.base_z());
    // The roof is replaced only after its copy has been carved; without a rim the feature has no
    // standing solid left.
    s.roofs[i] = rim != f.rims.end() ? std::optional<Solid>(rim->second) : std::nullopt;
  }
}

}  // namespace

void fdm_walls_and_emboss(RunState& s, FinishState& f) {
  // Clearing first means a run without these options leaves no report, added area or carvings from
  // before.
  f.fdm_report.reset();
  f.fdm_added.reset();
  f.carves.clear();
  if (s.options.fdm_layer_height) walls(s, f);
  if (s.options.emboss) emboss(s, f);
}

}  // namespace wexbay::conversion_run
