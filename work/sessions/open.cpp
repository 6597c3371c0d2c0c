/*
 * Turns a model file into a session and serves its stored data afterwards. open_session makes the
 * folder, reads and splits the model, settles one file path per part, publishes the first version
 * and only then registers the session under a random id. Attributes travel in a JSON file beside
 * the part's STL; attrs_at and mesh_at later load both by path through the session's caches. The
 * repairs noted while opening are what repair_notes turns into sentences for the user.
 */
#include "work/sessions/open.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conformity/pinches.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/read.hpp"
#include "work/orientation/formats.hpp"
#include "work/sessions/files.hpp"
#include "work/sessions/ids.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json OpenedSession::to_json() const {
  ordered_json out = ordered_json::object();
  out["session"] = session;
  out["name"] = name;
  out["source"] = source;
  out["folder"] = folder;
  out["format"] = format;
  out["history"] = history.to_json();
  out["unit"] = unit ? ordered_json(*unit) : ordered_json();
  payload.add_to(out);
  return out;
}

namespace {

// Works on bytes and accepts ASCII only, so each byte of an accented UTF-8 letter is refused.
bool safe_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The final component of a name, as a path library takes it (trailing separators ignored).
std::string_view final_component(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Moves a file, copying across file systems.
void move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  // Only a move between file systems falls back to copying. The original is removed after the copy
  // has succeeded, so a failed copy leaves it in place.
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("Could not move the model file", from, to, ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(from);
}

std::string part_file_name(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "part_%03zu.stl", index);
  return name;
}

std::string local_time_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Creates a new session folder; new digits are drawn while a folder of that name exists, so two
// sessions never share one.
fs::path make_session_folder(const std::string& stem) {
  fs::create_directories(SESSIONS_DIR);
  for (;;) {
    const fs::path folder = SESSIONS_DIR / session_folder_name(std::time(nullptr), stem);
    // create_directory returns false for an existing directory and throws for real failures, so
    // the loop repeats only on a name clash.
    if (fs::create_directory(folder)) return folder;
  }
}

}  // namespace

std::string clean_stem(std::string_view name) {
  std::string_view base = final_component(name);
  if (base == "/") base = "";
  const auto dot = base.rfind('.');
  // Only the last extension goes, and a leading or trailing dot starts none: "bracket.v2.stl"
  // gives "bracket.v2", while ".stl" stays whole.
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < base.size()) base = base.substr(0, dot);
  std::string out;
  bool in_run = false;
  for (const char ch : base) {
    if (safe_char(static_cast<unsigned char>(ch))) {
      out.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      // A run of other characters becomes one underscore: "my  part (1).stl" gives "my_part_1_".
      out.push_back('_');
      in_run = true;
    }
  }
  // The stem is pure ASCII by now, so cutting at 60 bytes cannot split a character.
  if (out.size() > 60) out.resize(60);
  return out.empty() ? "model" : out;
}

std::string session_folder_name(std::time_t when, const std::string& stem) {
  // Four hex digits give 65,536 names per second and stem; make_session_folder draws again on a
  // clash.
  return local_time_text(when) + "-" + stem + "-" + random_uuid_hex().substr(0, 4);
}

OpenedSession open_session(const fs::path& source_in, const std::string& name, bool move) {
  // Determined before the folder is created, so a failure here leaves nothing behind.
  const std::string kind = orientation::file_format(source_in);
  const std::string stem = clean_stem(name);
  const fs::path folder = make_session_folder(stem);
  const fs::path first_folder = folder / "versions" / "v000";
  fs::create_directories(first_folder);

  fs::path source = source_in;
  std::vector<Part> file_parts;
  std::vector<Part> parts;
  std::vector<model_files::Origin> origin;
  std::vector<fs::path> paths;
  std::map<std::int64_t, OpeningRepair> repaired;
  try {
    if (move) {
      const fs::path final_path = folder / (stem + "." + kind);
      move_file(source, final_path);
      // From here the model lies in the session folder, and a later failure in this block removes
      // it with the folder.
      source = final_path;
    }
    file_parts = model_files::read(source);
    std::tie(parts, origin) = model_files::split_objects(file_parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Part& p = parts[i];
      // An STL part whose origin has no face list uses the source file itself, so it gets no part
      // file, pinch repair or sidecar.
      if (kind == "stl" && !origin.at(i).faces) {
        paths.push_back(source);
        continue;
      }
      // Points are parted before saving because an STL holds 32-bit coordinates, in which close
      // points can merge; the count and distance are kept for repair_notes.
      auto parted = conformity::float32_pinches_parted(p.mesh);
      if (parted.moved != 0) {
        p.mesh = std::move(parted.mesh);
        repaired[static_cast<std::int64_t>(i)] = OpeningRepair{parted.moved, parted.distance};
      }
      const fs::path path = first_folder / part_file_name(i);
      save_stl(path.string(), p.mesh);
      paths.push_back(path);
      // Written only when there are attributes; attrs_at takes a missing sidecar as none.
      if (p.attrs && !p.attrs->empty()) write_file_replacing(sidecar_path(path), model_files::attrs_json(*p.attrs));
    }
  } catch (...) {
    // Whatever failed, the half-made session folder goes; the failure itself is passed on as it is.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }

  auto s = std::make_shared<Session>();
  const std::optional<std::string> unit =
      kind == "3mf" ? std::optional<std::string>(orientation::threemf_unit(source)) : std::nullopt;
  s->dir = folder;
  s->stem = stem;
  s->unit = unit;
  s->format = kind;
  s->source = source;
  s->parts = std::move(parts);
  s->file_parts = std::move(file_parts);
  s->origin = std::move(origin);
  s->repaired = std::move(repaired);
  auto first = std::make_shared<VersionRecord>();
  first->paths = std::move(paths);
  first->label = "Original";
  first->dir = first_folder;
  first->id = s->next_version_id();
  auto state = std::make_shared<SessionState>();
  state->versions.push_back(first);
  // The state is published before version 0 is selected, and the session enters the shared table
  // after both, so a request cannot look it up half built.
  s->publish(state);
  set_current(*s, 0);

  std::string sid;
  {
    std::lock_guard guard(lock);
    do {
      sid = random_uuid_hex().substr(0, 12);
    } while (!sessions.insert(sid, s));
  }
  // One snapshot feeds both history and payload, so they agree even if a request changes the
  // session, which is reachable by now.
  const StatePtr now = s->state();
  OpenedSession out;
  out.session = sid;
  out.name = name;
  out.source = source.string();
  out.folder = folder.string();
  out.format = kind;
  out.history = history(*s, *now);
  out.unit = unit;
  out.payload = payload(*s, *now);
  return out;
}

std::string one_digit_positional(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
  if (x == 0.0) return std::signbit(x) ? "-0." : "0.";
  // printf rounds the exact binary value half to even, as the positional formatter does.
  char text[32];
  // Leaves one significant digit and an exponent to spell out. 0.00034 prints as "3e-04", so three
  // zeros follow the point: "0.0003". 25 is an exact tie, goes to the even digit and gives "20."
  // with its trailing point.
  std::snprintf(text, sizeof text, "%.0e", std::fabs(x));
  const char digit = text[0];
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  std::string out = x < 0 ? "-" : "";
  if (exponent >= 0) {
    out.push_back(digit);
    out.append(static_cast<std::size_t>(exponent), '0');
    out.push_back('.');
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.push_back(digit);
  }
  return out;
}

std::string unit_abbreviation(const Session& s) {
  // open_session sets a unit only for 3MF files, so lengths from other formats are reported in
  // millimeters.
  const std::string unit = s.unit && !s.unit->empty() ? *s.unit : "millimeter";
  static const std::map<std::string, std::string, std::less<>> TABLE = {
      {"millimeter", "mm"}, {"inch", "in"},          {"centimeter", "cm"},
      {"meter", "m"},       {"micron", "\u00b5m"}, {"foot", "ft"}};
  const auto it = TABLE.find(unit);
  return it == TABLE.end() ? "units" : it->second;
}

std::vector<std::string> repair_notes(const Session& s, const std::vector<std::int64_t>& parts) {
  std::vector<std::string> out;
  for (const std::int64_t i : parts) {
    const auto it = s.repaired.find(i);
    if (it == s.repaired.end() || it->second.points == 0) continue;
    const OpeningRepair& r = it->second;
    out.push_back("Repaired \u201c" + s.parts.at(static_cast<std::size_t>(i)).name + "\u201d: " +
                  std::to_string(r.points) +
                  " of its points were closer together than a saved file can keep apart, which left it open. " +
                  (r.points > 1 ? "They were" : "It was") + " moved apart by " + one_digit_positional(r.by) + " " +
                  unit_abbreviation(s) + ".");
  }
  return out;
}

fs::path sidecar_path(const fs::path& part_file) {
  fs::path side = part_file;
  // part_007.stl becomes part_007.attrs.json; open_session writes and attrs_at reads through this
  // one rule.
  side.replace_extension(".attrs.json");
  return side;
}

std::shared_ptr<const AttributeList> attrs_at(Session& s, const fs::path& path) {
  return s.attrs.get(path.string(), [&]() -> std::shared_ptr<const AttributeList> {
    const fs::path side = sidecar_path(path);
    std::ifstream in(side, std::ios::binary);
    if (!in) {
      // A missing sidecar is normal and means no attributes; one that exists but cannot be opened
      // is an error, so attributes are not dropped silently.
      if (!fs::exists(side)) return nullptr;
      throw PermissionError("server", "Could not read " + side.string(), side.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::make_shared<const AttributeList>(model_files::attrs_from_json(text.str()));
  });
}

std::shared_ptr<const Mesh> mesh_at(Session& s, const fs::path& path) {
  return s.cache.get(path.string(), [&] { return std::make_shared<const Mesh>(orientation::load(path).mesh); });
}

}  // namespace wexbay::server
