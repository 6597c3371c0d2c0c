/*
 * Turns one model file into Parts, choosing the reader by the suffix. For a 3MF it first collects
 * the build leaves and the slicer settings, then takes the leaves in order: a leaf's triangles are
 * checked against its vertex list, its vertices are moved to their place in the world, and it
 * becomes either one Part or one Part per PrusaSlicer volume. What both routes share is filled in
 * once, before they split. A problem found on the way is thrown, so the caller gets the whole list
 * or nothing.
 */
#include "work/model_files/read.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/colors.hpp"
#include "work/model_files/numbers.hpp"
#include "work/model_files/package.hpp"
#include "work/model_files/slicer_settings.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, and a plain char may be negative for bytes outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Has to run before the triangles go into a mesh, so that no face points outside the vertex list.
// With 4 vertices the indices 0 to 3 pass and 4 is refused.
void check_indices(const MeshArrays& arrays, const BuildLeaf& leaf) {
  const auto n = static_cast<std::int64_t>(arrays.vertices.size());
  for (const Face& f : arrays.triangles) {
    for (std::int64_t v : f) {
      if (v < 0 || v >= n) {
        throw UserError(MODULE, "This 3MF has a malformed mesh: a triangle of object " + leaf.object_id.value_or("None") +
                                    " in " + leaf.file + " uses vertex " + std::to_string(v) + ", which the object does not have; "
                                    "re-export it from your slicer");
      }
    }
  }
}

std::optional<Palette> palette_field(const Palette& palette) {
  if (palette.empty()) return std::nullopt;
  return palette;
}

std::vector<Part> read_stl(const std::filesystem::path& path) {
  Mesh mesh = load_stl(path.string(), true);
  if (mesh.faces.empty()) throw UserError(MODULE, "The file contains no faces");
  Part part;
  part.key = "stl";
  part.name = path.stem().string();
  part.mesh = std::move(mesh);
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  return parts;
}

std::vector<Part> read_3mf(const std::filesystem::path& path) {
  Package pkg(path);
  const std::vector<BuildLeaf> found = leaves(pkg);
  if (found.empty()) throw UserError(MODULE, "The 3MF has no printable mesh objects in its build");
  const BambuSettings bambu = bambu_settings(pkg);
  const PrusaSettings prusa = prusa_volumes(pkg);
  const Palette palette = extruder_colors(pkg);

  // Counted over the whole build before the loop, so the first copy of an object already knows the
  // final number. The file belongs to the key because two model files may use the same object id.
  std::map<std::pair<std::string, std::optional<std::string>>, std::int64_t> uses;
  for (const BuildLeaf& leaf : found) ++uses[{leaf.file, leaf.object_id}];

  std::vector<Part> parts;
  for (const BuildLeaf& leaf : found) {
    MeshArrays arrays = mesh_arrays(first_child(leaf.element, CORE, "mesh"), true);
    check_indices(arrays, leaf);
    Part common;
    common.file = leaf.file;
    common.object_id = leaf.object_id;
    common.root_id = leaf.root_id;
    common.transform = leaf.transform;
    common.instances = uses[{leaf.file, leaf.object_id}];
    common.kind = attribute(leaf.element, "type").value_or("model");
    const std::string key = leaf.file + "#" + leaf.object_id.value_or("None");
    const auto object_found = bambu.objects.find(leaf.root_id);
    const BambuObjectSettings bambu_object =
        object_found == bambu.objects.end() ? BambuObjectSettings{} : object_found->second;
    std::string default_name = attribute(leaf.element, "name").value_or("");
    if (default_name.empty()) default_name = bambu_object.name.value_or("");
    if (default_name.empty()) default_name = "Object " + leaf.object_id.value_or("None");

    const std::vector<PrusaVolume>* volumes = nullptr;
    // The volumes are looked up by object id alone, so only leaves of the root model may ask; an
    // equal id in another file must not pick them up.
    if (leaf.file == pkg.root()) {
      if (const auto v = prusa.volumes.find(leaf.object_id); v != prusa.volumes.end()) volumes = &v->second;
    }
    const std::vector<Vec3> placed = world(arrays.vertices, leaf.transform);
    // Finite stored coordinates can still overflow once the transform is applied, so the placed
    // points are tested.
    for (const Vec3& p : placed) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        throw UserError(MODULE, "This 3MF places object " + leaf.object_id.value_or("None") +
                                    " so far away that its coordinates overflow; re-export it from your slicer");
      }
    }
    // The last volume's end is an inclusive triangle index. With 12 triangles an end of 11 splits
    // the object, while 12 fails the test and the object is read whole further down.
    if (volumes && !volumes->empty() && volumes->back().last < static_cast<std::int64_t>(arrays.triangles.size())) {
      const auto object_extruder = prusa.objects.find(leaf.object_id);
      for (std::size_t k = 0; k < volumes->size(); ++k) {
        const PrusaVolume& volume = (*volumes)[k];
        const auto [start, stop] = slice_range(volume.first, volume.last, arrays.triangles.size());
        std::vector<Face> faces(arrays.triangles.begin() + static_cast<std::ptrdiff_t>(start),
                                arrays.triangles.begin() + static_cast<std::ptrdiff_t>(stop));
        Part part = common;
        part.key = key + "/v" + std::to_string(k);
        part.name = volume.name.value_or("");
        if (part.name.empty()) part.name = default_name + " part " + std::to_string(k + 1);
        // Each volume starts from all the object's placed vertices, so those its own faces don't
        // use are dropped here.
        part.mesh = remove_unreferenced_vertices(make_mesh(placed, std::move(faces), true));
        part.physical = PHYSICAL_PRUSA.count(volume.type) > 0 && part.kind == "model";
        part.volume = static_cast<std::int64_t>(k);
        if (!palette.empty()) {
          // The volume's own extruder comes first, the object's is the fallback.
          part.color = pick_color(palette, {volume.extruder, object_extruder == prusa.objects.end()
                                                                 ? std::nullopt
                                                                 : object_extruder->second});
        }
        if (arrays.attrs) {
          // Cut with the same range as the faces, so entry i still describes face i. A volume
          // without any attributes keeps none.
          AttributeList slice(arrays.attrs->begin() + static_cast<std::ptrdiff_t>(start),
                              arrays.attrs->begin() + static_cast<std::ptrdiff_t>(stop));
          if (any_attributes(slice)) part.attrs = std::move(slice);
        }
        part.palette = palette_field(palette);
        parts.push_back(std::move(part));
      }
      continue;
    }
    const auto record = bambu.parts.find({leaf.root_id, leaf.object_id});
    const BambuPartSettings* settings = record == bambu.parts.end() ? nullptr : &record->second;
    Part part = std::move(common);
    part.key = key;
    // A part without a settings record counts as physical as long as its type is "model".
    part.physical = part.kind == "model" && (!settings || PHYSICAL_BAMBU.count(settings->subtype) > 0);
    part.mesh = make_mesh(placed, std::move(arrays.triangles), true);
    if (!palette.empty()) {
      part.color = pick_color(palette, {settings ? settings->extruder : std::nullopt, bambu_object.extruder});
    } else {
      // Material colours count only when there is no extruder palette. The per-face list is
      // dropped unless it has one entry per face, since it is matched to the faces by index.
      auto [color, face_colors] = triangle_colors(pkg, leaf.file, leaf.element);
      part.color = std::move(color);
      if (face_colors && face_colors->size() == part.mesh.faces.size()) part.face_colors = std::move(face_colors);
    }
    part.name = settings && settings->name && !settings->name->empty() ? *settings->name : default_name;
    part.attrs = std::move(arrays.attrs);
    part.palette = palette_field(palette);
    parts.push_back(std::move(part));
  }
  // Modifiers and empty meshes stay in the list; the file is refused only when not one part is
  // both physical and non-empty.
  const bool printable = std::any_of(parts.begin(), parts.end(),
                                     [](const Part& p) { return p.physical && !p.mesh.faces.empty(); });
  if (!printable) throw UserError(MODULE, "The 3MF has no printable mesh in its build");
  return parts;
}

}  // namespace

std::vector<Part> read(const std::filesystem::path& path) {
  if (lower(path.extension().string()) == ".stl") return read_stl(path);
  return read_3mf(path);
}

}  // namespace wexbay::model_files
