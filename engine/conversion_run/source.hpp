#pragma once
// Loading the source, the feature extraction and the working values set up from it, the
// selection tolerance, and the features an earlier conversion already converted.
#include "engine/conversion_run/run_state.hpp"
#include <optional>
#include <string>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conversion_run {

// The larger of 2 x tolerance and 8 x the largest 32-bit float spacing among the smallest and
// largest x and y of the source: plan coordinates cannot be trusted more finely than that.
double selection_tolerance(const Mesh& source, double tolerance);

// Refuses, before anything is built, an empty model, a closed model that is inside out, and a
// floor height outside the model's height range (UserError).
void check_source_mesh(const Mesh& source, std::optional<double> base_z);

// When the model looks as if it lay on its side, a sentence saying so, for a refusal to end
// with: the faces that stand upright facing one way hold at least twice the area of all faces
// that look up. None otherwise.
std::optional<std::string> lying_on_its_side(const Mesh& source);

// Loads state.source_path (processed on load) and reads it; see read_mesh.
void read_source(RunState& state);

// Extracts the features of `source` with the options' base_z, outline and hole_contact, and sets
// up the working values: pedestal, excluded (all none), selection (none), selection tolerance
// and the locked features. With preserve_unselected the source must be closed, after giving
// surfaces that only touch along edges separate vertices (UserError otherwise). A model whose
// faces that look up all lie at one height is refused as having nothing raised.
void read_mesh(RunState& state, Mesh source);

}  // namespace wexbay::conversion_run
