#pragma once
// The analytic envelope of one feature: the union of the 45-degree ridge solids of its line and
// circle strokes, mitred corners joined, wider strokes that run into the outer tip of a mitred
// corner of narrower strokes cut under that corner's outer roof planes, and the tiny pinholes of
// the union's shadow plugged. Canonical frame: width units, solids standing on BASE.
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// One capped secondary stroke: its end that ran into a corner was moved onto the foot of the
// corner's tip and its roof continues the corner's outer roof planes.
struct SecondaryCapRecord {
  int primitive = 0;                // index of the capped stroke in the records
  std::string endpoint;             // "start" or "end"
  std::array<int, 2> parent_pair{};  // the corner's strokes, lower index first
  double height = 0.0;              // half the corner's width: its ridge height above BASE
  double original_height = 0.0;     // half the capped stroke's own width
  std::string treatment = "continue_parent_outer_roof_planes";
  Point2 tip{};                     // the moved end, not the mitre's tip point

  nlohmann::ordered_json to_json() const;
};

struct EnvelopeResult {
  Solid solid;                          // strokes, cut strokes, rings and pinhole plugs
  std::vector<Solid> rings;             // one per circle record, in record order
  std::vector<SecondaryCapRecord> caps;  // in order of the capped strokes
};

// The cap decisions on a working copy of the records: each secondary stroke (a line without
// mitres) that runs from inside a mitred corner of narrower strokes to within reach of its tip
// gets its nearer qualifying end moved onto the tip's foot on its axis, in `work`. Gives the cap
// records in stroke order. IndexError for a mitre partner that names no record.
std::vector<SecondaryCapRecord> plan_secondary_caps(std::vector<PrimitiveRecord>& work, const Polygon& poly);

// Builds the envelope of `records` over the outline `poly`. The records are read from a private
// copy; the caller's list is never changed. A corner whose mitre partner does not name it back
// offers no cap. Errors of the stroke solids, booleans and shadow pass through unchanged.
EnvelopeResult envelope(const std::vector<PrimitiveRecord>& records, const Polygon& poly);

}  // namespace wexbay
