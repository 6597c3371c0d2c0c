/*
 * Turns a triangle mesh into the starting state of a conversion run, or refuses it with a sentence
 * for the user. The mesh is stored and checked first, then its features are extracted, and the
 * per-feature values are sized from the result. Only when unselected features are to be preserved
 * does it go on to separate touching bodies, insist on a closed mesh and look for features
 * converted earlier. The test for a model lying on its side works on a mesh alone and changes no
 * state.
 */
#include "engine/conversion_run/source.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"
#include "engine/base/numerics.hpp"
#include "engine/feature_selection/converted_features.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::conversion_run {

// Far from the origin the float spacing decides: with x up to 100010 it is 2^-7, so the result is
// 8 x 0.0078125 = 0.0625 even for a tolerance of 1.7e-5. Near the origin 2 x tolerance wins, as it
// does for a mesh without vertices. Heights play no part.
double selection_tolerance(const Mesh& source, double tolerance) {
  double spacing = 0.0;
  if (!source.vertices.empty()) {
    const auto [lo, hi] = mesh_bounds(source);
    for (const double v : {lo[0], hi[0], lo[1], hi[1]}) spacing = std::max(spacing, std::abs(float32_spacing(v)));
  }
  return std::max(2.0 * tolerance, 8.0 * spacing);
}

namespace {

// Every edge used by exactly two or exactly four faces: bodies that only touch along edges.
bool closed_but_touching(const Mesh& mesh) {
  std::map<Edge, int> uses;
  for (const Edge& e : mesh_edges_sorted(mesh.faces)) ++uses[e];
  // An edge used once or three times fails the test: it is a real gap or a fault that separating
  // bodies would not close.
  return std::all_of(uses.begin(), uses.end(), [](const auto& u) { return u.second == 2 || u.second == 4; });
}

// Compared with the text of the extraction's error in `read_mesh`, so it has to match that message
// character for character.
const char* const NO_FLOOR = "Cannot infer backing surface; specify --base-z";

// The limit allows a tilt of about 0.08 degrees from straight up.
bool has_upward_face(const Mesh& mesh) {
  for (const Vec3& n : face_normals(mesh))
    if (n[2] > 0.999999) return true;
  return false;
}

}  // namespace

void check_source_mesh(const Mesh& source, std::optional<double> base_z) {
  if (source.faces.empty())
    throw UserError("conversion_run", "The model is empty: its file holds no triangles, so there is nothing to convert.");
  // The sign of the volume tells inside from outside only for a closed mesh with consistent
  // winding, so an open mesh passes this check.
  if (is_watertight(source) && is_winding_consistent(source) && signed_volume(source) < 0.0)
    throw UserError("conversion_run",
                    "The model is inside out: its faces point into the solid, so the face you picked looks down. "
                    "Flip its normals (most slicers and mesh editors can) and try again.");
  if (!base_z) return;
  const auto [lo, hi] = mesh_bounds(source);
  // A floor typed in, or rounded, at the very bottom or top still counts as on the model.
  const double slack = 4.0 * std::abs(float32_spacing(std::max(std::abs(lo[2]), std::abs(hi[2]))));
  // Written as a negated range so that a NaN floor is refused too. For a model from 0 to 3 the
  // slack is about 1e-6, so 3 is accepted and 3.5 is not.
  if (!(*base_z >= lo[2] - slack && *base_z <= hi[2] + slack))
    throw UserError("conversion_run", "The floor height " + general_format(*base_z, 4) +
                                          " lies outside the model, which reaches from " + general_format(lo[2], 4) +
                                          " to " + general_format(hi[2], 4) +
                                          " in height; give the height of the face the features stand on.");
}

std::optional<std::string> lying_on_its_side(const Mesh& source) {
  // Within a degree of looking up, or of standing upright; upright faces are grouped by the way
  // they face, in half-degree steps, a group taking in its neighbours so that one plane is never
  // split between two.
  const double up_limit = std::cos(M_PI / 180.0), upright_limit = std::sin(M_PI / 180.0);
  // Half a degree a step; a group of three neighbouring steps spans 1.5 degrees.
  constexpr int STEPS = 720;
  const std::vector<Vec3> normals = face_normals(source);
  const std::vector<double> areas = face_areas(source);
  double up = 0.0;
  std::vector<double> facing(STEPS, 0.0);
  for (std::size_t i = 0; i < normals.size(); ++i) {
    const Vec3& n = normals[i];
    // One NaN or infinite value would spoil the whole sum, so such faces are left out.
    if (!std::isfinite(areas[i]) || !std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
    if (n[2] > up_limit) {
      up += areas[i];
    } else if (std::abs(n[2]) < upright_limit && (n[0] != 0.0 || n[1] != 0.0)) {
      const double turn = std::atan2(n[1], n[0]) / (2.0 * M_PI) * STEPS;
      // `%` keeps the sign in C++, hence the added STEPS and the second `%`. A face looking along
      // -y has a turn of -180 and lands in step 540.
      facing[static_cast<std::size_t>(std::lround(turn) % STEPS + STEPS) % STEPS] += areas[i];
    }
  }
  double upright = 0.0;
  for (int k = 0; k < STEPS; ++k)
    upright = std::max(upright, facing[(k + STEPS - 1) % STEPS] + facing[k] + facing[(k + 1) % STEPS]);
  // The first test keeps a mesh with no area of either kind from passing as 0 >= 0. A plate on its
  // edge with 400 upright against 45 up passes, since 400 >= 90; a cube with 100 of each does not.
  if (!(upright > 0.0 && upright >= 2.0 * up)) return std::nullopt;
  // Whole square millimetres, unless that would leave too few digits.
  const auto area = [](double a) { return a >= 100.0 ? std::to_string(std::lround(a)) : general_format(a, 3); };
  return "The model seems to lie on its side: its largest flat faces stand upright (" + area(upright) +
         " square mm facing one way, against " + area(up) +
         " square mm of faces that look up), so the features may not stand on the face that looks up; turn the "
         "model so that they do, or pick the face they stand on.";
}

void read_source(RunState& state) { read_mesh(state, load_stl(state.source_path, true)); }

// The state is filled in as the checks go on, so after a refusal it already holds the new source
// but not the values set later.
void read_mesh(RunState& state, Mesh source) {
  const ConvertOptions& o = state.options;
  state.source = std::move(source);
  state.forget_source_solid();
  check_source_mesh(state.source, o.base_z);
  // Only one extraction failure is reworded: no floor was given, the message is the one about the
  // backing surface, and some face does look up. Any other error goes on unchanged.
  try {
    state.x = footprint::extract(state.source, o.base_z, o.outline, o.hole_contact);
  } catch (const GeometryError& e) {
    // Faces that look up, all at one height: nothing stands above a floor.
    if (!o.base_z && std::string(e.what()) == NO_FLOOR && has_upward_face(state.source))
      throw UserError("conversion_run",
                      "Nothing is raised above the floor of this model: every face that looks straight up lies at one "
                      "height, so there is no raised flat top to convert.");
    throw;
  }
  state.requested_pedestal = o.pedestal;
  state.pedestal = o.pedestal;
  // One empty slot for each extracted feature, so this has to follow the extraction.
  state.excluded.assign(state.polygons().size(), std::nullopt);
  state.selection.reset();
  state.selection_tolerance = selection_tolerance(state.source, state.tolerance());
  state.locked.clear();
  // Without preserving, the work ends here: an open source is accepted and `locked` stays empty.
  if (!o.preserve_unselected) return;

  // Where two closed bodies meet along an edge, four faces use it and the mesh does not count as
  // watertight. Separate vertices give each body its own edge with two faces.
  if (!is_watertight(state.source) && closed_but_touching(state.source)) {
    auto [vertices, faces] = footprint::split_touching(state.source.vertices, state.source.faces);
    state.source = make_mesh(std::move(vertices), std::move(faces), false);
    state.forget_source_solid();
  }
  // Tested again because the source may just have been replaced; a mesh with real gaps skipped the
  // split and is refused here.
  if (!is_watertight(state.source))
    throw UserError("conversion_run",
                    "Chamfering more of an object that was chamfered before needs a closed (watertight) model, and "
                    "this one has open edges. Repair it, or undo the earlier chamfer first");
  // Runs on the separated mesh, while the indexes it returns refer to the polygons extracted
  // before the split.
  for (const std::int64_t k :
       feature_selection::converted_features(state.source, state.polygons(), state.base_z(), state.selection_tolerance))
    state.locked.push_back(static_cast<int>(k));
}

}  // namespace wexbay::conversion_run
