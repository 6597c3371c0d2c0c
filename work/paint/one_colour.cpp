/*
 * Repaints two groups of faces so that each ends up in a single colour, the one covering most of
 * the group's area. The first group is the level faces at floor height that are in rest or touch a
 * face in rest; the second is the faces of rest whose flag is off. Inputs are checked before
 * anything is written, so a refused call leaves faces and attrs as they were. Attributes other
 * than colours survive the repainting.
 */
#include "work/paint/one_colour.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/paint/paint_string.hpp"

namespace wexbay::paint {
namespace {

const char* const MODULE = "paint";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The colour attributes of a record, sorted by name, and their JSON text: equal texts mean equal
// colours.
struct Colour {
  std::string key;
  AttributeEntries sorted;
};

Colour colour_of(const Attributes& record) {
  Colour c;
  for (const auto& entry : entries(record))
    if (is_colour(entry.first)) c.sorted.push_back(entry);
  // Sorting makes the key independent of the order in which a record lists its colours. If a name
  // occurs twice, the later value is the one in the key. A record without colours gets the key of
  // an empty object, so having no colour competes like any other colour.
  std::stable_sort(c.sorted.begin(), c.sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : c.sorted) object[name] = value;
  c.key = dumps(object);
  return c;
}

}  // namespace

void one_colour_each(const Mesh& /*old*/, const Mesh& new_mesh, std::vector<Face>& faces, AttributeList& attrs,
                     const std::vector<std::int64_t>& /*source*/, const std::vector<std::int64_t>& rest,
                     const std::vector<bool>& on, const UpDirection& normal, const HeightFunction& height,
                     double floor_tolerance, PaintTransferReport& report) {
  const std::size_t n = new_mesh.faces.size();
  check_faces(new_mesh.faces, new_mesh.vertices.size());
  // faces and attrs are indexed by face, but on is indexed by position in rest, hence the two
  // different lengths.
  if (faces.size() != n || attrs.size() != n || on.size() != rest.size()) {
    throw IndexError(MODULE, "The faces, attributes and flags handed to the one-colour step do not match the mesh.");
  }
  for (std::int64_t f : rest)
    if (f < 0 || static_cast<std::size_t>(f) >= n) throw IndexError(MODULE, "A face that was not kept lies outside the mesh.");
  if (!height) throw GeometryError(MODULE, "The one-colour step needs a height function.");
  if (!std::isfinite(floor_tolerance)) throw GeometryError(MODULE, "The floor tolerance must be a finite number.");
  for (const Vec3& v : new_mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
      throw GeometryError(MODULE, "The converted mesh has a vertex that is not a finite point.");
    }

  // The up direction is taken separately at each face's centroid, so it may vary over the mesh.
  const std::vector<Vec3> up = normal.at(face_centroids(new_mesh));
  const std::vector<Vec3> normals = face_normals(new_mesh);
  const std::vector<double> areas = face_areas(new_mesh);
  const double level_cos = std::cos(FLOOR_DEGREES * (std::numbers::pi / 180.0));
  const std::vector<double> h = heights_at(height, new_mesh.vertices);

  std::vector<char> made(n, 0), near(new_mesh.vertices.size(), 0);
  for (std::int64_t f : rest) {
    made[f] = 1;
    // Marking vertices lets the floor group reach kept faces that share a corner with a face in
    // rest, but not their neighbours further out.
    for (std::int64_t v : new_mesh.faces[f]) near[v] = 1;
  }
  std::vector<std::int64_t> floor;
  for (std::size_t f = 0; f < n; ++f) {
    const Face& face = new_mesh.faces[f];
    const bool level = dot(normals[f], up[f]) > level_cos;
    // The farthest corner decides, above or below zero: with a tolerance of 0.1, heights 0.02,
    // -0.05 and 0.08 pass, while a single corner at 0.2 rules the face out.
    const bool low = std::max({std::abs(h[face[0]]), std::abs(h[face[1]]), std::abs(h[face[2]])}) <= floor_tolerance;
    if (level && low && (made[f] || near[face[0]] || near[face[1]] || near[face[2]])) {
      floor.push_back(static_cast<std::int64_t>(f));
    }
  }
  std::vector<std::int64_t> roofs;
  for (std::size_t j = 0; j < rest.size(); ++j)
    if (!on[j]) roofs.push_back(rest[j]);

  // The colour key of face k, with its sorted colour attributes.
  auto colour = [&](std::int64_t k) { return colour_of(attrs[k]); };
  // The colour covering the largest area; of equal areas, the first met.
  auto most = [&](const std::vector<std::int64_t>& ks) {
    std::vector<Colour> keys;
    std::vector<double> totals;
    std::map<std::string, std::size_t> slot;
    for (std::int64_t k : ks) {
      Colour c = colour(k);
      // The current size of keys is the index a new colour is about to get; for a known colour the
      // stored index stays.
      auto [it, fresh] = slot.try_emplace(c.key, keys.size());
      if (fresh) {
        keys.push_back(std::move(c));
        totals.push_back(0.0);
      }
      totals[it->second] += areas[k];
    }
    std::size_t best = 0;
    // Areas are summed per colour first: red faces of 2 and 2 beat a single blue face of 3. The
    // strict comparison keeps the earlier colour on a tie.
    for (std::size_t i = 1; i < keys.size(); ++i)
      if (totals[i] > totals[best]) best = i;
    // Needs at least one face in ks, which is why both calls below test for an empty group first.
    // The colour is returned as a copy, so repainting the records cannot alter it.
    return keys[best];
  };
  auto paint_as = [&](const std::vector<std::int64_t>& ks, const Colour& c) {
    std::int64_t changed = 0;
    for (std::int64_t k : ks) {
      // Faces already in the colour keep their record and corner order untouched and are not
      // counted. A face listed twice is therefore counted once at most.
      if (colour(k).key == c.key) continue;
      Attributes record;
      // The other attributes keep their order and the colours go after them. If the winner has no
      // colour attributes, this just strips the old ones.
      for (const auto& entry : entries(attrs[k]))
        if (!is_colour(entry.first)) entries(record).push_back(entry);
      entries(record).insert(entries(record).end(), c.sorted.begin(), c.sorted.end());
      attrs[k] = std::move(record);
      faces[k] = new_mesh.faces[k];  // undo the rotation that matched the old face
      ++changed;
    }
    return changed;
  };

  report.floor_recoloured = floor.empty() ? 0 : paint_as(floor, most(floor));
  // Runs after the floor, so a face in both groups is judged with its floor colour.
  report.roofs_recoloured = roofs.empty() ? 0 : paint_as(roofs, most(roofs));
}

}  // namespace wexbay::paint
