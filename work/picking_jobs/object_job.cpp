/*
 * Carries one job from its parsed JSON to the files of a version folder. The job's values are
 * checked by small readers that throw on a wrong type, then the joined object is converted flat or
 * curved and loaded back from the written file. Gaps between parts are closed before the converted
 * mesh is divided, because the division works on the moved parts. Each share is then put back into
 * its part's full mesh, paint is carried over where there is some, and the part is saved. The
 * report is written after the parts it lists, and the success line is printed last.
 */
#include "work/picking_jobs/object_job.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/facets.hpp"
#include "work/curved/surfaces.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/split.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/orientation/convert.hpp"
#include "work/paint/transfer.hpp"
#include "work/picking_jobs/flat_options.hpp"

namespace wexbay::worker {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Recorded in the errors this file throws itself; `messages::raised_in` reads it back when the
// user's sentence is chosen.
constexpr const char* MODULE = "worker";

// Returns a reference into the record, so the record must outlive it. A key holding null counts as
// present; only an absent key throws, with the key in quotes as the error's text.
const ordered_json& field(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) throw MissingKeyError(MODULE, std::string("'") + key + "'");
  return *it;
}

std::string text_of(const ordered_json& value, const std::string& what) {
  if (!value.is_string()) throw Error(MODULE, "The job's " + what + " must be a text");
  return value.get<std::string>();
}

// The check for finite values matters for reports, which arrive from a conversion in memory and
// could hold a NaN that JSON text cannot express.
double finite_number(const ordered_json& value, const std::string& what) {
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    throw Error(MODULE, "The job's " + what + " must be a finite number");
  }
  return value.get<double>();
}

Vec3 vec3_of(const ordered_json& value, const std::string& what) {
  if (!value.is_array() || value.size() != 3) throw Error(MODULE, "The job's " + what + " must hold three numbers");
  return {finite_number(value[0], what), finite_number(value[1], what), finite_number(value[2], what)};
}

// Goes by how the number is stored, so 2 is accepted and 2.0 is refused.
std::int64_t integer_of(const ordered_json& value, const std::string& what) {
  if (!value.is_number_integer()) throw Error(MODULE, "The job's " + what + " must be a whole number");
  return value.get<std::int64_t>();
}

// An absent key and a null both mean "no value"; a value of another type still throws.
std::optional<std::int64_t> optional_integer(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  return integer_of(*it, key);
}

// Python's truth of a JSON value.
bool truthy(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // Lists and objects are true when they hold something, so a "surface" of {} leads to the flat
  // conversion just as null does.
  return !value.empty();
}

// A part key: the index in decimal that reads back as the same text.
std::int64_t part_index(const std::string& key) {
  // Reading the number back as text refuses keys that parse but are spelled differently: "007"
  // reads as 7, which prints as "7". The end check refuses trailing characters, as in "12a". This
  // lets the written report use the same keys as the job.
  std::int64_t index = -1;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
  if (error != std::errc() || end != key.data() + key.size() || index < 0 || std::to_string(index) != key) {
    throw Error(MODULE, "The job's part key '" + key + "' is not a part index");
  }
  return index;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(MODULE, "The file " + path.string() + " cannot be read", path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, std::string bytes) {
  conversion_run::write_all_or_nothing({{path.string(), std::move(bytes)}});
}

// One part as the job describes it. `faces` are indices into the part's own file, not into the
// joined mesh, and can't be checked for range until that file is loaded in `run`. `attrs` is null
// when the job gives none.
struct PartEntry {
  std::int64_t index = 0;
  fs::path path;
  std::vector<std::int64_t> faces;
  ordered_json attrs;
};

// Keeps the order in which the job lists the parts. `run` builds its list of meshes in the same
// order and pairs the two by position.
std::vector<PartEntry> part_entries(const ordered_json& parts) {
  if (!parts.is_object()) throw Error(MODULE, "The job's parts must be a JSON object");
  std::vector<PartEntry> out;
  for (const auto& [key, entry] : parts.items()) {
    if (!entry.is_object()) throw Error(MODULE, "The job's part " + key + " must be a JSON object");
    PartEntry part;
    part.index = part_index(key);
    part.path = text_of(field(entry, "path"), "part path");
    const ordered_json& faces = field(entry, "faces");
    if (!faces.is_array()) throw Error(MODULE, "The job's part faces must be a list");
    for (const ordered_json& f : faces) part.faces.push_back(integer_of(f, "part face"));
    // The key must be tested first: the entry is const, and indexing a const JSON object with an
    // absent key is undefined.
    part.attrs = entry.contains("attrs") ? entry["attrs"] : ordered_json(nullptr);
    out.push_back(std::move(part));
  }
  return out;
}

// The height above the base plane in the processed frame, when the report tells the frame.
paint::HeightFunction flat_height(const ordered_json& report) {
  // A report without the base height, rotation or pivot gives an empty function, and the paint is
  // then carried without heights. A frame that is present but malformed throws instead.
  const ordered_json o = report.contains("orientation") ? report["orientation"] : ordered_json::object();
  if (!report.contains("base_z") || !o.is_object() || !o.contains("rotation") || !o.contains("pivot")) return {};
  const ordered_json& rotation = o["rotation"];
  if (!rotation.is_array() || rotation.size() != 3) throw Error(MODULE, "The report's rotation must be 3 by 3");
  std::array<Vec3, 3> R{};
  for (int i = 0; i < 3; ++i) R[i] = vec3_of(rotation[i], "report rotation");
  const Vec3 pivot = vec3_of(o["pivot"], "report pivot");
  const double base_z = finite_number(report["base_z"], "report base_z");
  // Only the rotation's third row is needed, since only z is wanted after turning the point about
  // the pivot. With no rotation, a pivot at the origin and base_z 0.5, a point at z 1 has height
  // 0.5 and one at z 0.5 has height 0. The frame is captured by value because the function is used
  // after this one has returned.
  return [R, pivot, base_z](const std::vector<Vec3>& points) {
    std::vector<double> heights;
    heights.reserve(points.size());
    for (const Vec3& p : points) {
      double z = 0.0;
      for (int j = 0; j < 3; ++j) z += (p[j] - pivot[j]) * R[2][j];
      heights.push_back(z + pivot[2] - base_z);
    }
    return heights;
  };
}

// 4 max(1e-6 d, 1e-8) + 4 float32 spacing at the largest coordinate: one distance for all parts.
double paint_tolerance(const Mesh& joined) {
  // A 2 by 2 by 1 box has a diagonal of 3, so the first term is 4 x 3e-6 = 1.2e-5; float32 steps
  // at 2 add about 1e-6. The second term grows with the distance from the origin, where
  // coordinates stored as float32 become coarser even for a small model.
  const auto [low, high] = mesh_bounds(joined);
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += (high[k] - low[k]) * (high[k] - low[k]);
  double largest = 0.0;
  for (const Vec3& v : joined.vertices) {
    for (double c : v) largest = std::max(largest, std::abs(c));
  }
  return 4.0 * std::max(1e-6 * std::sqrt(d2), 1e-8) + 4.0 * float32_spacing(largest);
}

}  // namespace

// Three digits are a minimum width, so 1000 becomes "part_1000.stl" and nothing is cut off. The
// buffer has room for any 64-bit number.
std::string part_file_name(std::int64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(index));
  return std::string("part_") + digits + ".stl";
}

// The normal is required here, and a job without one throws before `orientation::convert` starts.
// `run` has put it into the options by then.
FlatConversion flat_conversion() {
  return [](const fs::path& joined, const fs::path& result, const ordered_json& options) {
    const Vec3 normal = vec3_of(field(options, "normal"), "normal");
    return orientation::convert(joined, result, std::nullopt, normal, std::nullopt, flat_options(options));
  };
}

// Unlike the flat conversion, this one accepts options whose normal is absent or null and passes
// none on.
CurvedConversion curved_conversion() {
  return [](const fs::path& joined, const fs::path& result, const ordered_json& surface, const ordered_json& options) {
    std::optional<Vec3> normal;
    if (options.contains("normal") && !options["normal"].is_null()) normal = vec3_of(options["normal"], "normal");
    return curved::convert(joined, result, surface, normal, flat_options(options));
  };
}

// The steps depend on each other: the conversion's result file must exist before it is loaded,
// gaps must be closed before the division, and paint must be settled before a part is saved. An
// error in any step skips the rest, including the success line.
ordered_json run(const ordered_json& job, const Conversions& conversions) {
  if (!job.is_object()) throw Error(MODULE, "The job file must hold a JSON object");
  const fs::path out = text_of(field(job, "output_dir"), "output_dir");
  // Must come before the conversion, which writes its result into this folder. A folder that
  // already exists is accepted.
  fs::create_directories(out);
  const fs::path joined_path = text_of(field(job, "joined"), "joined");
  const fs::path result = out / "joined_converted.stl";

  const ordered_json& job_options = field(job, "options");
  if (!job_options.is_object()) throw Error(MODULE, "The job's options must be a JSON object");
  // A copy, because the normal is added and the surface taken out while the job itself stays
  // unchanged.
  ordered_json options = job_options;
  const Vec3 normal = vec3_of(field(job, "normal"), "normal");
  options["normal"] = job["normal"];
  const std::vector<PartEntry> entries = part_entries(field(job, "parts"));

  // Starts as one fixed direction for the whole object, which is what a flat job keeps; a curved
  // job replaces it with a direction for each point.
  paint::UpDirection up(normal);
  std::optional<double> floor_tolerance;
  paint::HeightFunction height;
  ordered_json report;
  if (options.contains("surface") && truthy(options["surface"])) {
    // Copied out before the erase, which would leave a reference dangling.
    const ordered_json surface = options["surface"];
    options.erase("surface");
    report = conversions.curved(joined_path, result, surface, options);
    const ordered_json& block = field(report, "curved");
    const curved::SurfacePtr bent = curved::from_description(field(block, "surface"));
    // The function holds its own handle on the surface, because the paint transfer calls it long
    // after this branch has ended.
    up = paint::UpDirection(paint::DirectionFunction(
        [bent](const std::vector<Vec3>& points) { return curved::directions(*bent, points); }));
    floor_tolerance = curved::floor_tolerance(block);
    height = [bent](const std::vector<Vec3>& points) {
      std::vector<double> heights;
      // Height on a curved face is the third coordinate once the point has been mapped to the flat
      // frame, so it is measured from the bent surface and not along one fixed axis.
      for (const Vec3& flat : bent->to_flat(points)) heights.push_back(flat[2]);
      return heights;
    };
  } else {
    // Set only when the result has to be divided among several parts. With a single part the
    // option stays as the job gave it.
    if (entries.size() > 1) options["exact_export"] = true;
    report = conversions.flat(joined_path, result, options);
    if (!report.is_object()) throw Error(MODULE, "The conversion's report must be a JSON object");
    height = flat_height(report);
  }

  const Mesh joined = load_stl(joined_path.string(), true);
  const Mesh converted = load_stl(result.string(), true);

  // `meshes` holds whole part files, in the order of `entries`, while `members` holds only the
  // faces the job lists. The division works on the members; the whole meshes come back when the
  // parts are written.
  std::vector<std::shared_ptr<const Mesh>> meshes;
  model_files::MemberMap members;
  for (const PartEntry& part : entries) {
    auto mesh = std::make_shared<const Mesh>(load_stl(part.path.string(), true));
    for (std::int64_t f : part.faces) {
      // Checked before `submesh` uses the indices. A box of 12 triangles accepts 0 to 11, so a
      // list reaching 12 throws.
      if (f < 0 || f >= static_cast<std::int64_t>(mesh->faces.size())) {
        throw IndexError(MODULE, "Face " + std::to_string(f) + " of part " + std::to_string(part.index) +
                                     " is out of range");
      }
    }
    meshes.push_back(mesh);
    members.emplace_back(part.index, std::make_shared<const Mesh>(submesh(*mesh, part.faces)));
  }
  const std::optional<std::int64_t> base = optional_integer(job, "base_part");

  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  if (job.contains("close_gaps") && !job["close_gaps"].is_null()) {
    const ordered_json& gaps = job["close_gaps"];
    if (!gaps.is_array()) throw Error(MODULE, "The job's close_gaps must be a list of part pairs");
    for (const ordered_json& pair : gaps) {
      if (!pair.is_array() || pair.size() != 2) throw Error(MODULE, "The job's close_gaps must be a list of part pairs");
      pairs.emplace_back(integer_of(pair[0], "gap part"), integer_of(pair[1], "gap part"));
    }
  }
  auto [closed, moved] = model_files::close_gaps(members, pairs, base);
  // From here on the members are the moved ones, so both the division and the lookup below see the
  // closed gaps.
  members = std::move(closed);

  auto [shares, split_report] = model_files::split(members, joined, converted, base);
  const auto member_mesh = [&members](std::int64_t index) {
    for (const auto& [i, mesh] : members) {
      if (i == index) return mesh;
    }
    return std::shared_ptr<const Mesh>();
  };
  // A part can be moved by gap closing and yet be left alone by the conversion. It then has no
  // share, or an empty one, and would not be written, so its moved mesh becomes its share. A share
  // that is already filled stays, as it was divided from the moved members.
  for (const auto& [index, count] : moved) {
    auto it = std::find_if(shares.begin(), shares.end(), [index](const auto& s) { return s.first == index; });
    const std::shared_ptr<const Mesh> mesh = member_mesh(index);
    if (!mesh) continue;
    if (it == shares.end()) {
      shares.emplace_back(index, *mesh);
    } else if (!it->second) {
      it->second = *mesh;
    }
  }

  ordered_json block = split_report.to_json();
  block["base_part"] = base ? ordered_json(*base) : ordered_json(nullptr);
  ordered_json gap_closed = ordered_json::object();
  for (const auto& [index, count] : moved) gap_closed[std::to_string(index)] = count;
  block["gap_closed_vertices"] = std::move(gap_closed);

  const double tolerance = paint_tolerance(joined);
  ordered_json written = ordered_json::object();
  ordered_json paint_reports = ordered_json::object();
  std::vector<std::int64_t> written_indices;
  for (const auto& [index, share] : shares) {
    // An empty share means the part did not change: it gets no file and no entry in "written".
    if (!share) continue;
    const auto entry = std::find_if(entries.begin(), entries.end(), [i = index](const auto& e) { return e.index == i; });
    if (entry == entries.end()) throw Error(MODULE, "The division gave a share to part " + std::to_string(index) +
                                                        ", which is not in the job");
    // The entry's position also finds its full mesh, since both lists were filled in the same
    // order.
    const std::size_t k = static_cast<std::size_t>(entry - entries.begin());
    Mesh mesh = model_files::replace_shells(*meshes[k], entry->faces, *share).take();
    const fs::path path = out / part_file_name(index);
    const std::string key = std::to_string(index);
    // Paint is optional. A null, an empty path or a file that does not exist leaves the part
    // without paint and raises no error.
    if (entry->attrs.is_string() && !entry->attrs.get_ref<const std::string&>().empty() &&
        fs::exists(entry->attrs.get<std::string>())) {
      const model_files::AttributeList old_attrs = model_files::attrs_from_json(read_text(entry->attrs.get<std::string>()));
      paint::PaintTransfer carried =
          paint::transfer(*meshes[k], old_attrs, mesh, up, tolerance, floor_tolerance, height);
      if (carried.attrs) {
        // The transfer may return a different list of faces, and the attributes belong to that
        // list. The mesh is therefore rebuilt before it is saved below, or the records would no
        // longer line up with the triangles in the STL.
        mesh = make_mesh(std::move(mesh.vertices), std::move(carried.faces), false);
        write_text(fs::path(path).replace_extension(".attrs.json"), model_files::attrs_json(*carried.attrs));
        paint_reports[key] = carried.report.to_json();
      }
    }
    save_stl(path.string(), mesh);
    written[key] = path.string();
    written_indices.push_back(index);
  }

  // Lists the parts that took part, changed or not, in rising order. "written" keeps the order of
  // the shares instead.
  ordered_json member_indices = ordered_json::array();
  std::vector<std::int64_t> sorted_members;
  for (const auto& [index, mesh] : members) sorted_members.push_back(index);
  std::sort(sorted_members.begin(), sorted_members.end());
  for (std::int64_t index : sorted_members) member_indices.push_back(index);
  block["written"] = std::move(written);
  block["members"] = std::move(member_indices);
  block["paint"] = std::move(paint_reports);

  // Assigning to an existing key would keep its old place in an ordered object; erasing it first
  // puts the block at the end.
  report.erase("parts");
  report["parts"] = std::move(block);
  write_text(fs::path(result).replace_extension(".json"), dumps(report, {.indent = 2}));

  std::sort(written_indices.begin(), written_indices.end());
  std::string line = "parts changed [";
  for (std::size_t i = 0; i < written_indices.size(); ++i) {
    if (i) line += ", ";
    line += std::to_string(written_indices[i]);
  }
  line += "] method " + split_report.method;
  // Printed after all files are written, and flushed at once so that a process reading the output
  // gets the line without delay.
  std::cout << line << std::endl;
  return report;
}

}  // namespace wexbay::worker
