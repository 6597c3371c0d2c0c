#pragma once
// One flat run of a curved conversion: the features of an unrolled face (or ring band) stood on a
// slab, warped so their slopes survive rolling, converted by the flat conversion in a temporary
// folder, and what it built mapped back onto the curved face as solids to add, cut and take off.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "work/curved/surfaces.hpp"
#include "work/orientation/convert.hpp"

namespace wexbay::curved {

// (proxy model STL, output STL, options with normal (0, 0, 1), base_z 0 and the run's keys set)
// -> the flat report; it writes the output and the options' roofs_output file.
using FlatConvert = std::function<nlohmann::ordered_json(
    const std::filesystem::path&, const std::filesystem::path&, const orientation::OrientationOptions&)>;

// The orientation module's convert on the plane z = 0 facing up.
FlatConvert flat_convert();

// The model points of one run (none where absent).
struct PointRecord {
  std::optional<Points> include_points;
  std::optional<Points> inner_walls;
  std::optional<Vec3> floor_point;
};

// Solids on the curved face: "off" and "cut" come out of the source, "add" goes in.
struct Swaps {
  std::vector<Solid> add;
  std::vector<Solid> cut;
  std::vector<Solid> off;
};

struct RoofEntry {
  std::string operation;  // "join" or "cut"
  Solid roof;             // on the curved face
  std::optional<Vec3> top_point;
  std::optional<std::int64_t> component;
};

struct Correction {
  double factor = 1.0;
  double stretch_at_foot = 1.0;
  double stretch_at_top = 1.0;
  std::array<double, 2> heights{0.0, 0.0};
  double sag = 0.0;
  bool followed = false;
  // {"factor", "stretch_at_foot", "stretch_at_top", "heights", "sag", "followed"}
  nlohmann::ordered_json to_json() const;
};

struct FlatRun {
  std::vector<RoofEntry> roofs;
  Swaps swaps;
  std::string mode;  // "cut_inside" or "delete_faces"
  nlohmann::ordered_json report;
  Correction corrected;
};

inline constexpr const char* NOT_CHOSEN_TEXT =
    "The features chosen were not found on that face, so nothing was changed.";
inline constexpr const char* NOT_CLEAN_TEXT = "The curved face couldn't be unrolled cleanly, so nothing was changed.";

// The largest warp factor that keeps a developed cone face within 0.99 of a turn about the apex,
// never below 1; none for a face without angular spread.
std::optional<double> cone_limit(const Polygon& face);

// `raised`: the unrolled features on `face`; `ends`: one end outline or none per feature (none:
// no ends); `facets`: the face's model triangles, corners in threes. The options must not set
// the run's own keys (roofs_output, lost_check, include_points, inner_walls, floor_point): they
// are replaced. Problem NOT_CHOSEN_TEXT when include points hit no feature, NOT_CLEAN_TEXT when
// the proxy model or what came back is no valid solid; the flat conversion's errors pass, inner
// face doubts with a "point" added on the model. The run's folder inside `tmp` is removed on
// every exit.
FlatRun run_flat(const FlatMap& surface, const Polygon& face, std::vector<Solid> raised, double top, double depth,
                 double lift, double step, const orientation::OrientationOptions& options, const PointRecord& points,
                 const std::filesystem::path& tmp, bool correct = true,
                 std::optional<std::vector<std::optional<Polygon>>> ends = std::nullopt,
                 const Points* facets = nullptr, const FlatConvert& convert = flat_convert());

// A private folder made inside `parent` and removed with its content when the owner goes.
class TempFolder {
public:
  explicit TempFolder(const std::filesystem::path& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace wexbay::curved
