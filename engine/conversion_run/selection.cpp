/*
 * Decides which part of each feature is converted, by gathering exclusions in one list that the
 * steps share. A plan fills the list when the selection was narrowed, features off the face and
 * overhanging ones are then added whole, and the flags and remaining parts are derived from it at
 * the end. That last step must come after every exclusion, because it does not look at the list
 * again. An empty slot means that the whole feature is converted, and the list needs one slot per
 * feature even when no plan is made.
 */
#include "engine/conversion_run/selection.hpp"

#include <algorithm>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/doubts.hpp"
#include "engine/footprint/face_outline.hpp"
#include "engine/footprint/supported_floor.hpp"

namespace wexbay::conversion_run {

namespace {

// Share of a feature's area below which what is left of it counts as nothing.
constexpr double EMPTY_SHARE = 1e-9;
// Share of a feature's area it must have over an unsupported piece to stand on it.
constexpr double STANDING_SHARE = 1e-6;

// The area of p outside e.
double area_outside(const Polygon& p, const Polygon& e) { return p.difference(e).area(); }

}  // namespace

// The doubts are checked before the state is touched, so a throw leaves the earlier selection in
// place. The excluded list is copied before the plan is moved, and later steps extend that copy
// while the stored plan keeps its own.
void apply_plan(RunState& state, feature_selection::SelectionPlan plan) {
  if (state.options.stop_on_doubts && !plan.doubts.empty()) throw feature_selection::InnerFaceDoubts(plan.doubts);
  state.excluded = plan.excluded;
  state.selection = std::move(plan);
}

void keep_overhanging(RunState& state) {
  state.overhanging.clear();
  state.overhang_pieces.clear();
  // The lists are cleared before this return, so fixed-height mode never sees results of an
  // earlier call.
  if (state.options.fixed_height) return;
  const double tolerance = state.tolerance();
  // At a tolerance of 1e-6 this is 0.001, so the second query lies 0.002 above the floor; a
  // tolerance of 0.001 gives 0.02.
  const double m = std::max(10.0 * tolerance, 0.001);
  const std::optional<Polygon> support = footprint::supported_floor(state.source, state.base_z(), tolerance);
  const std::optional<Polygon> pieces = footprint::supported_floor(state.source, state.base_z() + 2.0 * m, tolerance);
  if (!support || !pieces) return;

  const Polygon held = support->buffer(state.selection_tolerance);
  const std::vector<Polygon> members = pieces->is_multipart() ? pieces->geoms() : std::vector<Polygon>{*pieces};
  const std::vector<Polygon>& polygons = state.polygons();
  for (const Polygon& piece : members) {
    const double piece_area = piece.area();
    // A piece counts as overhanging when more than 1% of it, and at least more than 0.01, lies
    // outside the held floor: a piece of 100 needs over 1, a piece of 0.5 needs over 0.01.
    if (piece.difference(held).area() <= std::max(0.01 * piece_area, 0.01)) continue;
    state.overhang_pieces.push_back(piece);
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      const Polygon& p = polygons[i];
      const double area = p.area();
      if (std::find(state.overhanging.begin(), state.overhanging.end(), i) != state.overhanging.end()) continue;
      if (p.intersection(piece).area() <= STANDING_SHARE * area) continue;
      // A feature that is already excluded whole is not listed as overhanging, which also keeps it
      // from choosing the error message in settle_roofed.
      if (state.excluded[i] && area_outside(p, *state.excluded[i]) <= EMPTY_SHARE * area) continue;
      state.overhanging.push_back(i);
      // The whole outline replaces any partial exclusion, even if only a part of the feature
      // stands over the piece.
      state.excluded[i] = p;
    }
  }
  if (!state.overhang_pieces.empty()) state.options.preserve_unselected = true;
}

void settle_roofed(RunState& state) {
  const std::vector<Polygon>& polygons = state.polygons();
  state.roofed.assign(polygons.size(), false);
  state.roofed_parts.clear();
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const std::optional<Polygon>& e = state.excluded[i];
    // The share absorbs rounding in the difference: a feature of area 100 needs more than 1e-7
    // left over to be converted.
    state.roofed[i] = !e || area_outside(polygons[i], *e) > EMPTY_SHARE * polygons[i].area();
  }
  if (std::none_of(state.roofed.begin(), state.roofed.end(), [](bool b) { return b; })) {
    if (!state.overhanging.empty())
      throw UserError("conversion_run",
                      "Every selected feature hangs past the edge of the face it stands on, and those are left as "
                      "they are, so nothing was changed");
    throw UserError("conversion_run",
                    "None of the selected features can be converted on this face; select raised features, or pick "
                    "the floor around them");
  }
  // The parts are packed: with flags true, false, true, part 1 belongs to feature 2, so a feature
  // index must not be used here.
  for (std::size_t i = 0; i < polygons.size(); ++i)
    if (state.roofed[i])
      state.roofed_parts.push_back(state.excluded[i] ? polygons[i].difference(*state.excluded[i]) : polygons[i]);
}

void select_features(RunState& state) {
  const ConvertOptions& o = state.options;
  state.selection.reset();
  if (o.exclude_border || o.include_points || !state.locked.empty()) {
    feature_selection::PlanOptions options;
    options.exclude_border = o.exclude_border;
    options.include_points = o.include_points;
    options.locked = state.locked;
    options.attached = o.include_attached;
    options.inner_walls = o.inner_walls;
    apply_plan(state, feature_selection::plan(state.polygons(), state.x.footprint, state.x.backing,
                                              state.selection_tolerance, options));
  }
  state.face.reset();
  state.face_feet.reset();
  state.off_face.clear();
  // This is read before keep_overhanging may turn the option on, so face_feet can still be waiting
  // in a run that ends with preserve_unselected set.
  if (!o.preserve_unselected) {
    state.face_feet = footprint::face_feet(state.source, state.x, state.polygons(), state.selection_tolerance);
    // The outline buffers every feature by its height, which on an outline of many thousand
    // corners costs far more than the rest of the selection: made now only when features off the
    // face are to be excluded, else after the limits (a feature too detailed is refused first).
    if (state.face_feet && !state.face_feet->off.empty()) {
      // This call fills off_face, which the loop below reads, and uses up face_feet, so the
      // outline is not made a second time after the limits.
      outline_face(state);
      for (const std::int64_t i : state.off_face) state.excluded[static_cast<std::size_t>(i)] = state.polygons()[i];
    }
  }
  keep_overhanging(state);
  settle_roofed(state);
}

void outline_face(RunState& state) {
  if (!state.face_feet) return;
  // The feet are taken out and cleared before the work starts, so a repeated call returns at once.
  const footprint::FaceFeet feet = std::move(*state.face_feet);
  state.face_feet.reset();
  auto [face, off] = footprint::face_outline(state.source, state.x, state.polygons(), feet, state.selection_tolerance,
                                             [&state](const Mesh& source) {
                                               try {
                                                 // The cached solid is shared with later steps. Only
                                                 // a geometry error falls back to whole_solid, whose
                                                 // result is not cached; other errors pass on.
                                                 return state.source_solid();
                                               } catch (const GeometryError&) {
                                                 return footprint::whole_solid(source);
                                               }
                                             });
  state.face = std::move(face);
  state.off_face = std::move(off);
}

}  // namespace wexbay::conversion_run
