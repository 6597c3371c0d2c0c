/*
 * Turns the primitives listed in the whole-sample report back into PrimitiveRecord objects.
 * read_component_primitives finds the component's entry and passes each element to
 * primitive_from_json, which uses small checked accessors for the fields. Wrong content surfaces
 * as a UserError, whether an accessor notices it or the JSON library throws while converting a
 * value.
 */
#include "tools/diagnostics/record_reader.hpp"

#include <fstream>
#include <sstream>

#include "engine/base/errors.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.record_reader";

using Json = nlohmann::ordered_json;

// Returns a reference into j, so the parsed document must outlive its use.
const Json& field(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key))
    throw UserError(MODULE, std::string("A primitive record in the report has no \"") + key + "\" field.");
  return j.at(key);
}

double number(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_number()) throw UserError(MODULE, std::string("The field \"") + key + "\" of a primitive record is not a number.");
  return v.get<double>();
}

// Accepts exactly two numbers; a point with a third coordinate is refused.
Point2 point(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
    throw UserError(MODULE, std::string("The field \"") + key + "\" of a primitive record is not a point.");
  return {v[0].get<double>(), v[1].get<double>()};
}

JoinRecord join_from_json(const Json& j) {
  JoinRecord r;
  std::vector<int> parents;
  for (const Json& p : field(j, "parent_primitives")) {
    // A parent written as 2.0 is refused as well, since JSON parses it as a floating-point value.
    if (!p.is_number_integer()) throw UserError(MODULE, "A join of a primitive record names a parent that is no index.");
    parents.push_back(p.get<int>());
  }
  r.parent_primitives = std::move(parents);
  // A join that names a type carries no measured gap: the gap and strictly_larger fields are
  // neither required nor read, and keep their defaults.
  if (j.contains("type")) {
    r.type = field(j, "type").get<std::string>();
    return r;
  }
  r.full_cross_section_gap_mm = number(j, "full_cross_section_gap_mm");
  r.strictly_larger = field(j, "strictly_larger").get<bool>();
  return r;
}

MiterRecord miter_from_json(const Json& j) {
  MiterRecord m;
  m.partner = field(j, "partner").get<int>();
  m.partner_end = field(j, "partner_end").get<std::string>();
  m.tip_xy = point(j, "tip_xy");
  m.inner_xy = point(j, "inner_xy");
  m.outer_xy = point(j, "outer_xy");
  m.ridge_z_mm = number(j, "ridge_z_mm");
  return m;
}

}  // namespace

// Any type other than "circle" is read as a line, and the type text from the report is then stored
// in the record. Errors thrown by the accessors pass through the handler below unchanged, because
// it catches only the JSON library's exceptions.
PrimitiveRecord primitive_from_json(const Json& j) {
  try {
    const std::string type = field(j, "type").get<std::string>();
    if (type == "circle") return PrimitiveRecord::circle(point(j, "center"), number(j, "radius"), number(j, "width"));
    const Json& interval = field(j, "support_interval");
    // Only the pair's length is checked here. An element that is not a number makes get<double>
    // throw, which ends in the handler below.
    if (!interval.is_array() || interval.size() != 2)
      throw UserError(MODULE, "The support interval of a primitive record is not a pair.");
    PrimitiveRecord r = PrimitiveRecord::line(point(j, "start"), point(j, "end"), number(j, "width"),
                                              number(j, "boundary_support"),
                                              {interval[0].get<double>(), interval[1].get<double>()},
                                              point(j, "direction"));
    r.type = type;
    // Joins and miters are optional; a line without these keys keeps none, and other keys are
    // ignored.
    for (const auto& [key, value] : j.items()) {
      if (key == "start_join") r.set_join(End::Start, join_from_json(value));
      if (key == "end_join") r.set_join(End::End, join_from_json(value));
      if (key == "start_miter") r.set_miter(End::Start, miter_from_json(value));
      if (key == "end_miter") r.set_miter(End::End, miter_from_json(value));
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    throw UserError(MODULE, "A primitive record in the report has a field of the wrong kind.");
  }
}

std::vector<PrimitiveRecord> read_component_primitives(const std::filesystem::path& report, std::int64_t ci) {
  std::ifstream in(report, std::ios::binary);
  if (!in) throw UserError(MODULE, "The primitive report " + report.string() + " cannot be read; run the whole-sample driver first.");
  std::stringstream text;
  text << in.rdbuf();
  Json doc;
  try {
    doc = Json::parse(text.str());
  } catch (const nlohmann::json::exception&) {
    throw UserError(MODULE, "The primitive report " + report.string() + " is not valid JSON.");
  }
  // The tests run left to right: contains guards the lookups after it, and ci < 0 is ruled out
  // before the cast to an unsigned type.
  if (!doc.is_object() || !doc.contains("components") || !doc["components"].is_array() || ci < 0 ||
      static_cast<std::size_t>(ci) >= doc["components"].size())
    throw UserError(MODULE, "The primitive report has no entry for component " + std::to_string(ci) + ".");
  const Json& entry = doc["components"][static_cast<std::size_t>(ci)];
  if (!entry.is_object() || !entry.contains("primitives") || !entry["primitives"].is_array())
    throw UserError(MODULE, "The report's entry for component " + std::to_string(ci) + " has no primitives list.");
  std::vector<PrimitiveRecord> out;
  // One malformed record makes the whole read fail, so callers never get a partial list. An empty
  // primitives list gives an empty result.
  for (const Json& r : entry["primitives"]) out.push_back(primitive_from_json(r));
  return out;
}

}  // namespace wexbay::diagnostics
