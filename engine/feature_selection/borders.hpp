#pragma once
// Borders: the module's settings, the polygon parts of any geometry, the closed envelope of all
// features with its outer edge, and the border report that says which features are borders.
// Everything lies in the plane of the picked face, in millimetres.
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/numerics.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

// Seek a border's inner face: true unless TOLVANE_BORDER_OUTSIDE holds exactly "0". Read once,
// when the program starts.
extern const bool BORDER_OUTSIDE;
// Share of the hull perimeter of the borders' envelope: mouths up to it are bridged, rays
// farther apart are not joined.
inline constexpr double BRIDGE = 0.15;
// Share of the hull perimeter above which a bridged mouth (or a moved rim piece) is a doubt.
inline constexpr double DOUBT_BREAK = 0.04;
// Share of a ring's length above which a run of cut-back rays is a "joined" doubt.
inline constexpr double DOUBT_CLIP = 0.03;
// Most turning a clicked wall run may gather within its window (45 degrees).
inline constexpr double WALL_TURN = PI / 4.0;
// Good rays on each side of a cut-back run that fill it in.
inline constexpr int ACROSS_RAYS = 5;
// Sharpest bend a side of the outer edge may have (30 degrees).
inline constexpr double CORNER = PI / 6.0;

// The value BORDER_OUTSIDE takes for an environment value (null: the variable is missing).
bool border_outside_setting(const char* value);

// One row of the border report. The selection plan may mark a row as outside the inner face,
// which adds "outside_inner_face" after the other keys.
struct BorderRow {
  int component = 0;
  double shared_edge_length = 0.0;
  double enclosed_fraction = 0.0;
  bool border = false;
  std::optional<bool> outside_inner_face;

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const BorderRow&, const BorderRow&) = default;
};

// The polygon parts of a geometry; an empty geometry has none.
std::vector<Polygon> parts(const Polygon& geometry);

struct Envelope {
  Polygon edge;    // the outer boundary of `filled`, line geometry
  Polygon filled;  // the closed, hole-free envelope of all features
};

// Closes gaps narrower than about 8 * tolerance between features (mitred, so square corners stay
// square), drops holes, and gives the result with its outer edge. Both are empty without features.
Envelope envelope_edge(const std::vector<Polygon>& polygons, double tolerance);

// One row per feature, in feature order. `backing` is accepted and not consulted.
std::vector<BorderRow> border_report(const std::vector<Polygon>& polygons, const Polygon& backing,
                                     double tolerance);

namespace detail {
// border_report on the envelope_edge of `polygons` already made. The rim strips it measures on
// the way (of a lone feature) go to `strips`, by feature index, when given.
std::vector<BorderRow> border_report_on(const std::vector<Polygon>& polygons, const Envelope& envelope,
                                        double tolerance, std::map<int, Polygon>* strips = nullptr);
}  // namespace detail

}  // namespace wexbay::feature_selection
