#pragma once
// The model kept outside the region the conversion works in, and the assembly of the result.
#include <functional>
#include <optional>
#include <string>

#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

inline constexpr const char* FACE_NOT_KEPT_NOTE = "The model outside the face could not be kept exactly (";
inline constexpr const char* BORDER_NOT_SOLID_NOTE =
    "The border outside its inner edge couldn't be kept exactly as it was (the model isn't a closed solid: ";
inline constexpr const char* BORDER_NOT_SOLID_TAIL =
    "), so it was rebuilt from its flat tops: anything on it that isn't flat (slopes, fillets, drafts) is "
    "flattened.";

// The joining margin around the converted area: 20 selection tolerances, or 256 float32 steps
// at the source's largest coordinate when that is more.
double joining_reach(const Mesh& source, double selection_tolerance);

// The solid tolerance the assembled result is given.
double solid_tolerance(double tolerance);

// The region whose model above the floor is replaced: `reached` without a reach-wide margin
// around `kept`, except where the converted parts come that close to it.
Polygon taken_region(const Polygon& reached, const Polygon& kept, const std::vector<Polygon>& roofed_parts,
                     double reach);

// Makes `lo`, `hi`, `reach`, `taken`, `above_column`, `grown` and `outside` when the work is
// bounded by `interior` (and the border note did not pass it over), with their report keys.
// `whole` makes the source one solid; a GeometryError there or in the cut leaves the model
// outside unkept with a note.
void keep_outside(const RunState& s, FinishState& f,
                  const std::function<Solid(const Mesh&)>& whole);
void keep_outside(const RunState& s, FinishState& f);

// How far inside the base's walls clear_of_base_walls cuts, in reaches: clear of the one-reach
// band the strayed side lies in.
inline constexpr double CUT_BACK_REACHES = 2.0;

// Feature solids whose side strays across a wall of the base, in and out within `reach` of it,
// cut back to CUT_BACK_REACHES reaches inside the walls. Such a roof (a feature at the model's
// edge, roofed from an outline tessellated otherwise than the wall, as a coin's rim) crosses the
// wall at shallow angles, in slivers a few float32 steps wide that fold when the result is
// rounded to 32-bit floats. A roof wholly inside the walls, however close to them, or on them
// exactly is left whole, as is one standing out beyond the walls by more than `reach` (it
// overhangs on purpose).
std::vector<Solid> clear_of_base_walls(const std::vector<Solid>& roofs, const Solid& base, double base_z,
                                       double reach);

// `added` cut at `bottom` when it reaches below: the feet of roofs, pedestals and walls reach
// below the floor to join the base, and under a thin plate they would hang out of its bottom.
Solid within_source_height(const Solid& added, const std::optional<double>& bottom);

// The base (or the model kept outside) less the carvings, joined with the feature solids cut at
// the source's bottom.
Solid assemble(const FinishState& f, const Solid& base);

// `result`, `om` and `original_mesh`, and the debug dump when `dump_path` is not empty.
void assemble_result(FinishState& f, const std::string& dump_path);

// The debug dump's path from ROOF_DEBUG_DUMP (empty when unset or empty), ".npz" appended when
// missing.
std::string debug_dump_path();

}  // namespace wexbay::conversion_run
