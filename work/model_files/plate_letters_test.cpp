// A plate with raised letters, made as a plate part and a lettering part, carried through every
// step from the file's parts to each part's converted share.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/contacts.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/physical.hpp"
#include "work/model_files/split.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

namespace fs = std::filesystem;
using fixtures::cuboid;

const double PLATE_TOP = 2.0;
const Mesh PLATE = cuboid({0, 0, 0}, {32, 20, PLATE_TOP});

// Three bars standing for letters, 1 mm tall, from height `bottom` (three shells of one mesh).
Mesh letters(double bottom) {
  return concatenate({cuboid({5, 5, bottom}, {7, 15, bottom + 1}), cuboid({12, 5, bottom}, {14, 15, bottom + 1}),
                      cuboid({19, 9, bottom}, {27, 11, bottom + 1})});
}

Part part_of(std::string name, Mesh mesh) {
  Part part;
  part.key = "3D/3dmodel.model#" + name;
  part.name = std::move(name);
  part.mesh = std::move(mesh);
  return part;
}

// The object's member map: each part's faces of the group, in member order of first appearance.
MemberMap members_of(const std::vector<Part>& parts, const std::vector<Member>& group,
                     std::map<std::int64_t, std::vector<std::int64_t>>& faces_of) {
  MemberMap members;
  for (const Member& m : group) {
    if (!faces_of.count(m.part)) members.push_back({m.part, nullptr});
    auto& faces = faces_of[m.part];
    faces.insert(faces.end(), m.faces.begin(), m.faces.end());
  }
  for (auto& [part, mesh] : members) {
    std::sort(faces_of[part].begin(), faces_of[part].end());
    mesh = std::make_shared<const Mesh>(submesh(parts[static_cast<std::size_t>(part)].mesh, faces_of[part]));
  }
  return members;
}

// Converts `joined` face up with the floor at the plate's top; the converted mesh.
Mesh converted(const Mesh& joined, const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("wexbay_plate_letters_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  save_stl((dir / (name + ".stl")).string(), joined);
  conversion_run::ConvertOptions options;
  options.base_z = PLATE_TOP;
  conversion_run::main((dir / (name + ".stl")).string(), (dir / (name + "_out.stl")).string(), options);
  Mesh out = load_stl((dir / (name + "_out.stl")).string(), true);
  fs::remove_all(dir);
  return out;
}

TEST(PlateAndLetters, TwoPartsGroupJoinConvertAndDivide) {
  const double tol = pair_tolerance(PLATE, letters(PLATE_TOP));
  const struct {
    const char* name;
    double bottom;
    bool near;
  } rows[] = {
      {"sunk", PLATE_TOP - 0.2, false},
      {"standing on the top", PLATE_TOP, false},
      {"floating", PLATE_TOP + 0.5 * tol, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Part> parts{part_of("plate", PLATE), part_of("lettering", letters(row.bottom))};
    const PhysicalObjects found = physical_objects(parts);
    ASSERT_EQ(found.groups.size(), 1u);
    if (row.near) {
      ASSERT_EQ(found.near_by_group[0].size(), 1u);
      EXPECT_EQ(found.near_by_group[0][0].parts, (std::array<std::int64_t, 2>{0, 1}));
      EXPECT_NEAR(found.near_by_group[0][0].gap, 0.5 * tol, 1e-6);
    } else {
      EXPECT_TRUE(found.near_by_group[0].empty());
    }
    std::map<std::int64_t, std::vector<std::int64_t>> faces_of;
    MemberMap members = members_of(parts, found.groups[0], faces_of);
    const std::int64_t base = floor_part(members, {0, 0, 1});
    EXPECT_EQ(base, 0);
    if (row.near) {
      const auto [closed, moved] = close_gaps(members, {{0, 1}}, base);
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(moved[0].first, 1);
      EXPECT_EQ(closed[0].second, members[0].second);  // the plate's very mesh
      members = closed;
    }
    std::vector<Mesh> meshes;
    for (const auto& [part, mesh] : members) meshes.push_back(*mesh);
    const Mesh joined = join(meshes).take();
    EXPECT_TRUE(is_watertight(joined));
    EXPECT_EQ(body_count(joined), 1u);

    const Mesh out = converted(joined, std::string("row") + std::to_string(&row - rows));
    const auto [shares, report] = split(members, joined, out, base);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_FALSE(shares[0].second.has_value());
    ASSERT_TRUE(shares[1].second.has_value());
    EXPECT_EQ(report.changed_parts, std::vector<std::int64_t>{1});
    EXPECT_EQ(report.added_pieces, 0);
    EXPECT_LT(report.reassembly_mismatch_volume, 1e-3 * 1e-6 * signed_volume(out));
    const MeshResult share = replace_shells(parts[1].mesh, faces_of[1], *shares[1].second);
    EXPECT_TRUE(is_closed(as_float32(share.mesh())));
  }
}

// As modelling tools export text: the plate and the letters as closed shells of one STL part.
TEST(PlateAndLetters, OneMeshOfSunkLettersIsOneObjectAndConverts) {
  Part part = part_of("stl", concatenate(PLATE, letters(PLATE_TOP - 0.2)));
  part.key = "stl";
  const PhysicalObjects found = physical_objects({part});
  ASSERT_EQ(found.groups.size(), 1u);
  EXPECT_EQ(found.groups[0].size(), 4u);
  const Mesh joined = join({part.mesh}).take();
  EXPECT_TRUE(is_watertight(joined));
  EXPECT_EQ(body_count(joined), 1u);
  const Mesh out = converted(joined, "one_mesh");
  EXPECT_TRUE(is_watertight(out));
  EXPECT_EQ(body_count(out), 1u);
  // The letters' walls are chamfered: material comes off them, none off the plate.
  EXPECT_LT(signed_volume(out), signed_volume(joined) - 1.0);
  EXPECT_GT(signed_volume(out), signed_volume(PLATE));
}

}  // namespace
}  // namespace wexbay::model_files
