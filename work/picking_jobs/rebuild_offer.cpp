/*
 * Rebuilds the seamed bodies of an object as layers along the picked normal and describes the
 * result to the user. rebuild_offer walks the member parts: it splits the chosen faces into
 * bodies, replaces those with seams, puts the part together again, carries its paint over and
 * writes the file before going on to the next part. Figures gathered along the way feed
 * rebuild_message and the numeric fields of the offer. The session's current version is only read
 * here, and one body that cannot be rebuilt ends the whole attempt without an offer.
 */
#include "work/picking_jobs/rebuild_offer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"
#include "engine/conformity/layers.hpp"
#include "engine/conformity/rebuild.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/split.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/paint/transfer.hpp"
#include "work/sessions/files.hpp"
#include "work/sessions/open.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const char* const MODULE = "server";

// Moves below this many model units are not worth naming.
constexpr double VISIBLE_MOVE = 0.0001;
// A volume change below this share of the parts' volume is not worth naming.
constexpr double VISIBLE_VOLUME = 1e-6;

// Negative numbers, negative zero included, get no added sign, and neither does NaN; other values
// get a plus, so 0.25 reads "+0.25".
std::string signed_general(double x, int precision) {
  const std::string text = general_format(x, precision);
  return std::signbit(x) || std::isnan(x) ? text : "+" + text;
}

// "A", "A and B", "A, B and C".
std::string joined_impacts(const std::vector<std::string>& impacts) {
  std::string out;
  for (std::size_t i = 0; i < impacts.size(); ++i) {
    if (i > 0) out += i + 1 == impacts.size() ? " and " : ", ";
    out += impacts[i];
  }
  return out;
}

// The part's bodies: its face-connected pieces when its vertices fall into several groups.
std::vector<Mesh> bodies_of(const Mesh& mesh) {
  if (body_count(mesh) > 1) return split_bodies(mesh);
  return {mesh};
}

}  // namespace

ordered_json RebuildOffer::to_json() const {
  ordered_json out = ordered_json::object();
  out["message"] = message;
  out["object"] = object;
  ordered_json file_map = ordered_json::object();
  for (const auto& [part, path] : files) file_map[std::to_string(part)] = path.string();
  out["files"] = std::move(file_map);
  out["parts"] = parts;
  out["bodies"] = bodies;
  out["moved"] = moved;
  out["volume_change"] = volume_change;
  out["painted"] = painted;
  return out;
}

std::string rebuild_message(const RebuildFigures& figures, const std::string& unit) {
  std::vector<std::string> impacts;
  if (figures.moved >= VISIBLE_MOVE) {
    std::string move = "move its surfaces by up to " + general_format(figures.moved, 2) + " " + unit;
    // Leaning walls are mentioned only beside a visible move; when the move is below the threshold
    // the sentence says the shape does not visibly change.
    if (figures.leaning != 0.0) move += " (walls that lean very slightly will stand upright)";
    impacts.push_back(std::move(move));
  } else {
    impacts.emplace_back("not visibly change its shape");
  }
  // The total is tested first because it divides below. With volume 0.025 and total 10, the
  // threshold is 0.00001 and the text says "+0.25%".
  if (figures.total != 0.0 && std::abs(figures.volume) >= VISIBLE_VOLUME * figures.total)
    impacts.push_back("change its volume by " + signed_general(100.0 * figures.volume / figures.total, 2) + "%");
  impacts.emplace_back(figures.painted ? "replace its triangles with new ones, carrying the paint over"
                                       : "replace its triangles with new ones");
  return "This model was built with small imperfections that complicate chamfering: walls inside it that touch "
         "with nothing between them. Rebuilding it should let it chamfer, but it will " +
         joined_impacts(impacts) +
         ". You can undo the rebuild. Chamfering the model as it is may still work for other features or with "
         "different settings.";
}

std::string rebuilt_file_name(std::int64_t part) {
  char name[48];
  // The widest long long takes 20 characters, so prefix, number, suffix and terminator need at
  // most 33 of the 48 bytes.
  std::snprintf(name, sizeof name, "rebuilt_%03lld.stl", static_cast<long long>(part));
  return name;
}

std::optional<RebuildOffer> rebuild_offer(Session& s, const Members& members, const Vec3& normal,
                                          const fs::path& out, const std::string& name) {
  if (!std::all_of(normal.begin(), normal.end(), [](double x) { return std::isfinite(x); }))
    throw UserError(MODULE, "The picked plane's direction is not a finite number");
  // Held for the whole call, since `current`, `paths` and `whole` below are references into this
  // state.
  const StatePtr state = s.state();
  const CurrentVersion& current = state->current;
  const std::vector<fs::path>& paths = current.version->paths;

  RebuildOffer offer;
  RebuildFigures figures;
  for (const auto& [i, faces] : members) {
    // A part needs both a mesh and a path: the mesh is rebuilt, and the path leads to its stored
    // attributes.
    if (i < 0 || i >= static_cast<std::int64_t>(current.meshes.size()) ||
        i >= static_cast<std::int64_t>(paths.size()))
      throw IndexError(MODULE, "The object names part " + std::to_string(i) + ", which this model does not have");
    const Mesh& whole = *current.meshes[static_cast<std::size_t>(i)];
    std::vector<Mesh> bodies = bodies_of(submesh(whole, faces));

    // Positions rather than copies are kept, so a rebuilt body goes back into its own slot and the
    // seamless ones stay as they are.
    std::vector<std::size_t> seamed;
    for (std::size_t k = 0; k < bodies.size(); ++k)
      if (conformity::seams(bodies[k]).edges != 0) seamed.push_back(k);
    // A part without seams gets no file, and its volume stays out of the total.
    if (seamed.empty()) continue;

    for (const std::size_t k : seamed) {
      const conformity::LayerShape shape = conformity::layers(bodies[k], normal);
      if (!shape.layered) return std::nullopt;
      std::optional<Mesh> rebuilt = conformity::rebuild(bodies[k], normal);
      // A rebuild that still has seams would leave the same obstacle in place, so it counts as a
      // failure of the whole offer.
      if (!rebuilt || conformity::seams(*rebuilt).edges != 0) return std::nullopt;
      // The comparison and the volume difference need the old body, so both must come before it is
      // overwritten below. The move is the largest over all rebuilt bodies, while volume and
      // leaning add up.
      const conformity::RebuildComparison change = conformity::compare(bodies[k], *rebuilt);
      figures.moved = std::max(figures.moved, change.moved);
      figures.volume += signed_volume(*rebuilt) - signed_volume(bodies[k]);
      figures.leaning += shape.leaning;
      bodies[k] = std::move(*rebuilt);
      ++offer.bodies;
    }

    Mesh made = bodies.size() > 1 ? concatenate(bodies) : std::move(bodies.front());
    // The part's faces that belong to other objects stay in its file.
    if (faces.size() < whole.faces.size()) made = model_files::replace_shells(whole, faces, made).take();
    made = make_mesh(std::move(made.vertices), std::move(made.faces), true);

    std::optional<AttributeList> attrs;
    if (const auto stored = attrs_at(s, paths[static_cast<std::size_t>(i)]); stored && !stored->empty()) {
      // Paint is taken from the whole original part, not just the object's faces, because `made`
      // by now also holds the faces of other objects.
      paint::PaintTransfer carried =
          paint::transfer(whole, *stored, made, paint::UpDirection(normal), conformity::tolerance_of(whole));
      // The transfer returns its own face list along with the attributes, so the mesh must take
      // those faces to stay in step with them.
      made = make_mesh(std::move(made.vertices), std::move(carried.faces), false);
      attrs = std::move(carried.attrs);
      figures.painted = true;
    }

    const fs::path file = out / rebuilt_file_name(i);
    save_stl(file.string(), made);
    if (attrs && !attrs->empty()) write_file_replacing(sidecar_path(file), model_files::attrs_json(*attrs));
    offer.files.emplace_back(i, file);
  }
  if (offer.files.empty()) return std::nullopt;

  for (const auto& [i, file] : offer.files) {
    // The volume counted is that of the entire original part, including bodies that were not
    // rebuilt.
    figures.total += signed_volume(*current.meshes[static_cast<std::size_t>(i)]);
    offer.parts.push_back(s.parts.at(static_cast<std::size_t>(i)).name);
  }
  offer.message = rebuild_message(figures, unit_abbreviation(s));
  offer.object = name;
  offer.moved = figures.moved;
  // This is a fraction, while the message shows a percentage: 0.025 of 10 is stored as 0.0025 and
  // worded as +0.25%.
  offer.volume_change = figures.total != 0.0 ? figures.volume / figures.total : 0.0;
  offer.painted = figures.painted;
  return offer;
}

}  // namespace wexbay::server
