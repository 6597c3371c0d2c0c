/*
 * Groups the shells of printed parts into connected objects and cuts parts whose shells fall into
 * different objects. physical_objects breaks parts into shells, compares pairs whose boxes meet,
 * and merges them in a union-find forest; groups, per-face object numbers and near pairs are read
 * from that forest only after the last merge. split_objects runs the same grouping with default
 * choices and uses the per-face numbers to cut meshes, colours and attributes along the same
 * faces.
 */
#include "work/model_files/physical.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/contacts.hpp"
#include "work/model_files/solids.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";

// The faces are numbered as in the whole part, while mesh is a separate cut-out with only those
// faces; results are reported in the part's numbering.
struct Piece {
  std::int64_t part = 0;
  Shell faces;
  Mesh mesh;
  std::optional<Solid> solid;
};

// Finds the representative of a piece's set. Each step links a piece to its grandparent, so the
// chains shorten as they are walked and parent changes even during a lookup.
std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];  // path halving
    i = parent[i];
  }
  return i;
}

std::array<std::int64_t, 2> ordered(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

PhysicalObjects physical_objects(const std::vector<Part>& parts,
                                 const std::vector<std::array<std::int64_t, 2>>& separate,
                                 const std::optional<std::vector<std::int64_t>>& origin) {
  if (origin && origin->size() != parts.size())
    throw IndexError(MODULE, "The origin list must hold one entry per part.");
  std::vector<Piece> pieces;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].physical) continue;
    for (Shell& shell : shells(parts[p].mesh)) {
      Mesh mesh = submesh(parts[p].mesh, shell);
      pieces.push_back({static_cast<std::int64_t>(p), std::move(shell), std::move(mesh), std::nullopt});
    }
  }
  // A shell's solid is made only once some other shell's box comes within reach of its own.
  std::vector<char> solid_made(pieces.size(), 0);
  // The flag, not the optional, decides whether the work has been done, so a shell is converted at
  // most once however many neighbours it has.
  auto with_solid = [&](std::size_t i) {
    if (!solid_made[i]) pieces[i].solid = manifold(pieces[i].mesh);
    solid_made[i] = 1;
  };
  std::vector<detail::ContactShape> shapes;
  // Index i means the same shell in pieces, shapes, solid_made and parent, and solids are still
  // filled into pieces after this point, so pieces must not be reordered or resized from here on.
  shapes.reserve(pieces.size());
  for (const Piece& piece : pieces) shapes.emplace_back(piece.mesh, piece.solid);

  std::vector<std::size_t> parent(pieces.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::set<std::array<std::int64_t, 2>> apart;
  for (const auto& pair : separate) apart.insert(ordered(pair[0], pair[1]));

  struct NearRecord {
    std::array<std::int64_t, 2> parts;
    double gap;
    std::size_t first;
  };
  // Near pairs are kept with a piece index rather than an object number, because later merges can
  // still change which object that piece ends in.
  std::vector<NearRecord> near;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      if (!detail::boxes_meet(shapes[i], shapes[j])) continue;
      with_solid(i);
      with_solid(j);
      const Contact contact = detail::touching(shapes[i], shapes[j]);
      if (contact.kind == 0) continue;
      const std::int64_t pi = pieces[i].part, pj = pieces[j].part;
      if (contact.kind == NEAR) {
        const bool same = pi == pj || (origin && (*origin)[static_cast<std::size_t>(pi)] ==
                                                     (*origin)[static_cast<std::size_t>(pj)]);
        // Skipping only withholds this one merge. Two separate parts that both touch a third piece
        // still end in one object, and no near pair is then recorded for them.
        if (same || apart.count(ordered(pi, pj))) continue;
        near.push_back({ordered(pi, pj), *contact.gap, i});
      }
      // Merging is transitive: if 0 meets 1 and 1 meets 2, all three share a root although 0 and 2
      // never met.
      parent[root(parent, i)] = root(parent, j);
    }
  }

  PhysicalObjects result;
  std::vector<std::int64_t> object_of_root(pieces.size(), -1);
  // Objects are numbered as their first piece comes up, so the order follows parts and their
  // shells and not which piece happens to be the root.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t r = root(parent, i);
    if (object_of_root[r] < 0) {
      object_of_root[r] = static_cast<std::int64_t>(result.groups.size());
      result.groups.emplace_back();
    }
    result.groups[static_cast<std::size_t>(object_of_root[r])].push_back({pieces[i].part, pieces[i].faces});
  }
  result.face_group.reserve(parts.size());
  for (const Part& part : parts) result.face_group.emplace_back(part.mesh.faces.size(), -1);
  for (std::size_t g = 0; g < result.groups.size(); ++g)
    for (const Member& member : result.groups[g])
      for (std::int64_t f : member.faces)
        result.face_group[static_cast<std::size_t>(member.part)][static_cast<std::size_t>(f)] = static_cast<std::int32_t>(g);
  result.near_by_group.resize(result.groups.size());
  for (const NearRecord& record : near) {
    // Both pieces of a record were merged, so looking up the first one is enough to find the
    // object.
    auto& list = result.near_by_group[static_cast<std::size_t>(object_of_root[root(parent, record.first)])];
    auto same = std::find_if(list.begin(), list.end(), [&](const NearPair& n) { return n.parts == record.parts; });
    if (same != list.end()) {
      same->gap = std::min(same->gap, record.gap);
    } else {
      list.push_back({record.parts, record.gap});
    }
  }
  return result;
}

std::pair<std::vector<Part>, std::vector<Origin>> split_objects(const std::vector<Part>& parts) {
  std::vector<Origin> origin;
  for (std::size_t i = 0; i < parts.size(); ++i) origin.push_back({static_cast<std::int64_t>(i), std::nullopt});
  // Comparing shells is costly, and a part can only be cut if it is printed and has at least two
  // shells, so other models are returned unchanged.
  const bool any = std::any_of(parts.begin(), parts.end(), [](const Part& part) {
    return part.physical && !part.mesh.faces.empty() && shells(part.mesh).size() > 1;
  });
  if (!any) return {parts, origin};

  const std::vector<std::vector<std::int32_t>> face_group = physical_objects(parts).face_group;
  std::vector<Part> split;
  origin.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    // Object numbers in order of lowest face: face numbers 1, 1, 0, 0 give found = {1, 0}, so the
    // piece called "#1" holds object 1. Non-printed parts have only -1 and leave this empty.
    std::vector<std::int32_t> found;
    for (std::int32_t g : face_group[i])
      if (g >= 0 && std::find(found.begin(), found.end(), g) == found.end()) found.push_back(g);
    if (found.size() < 2) {
      split.push_back(part);
      origin.push_back({static_cast<std::int64_t>(i), std::nullopt});
      continue;
    }
    // Everything but the per-face data is carried over; copy that without the large arrays.
    Part base;
    {
      // A field added to Part has to be added here as well, or the cut pieces silently get its
      // default value.
      Part& copy = base = Part{};
      copy.key = part.key;
      copy.name = part.name;
      copy.physical = part.physical;
      copy.kind = part.kind;
      copy.file = part.file;
      copy.object_id = part.object_id;
      copy.volume = part.volume;
      copy.root_id = part.root_id;
      copy.transform = part.transform;
      copy.instances = part.instances;
      copy.color = part.color;
      copy.palette = part.palette;
    }
    for (std::size_t k = 0; k < found.size(); ++k) {
      std::vector<std::int64_t> faces;
      // Ascending order matters: colours, attributes and the origin list are built from this same
      // sequence, so entry n of each belongs to the same original face.
      for (std::size_t f = 0; f < face_group[i].size(); ++f)
        if (face_group[i][f] == found[k]) faces.push_back(static_cast<std::int64_t>(f));
      Part piece = base;
      piece.key = part.key + "#" + std::to_string(k + 1);
      piece.name = part.name + " " + std::to_string(k + 1);
      piece.mesh = submesh(part.mesh, faces);
      if (part.face_colors) {
        std::vector<Rgb> rows;
        for (std::int64_t f : faces) rows.push_back(part.face_colors->at(static_cast<std::size_t>(f)));
        piece.face_colors = std::move(rows);
      }
      if (part.attrs) {
        AttributeList records;
        for (std::int64_t f : faces) records.push_back(part.attrs->at(static_cast<std::size_t>(f)));
        // A piece whose faces carry no attributes leaves attrs absent instead of holding a list of
        // empty records.
        if (any_attributes(records)) piece.attrs = std::move(records);
      }
      split.push_back(std::move(piece));
      origin.push_back({static_cast<std::int64_t>(i), std::move(faces)});
    }
  }
  return {std::move(split), std::move(origin)};
}

}  // namespace wexbay::model_files
