#pragma once
// The curved conversion: the features on a picked cylinder or cone face (and the rings of features
// that run all the way round it) chamfered through flat runs, rolled back, combined with the source
// by exact booleans, saved until the result reads back closed, and written with its report and,
// on request, a roofs file.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "work/curved/fitting.hpp"
#include "work/curved/face_runs.hpp"
#include "work/curved/flat_run.hpp"
#include "work/orientation/convert.hpp"

namespace wexbay::curved {

inline constexpr const char* FDM_TEXT =
    "Ensure FDM extrude isn't available on a curved face: the layers it allows for are flat. Turn it off to "
    "chamfer this face.";
inline constexpr const char* HOLES_TEXT = "The model has holes in its surface; a curved face needs a closed solid.";
inline constexpr const char* ALL_OVERHANG_TEXT =
    "Every feature on that face overhangs its edge, and those are left as they are, so nothing was changed.";
inline constexpr const char* ALL_RINGS_TEXT =
    "Every feature on that face runs all the way round, and with the border excluded those are kept as the "
    "border, so nothing was changed.";

// `options` carry the flat conversion's settings and this call's roofs_output, include_points,
// floor_point, inner_walls and preserve_unselected (the last without effect here). Returns the
// report written beside the output. Problem for what a curved face cannot take; UserError
// "Output must not overwrite the source"; GeometryError (NOT_CLOSED_TEXT) when no save reads back
// closed. Nothing is written before the result has read back closed; the temporary folder is gone
// on every exit.
nlohmann::ordered_json convert(const std::filesystem::path& source_path, const std::filesystem::path& output,
                               const SurfaceRequest& surface, std::optional<Vec3> normal = std::nullopt,
                               const orientation::OrientationOptions& options = {},
                               const FlatConvert& flat = flat_convert());

// The overhang note line, without its line end.
std::string overhang_note(long count);

// The source with "off" and "cut" taken out and "add" united, each list in one batch union and an
// empty list skipped; then simplified within 4 float32 steps at its largest coordinate (at least
// 1e-06).
Solid combined(const Solid& source, const Swaps& swaps);

// A result of several bodies without those of volume at most 1e-06 x max(|source_volume|, 1).
// GeometryError ("curved: ...") when no body is left.
Solid without_strays(const Solid& result, double source_volume);

}  // namespace wexbay::curved
