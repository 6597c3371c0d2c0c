/*
 * Turns a session's meshes into the texts and JSON that the page draws. payload takes the meshes
 * of a state snapshot, while geometry reads the part files it is given through mesh_at. Both build
 * their entries with part_payload and then take one box over the collected meshes with bounds_of.
 * Number arrays go through b64, which lays out the bytes, and base64, which makes them text.
 * paint_view works behind the session's paint cache, keyed by path text, and gets its attributes
 * from attrs_at.
 */
#include "work/sessions/payload.hpp"

#include <algorithm>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/paint/paint_string.hpp"
#include "work/paint/sub_triangles.hpp"
#include "work/sessions/open.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

// Three bytes make a 24-bit number that is cut into four 6-bit indices. A remainder of one or two
// bytes is filled up with zero bits and "=": the single byte 0x01 gives n = 0x010000, the indices
// 0 and 16, and so "AQ==".
std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to std::uint8_t comes first because a plain char may be negative; widened directly,
    // it would set the high bits and spoil its neighbours.
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(ALPHABET[(n >> 6) & 63]);
    out.push_back(ALPHABET[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

ordered_json PartPayload::to_json() const {
  ordered_json out = ordered_json::object();
  out["index"] = index;
  out["name"] = name;
  out["physical"] = physical;
  out["faces"] = faces;
  // A missing watertight value drops the key, whereas a missing colour on the next line is still
  // written, as null.
  if (watertight) out["watertight"] = *watertight;
  out["color"] = color ? ordered_json(*color) : ordered_json();
  out["positions"] = positions;
  out["indices"] = indices;
  out["object"] = object;
  if (face_colors) out["face_colors"] = *face_colors;
  if (paint) out["paint"] = paint->to_json();
  return out;
}

namespace {

ordered_json vec_json(const Vec3& v) { return ordered_json::array({v[0], v[1], v[2]}); }

ordered_json bounds_json(const Bounds& b) { return ordered_json::array({vec_json(b[0]), vec_json(b[1])}); }

// Per-axis box over the vertices that the faces of each mesh use; meshes without faces do not
// count.
std::pair<Bounds, Vec3> bounds_of(const std::vector<const Mesh*>& meshes) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first vertex sets both corners. Going through the faces
  // keeps a stray vertex that no face uses from widening it.
  Bounds b{Vec3{inf, inf, inf}, Vec3{-inf, -inf, -inf}};
  bool any = false;
  for (const Mesh* m : meshes) {
    if (m->faces.empty()) continue;
    any = true;
    for (const Face& f : m->faces)
      for (const std::int64_t v : f) {
        const Vec3& p = m->vertices.at(static_cast<std::size_t>(v));
        for (int k = 0; k < 3; ++k) {
          b[0][k] = std::min(b[0][k], p[k]);
          b[1][k] = std::max(b[1][k], p[k]);
        }
      }
  }
  // Without a single face the corners would still be infinite, and the extents with them.
  if (!any) throw UserError("server", "This model has no faces to show");
  return {b, Vec3{b[1][0] - b[0][0], b[1][1] - b[0][1], b[1][2] - b[0][2]}};
}

std::string positions_of(const Mesh& m) {
  // Treats the vertices as one flat run of doubles, three per vertex. front() must not be called
  // on an empty vector, so an empty mesh passes a null pointer with length 0.
  return b64<float>(std::span<const double>(m.vertices.empty() ? nullptr : m.vertices.front().data(),
                                            m.vertices.size() * 3));
}

std::string indices_of(const Mesh& m) {
  return b64<std::uint32_t>(
      std::span<const std::int64_t>(m.faces.empty() ? nullptr : m.faces.front().data(), m.faces.size() * 3));
}

// The payload entries common to the model and to a version's geometry.
PartPayload part_payload(Session& s, std::size_t i, const std::filesystem::path& path,
                         const std::filesystem::path& first_path, const Mesh& m) {
  const Part& p = s.parts.at(i);
  PartPayload out;
  out.index = static_cast<std::int64_t>(i);
  out.name = p.name;
  out.physical = p.physical;
  out.faces = static_cast<std::int64_t>(m.faces.size());
  out.color = p.color;
  out.positions = positions_of(m);
  out.indices = indices_of(m);
  // Colours belong to faces by position. They are sent only while the part still uses its version
  // 0 file and the counts agree; otherwise they would land on the wrong faces.
  if (p.face_colors && path.string() == first_path.string() && p.face_colors->size() == m.faces.size()) {
    out.face_colors = b64<std::uint8_t>(std::span<const std::uint8_t>(
        p.face_colors->empty() ? nullptr : p.face_colors->front().data(), p.face_colors->size() * 3));
  }
  out.paint = paint_view(s, out.index, path, m);
  return out;
}

}  // namespace

void ModelPayload::add_to(ordered_json& out) const {
  ordered_json list = ordered_json::array();
  for (const auto& part : parts) list.push_back(part.to_json());
  out["parts"] = std::move(list);
  out["bounds"] = bounds_json(bounds);
  out["extents"] = vec_json(extents);
  out["faces"] = faces;
  out["watertight"] = watertight;
  out["objects"] = objects;
}

ordered_json ModelPayload::to_json() const {
  ordered_json out = ordered_json::object();
  add_to(out);
  return out;
}

ordered_json VersionGeometry::to_json() const {
  ordered_json out = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (const auto& part : parts) list.push_back(part.to_json());
  out["parts"] = std::move(list);
  out["bounds"] = bounds_json(bounds);
  out["extents"] = vec_json(extents);
  return out;
}

// The snapshot must outlive the call, since the meshes are only borrowed from it. Paths, meshes
// and face groups are all looked up by the same part index.
ModelPayload payload(Session& s, const SessionState& state) {
  const auto& first = state.versions.at(0)->paths;
  const CurrentVersion& cur = state.current;
  const auto& now = cur.version->paths;
  ModelPayload out;
  std::vector<const Mesh*> meshes;
  for (std::size_t i = 0; i < cur.meshes.size(); ++i) {
    const Mesh& m = *cur.meshes[i];
    meshes.push_back(&m);
    PartPayload part = part_payload(s, i, now.at(i), first.at(i), m);
    part.watertight = is_watertight(m);
    part.object = b64<std::int32_t>(cur.grouping->face_group.at(i));
    out.faces += part.faces;
    // An open part that is not physical keeps its own false flag but leaves the model's flag true.
    if (s.parts[i].physical && !*part.watertight) out.watertight = false;
    out.parts.push_back(std::move(part));
  }
  std::tie(out.bounds, out.extents) = bounds_of(meshes);
  out.objects = static_cast<std::int64_t>(cur.grouping->groups.size());
  return out;
}

ModelPayload payload(Session& s) { return payload(s, *s.state()); }

// Each path's position is its part index, also when `only` skips some, so index 2 still means part
// 2 in a filtered answer. The watertight flag stays unset and its key is therefore left out.
VersionGeometry geometry(Session& s, const std::vector<std::filesystem::path>& paths,
                         const std::optional<std::set<std::int64_t>>& only) {
  const StatePtr state = s.state();
  const auto& first = state->versions.at(0)->paths;
  VersionGeometry out;
  // Holds a share in each mesh so that the raw pointers in `meshes` stay valid until bounds_of has
  // run.
  std::vector<std::shared_ptr<const Mesh>> kept;
  std::vector<const Mesh*> meshes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (only && !only->count(static_cast<std::int64_t>(i))) continue;
    auto m = mesh_at(s, paths[i]);
    PartPayload part = part_payload(s, i, paths[i], first.at(i), *m);
    // No grouping is worked out for these paths, so each face gets object 0 and the buffer keeps
    // its one entry per face.
    part.object = b64<std::int32_t>(std::vector<std::int32_t>(m->faces.size(), 0));
    out.parts.push_back(std::move(part));
    meshes.push_back(m.get());
    kept.push_back(std::move(m));
  }
  std::tie(out.bounds, out.extents) = bounds_of(meshes);
  return out;
}

std::shared_ptr<const PaintView> paint_view(Session& s, std::int64_t i, const std::filesystem::path& path,
                                            const Mesh& mesh) {
  return s.paint.get(path.string(), [&]() -> std::shared_ptr<const PaintView> {
    const auto attrs = attrs_at(s, path);
    // Records pair with faces by position, so a list of another length cannot be drawn on this
    // mesh.
    if (!attrs || attrs->empty() || attrs->size() != mesh.faces.size()) return nullptr;
    // Spares the splitting into sub-triangles when no record carries a paint key.
    const bool painted = std::any_of(attrs->begin(), attrs->end(),
                                     [](const auto& record) { return paint::paint_key(record).has_value(); });
    if (!painted) return nullptr;
    const Part& p = s.parts.at(static_cast<std::size_t>(i));
    const auto sub = paint::sub_triangles(mesh, *attrs, p.palette.value_or(model_files::Palette{}), p.color);
    if (!sub) return nullptr;
    auto view = std::make_shared<PaintView>();
    view->positions = b64<float>(sub->positions);
    view->face = b64<std::int32_t>(sub->faces);
    view->colors = b64<std::uint8_t>(sub->colors);
    view->triangles = static_cast<std::int64_t>(sub->faces.size());
    return view;
  });
}

}  // namespace wexbay::server
