/*
 * Compares the backing of a restored mesh with the source mesh and rewrites a roofs file from the
 * processed frame into the source frame. The backing check picks saved vertices by their height in
 * the processed frame, but measures distances in the source frame, where both meshes live. Its
 * result is turned into a verdict and into JSON by separate functions. The roofs path parses and
 * maps everything in memory first, and only then writes the target and deletes the input.
 */
#include "work/orientation/registration.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "work/orientation/mesh_facts.hpp"

namespace wexbay::orientation {
namespace {

using detail::MODULE;

// Tests only that the numbers are finite; that R is a rotation is the caller's duty, since the
// inverse map depends on it.
void check_frame(const Matrix3& R, const Vec3& pivot) {
  for (const Vec3& row : R) {
    for (double c : row) {
      if (!std::isfinite(c)) throw UserError(MODULE, "The frame's rotation holds a number that is not finite");
    }
  }
  for (double c : pivot) {
    if (!std::isfinite(c)) throw UserError(MODULE, "The frame's pivot holds a number that is not finite");
  }
}

// Integers pass as well as floating-point numbers; `what` completes the error message.
double report_number(const nlohmann::ordered_json& value, const char* what) {
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    throw UserError(MODULE, std::string("The conversion report's ") + what + " is not a finite number");
  }
  return value.get<double>();
}

Vec3 json_point(const nlohmann::ordered_json& value) {
  if (!value.is_array() || value.size() != 3) throw UserError(MODULE, "A roof point is not three numbers");
  Vec3 p{};
  for (std::size_t i = 0; i < 3; ++i) p[i] = report_number(value[i], "roof point");
  return p;
}

nlohmann::ordered_json point_json(const Vec3& p) { return nlohmann::ordered_json::array({p[0], p[1], p[2]}); }

}  // namespace

// Absent optionals give no key at all instead of null, and ordered_json keeps the keys in the
// order they are set here.
nlohmann::ordered_json to_json(const BackingRegistration& r) {
  nlohmann::ordered_json out;
  out["checked_vertices"] = r.checked_vertices;
  if (r.matched_vertices) out["matched_vertices"] = *r.matched_vertices;
  if (r.unmatched_vertices) out["unmatched_vertices"] = *r.unmatched_vertices;
  if (r.maximum_deviation) out["maximum_deviation"] = *r.maximum_deviation;
  if (r.tolerance) out["tolerance"] = *r.tolerance;
  return out;
}

bool registered(const BackingRegistration& r) {
  if (r.checked_vertices == 0) return true;
  // The match count is needed as well as the deviation: with no match the deviation stays 0.0,
  // which alone would look like a perfect fit.
  return r.matched_vertices.value_or(0) != 0 && !(r.maximum_deviation.value_or(0.0) > r.tolerance.value_or(0.0));
}

BackingRegistration backing_registration(const Mesh& saved, const Mesh& source, const Matrix3& R, const Vec3& pivot,
                                         const nlohmann::ordered_json& report, double tolerance) {
  detail::check_distance(tolerance, "The registration tolerance");
  check_frame(R, pivot);
  // The order of the tests matters: `[]` on a const object needs an existing key, so `contains`
  // has to come first. A non-empty list also guarantees that h becomes finite below.
  if (!report.is_object() || !report.contains("base_z") || !report.contains("source_feature_heights") ||
      !report["source_feature_heights"].is_array() || report["source_feature_heights"].empty()) {
    throw UserError(MODULE, "The conversion report holds no floor height or no feature heights");
  }
  const double base_z = report_number(report["base_z"], "base_z");
  double h = std::numeric_limits<double>::infinity();
  for (const auto& height : report["source_feature_heights"]) h = std::min(h, report_number(height, "feature height"));
  // For a tolerance of 0.0625, a smallest height of 2 and base_z 0, step is max(0.625, 0.002) =
  // 0.625 and the threshold is -max(25, 0.1) = -25.
  const double step = std::max(10.0 * tolerance, 0.001 * h);
  const double threshold = base_z - std::max(40.0 * step, 0.05 * h);

  std::vector<Vec3> checked;
  for (const Vec3& p : saved.vertices) {
    // The comparison is strict, so a vertex exactly at the threshold is not checked. The
    // source-frame point is stored, ready for the distance test.
    if (processed_z(p, R, pivot) < threshold) checked.push_back(p);
  }
  BackingRegistration out;
  out.checked_vertices = static_cast<std::int64_t>(checked.size());
  // Leaves the optionals empty, which `registered` accepts as nothing to disprove.
  if (checked.empty()) return out;

  // The list holds 0 to n-1, so a position in it is also the vertex's own index. The cloud points
  // at this list and at the source vertices, and both must outlive the tree.
  std::vector<std::int64_t> ids(source.vertices.size());
  std::iota(ids.begin(), ids.end(), std::int64_t{0});
  const VertexSubset cloud{&source.vertices, &ids};
  VertexTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  // Wider than the tolerance itself, so a slightly displaced vertex is matched and shows up in the
  // deviation instead of only being counted as missing.
  const double reach = 10.0 * tolerance;
  std::int64_t matched = 0;
  double deviation = 0.0;
  for (const Vec3& p : checked) {
    // A source without vertices matches nothing, so the check fails once any vertex has been
    // selected.
    if (ids.empty()) break;
    std::size_t nearest = 0;
    double d2 = 0.0;
    if (tree.knnSearch(p.data(), 1, &nearest, &d2) == 0) continue;
    const Vec3& q = source.vertices[nearest];
    const double distance = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    if (distance <= reach) {
      ++matched;
      // Vertices beyond reach do not enter the deviation; they appear only in the unmatched count.
      deviation = std::max(deviation, distance);
    }
  }
  out.matched_vertices = matched;
  out.unmatched_vertices = out.checked_vertices - matched;
  out.maximum_deviation = deviation;
  out.tolerance = tolerance;
  return out;
}

nlohmann::ordered_json restored_roofs(const std::filesystem::path& processed_path, const Matrix3& R,
                                      const Vec3& pivot) {
  check_frame(R, pivot);
  std::ifstream in(processed_path, std::ios::binary);
  if (!in) {
    throw MissingPathError(MODULE, "The roofs file " + processed_path.string() + " cannot be read",
                           processed_path.string());
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::ordered_json roofs_file;
  try {
    roofs_file = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw UserError(MODULE, "The roofs file " + processed_path.string() + " is not valid JSON: " + e.what());
  }
  if (!roofs_file.is_object() || !roofs_file.contains("roofs") || !roofs_file["roofs"].is_array()) {
    throw UserError(MODULE, "The roofs file " + processed_path.string() + " holds no roofs");
  }
  // Records are edited in place, so their other keys and the key order survive.
  for (auto& record : roofs_file["roofs"]) {
    if (!record.is_object() || !record.contains("vertices") || !record["vertices"].is_array()) {
      throw UserError(MODULE, "A roof of " + processed_path.string() + " holds no vertices");
    }
    std::vector<Vec3> points;
    points.reserve(record["vertices"].size());
    for (const auto& v : record["vertices"]) points.push_back(json_point(v));
    nlohmann::ordered_json mapped = nlohmann::ordered_json::array();
    for (const Vec3& p : map_to_source(points, R, pivot)) mapped.push_back(point_json(p));
    record["vertices"] = std::move(mapped);
    // A missing or null top point is left as it is.
    if (const auto top = record.find("top_point"); top != record.end() && !top->is_null()) {
      *top = point_json(map_to_source({json_point(*top)}, R, pivot)[0]);
    }
  }
  roofs_file["frame"] = "source";
  // R takes the normal to +Z, so the normal in source coordinates is R's third row; for a half
  // turn about x that is (0, 0, -1).
  roofs_file["normal"] = point_json(R[2]);
  return roofs_file;
}

void restore_roofs(const std::filesystem::path& processed_path, const std::filesystem::path& target,
                   const Matrix3& R, const Vec3& pivot) {
  // The whole text is built before any file is touched, so a malformed roofs file throws with both
  // paths unchanged.
  const std::string text = dumps(restored_roofs(processed_path, R, pivot));
  conversion_run::write_all_or_nothing({{target.string(), text}});
  // Reached only when the write did not throw, so the roofs are not lost if it fails.
  std::filesystem::remove(processed_path);
}

}  // namespace wexbay::orientation
