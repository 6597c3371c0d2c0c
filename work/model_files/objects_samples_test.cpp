// Physical objects, their split parts and each object's join on every shared sample model.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/physical.hpp"
#include "work/model_files/read.hpp"

namespace wexbay::model_files {
namespace {

const std::string SECOND_SENTENCE = "These parts come within tolerance of each other but do not form one solid (";

std::vector<std::filesystem::path> samples() {
  std::vector<std::filesystem::path> out;
  for (const char* folder : {"3mf", "stl/flat", "stl/curved"})
    for (const auto& entry : std::filesystem::directory_iterator(testdata::folder() + "/" + folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Every face of every part in one object or, for a part that is not printed, in none; each
// object joins into one body or is refused with one of join's two sentences.
void check_model(const std::vector<Part>& parts) {
  const PhysicalObjects found = physical_objects(parts);
  ASSERT_EQ(found.face_group.size(), parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    ASSERT_EQ(found.face_group[p].size(), parts[p].mesh.faces.size());
    for (std::int32_t g : found.face_group[p]) {
      if (parts[p].physical) EXPECT_TRUE(g >= 0 && g < static_cast<std::int32_t>(found.groups.size()));
      else EXPECT_EQ(g, -1);
    }
  }
  const auto [split, origin] = split_objects(parts);
  ASSERT_EQ(split.size(), origin.size());
  const PhysicalObjects after = physical_objects(split);
  for (const std::vector<Member>& group : after.groups) {
    std::map<std::int64_t, std::vector<std::int64_t>> faces_of;
    for (const Member& m : group) faces_of[m.part].insert(faces_of[m.part].end(), m.faces.begin(), m.faces.end());
    std::vector<Mesh> meshes;
    for (auto& [part, faces] : faces_of) {
      std::sort(faces.begin(), faces.end());
      meshes.push_back(submesh(split[part].mesh, faces));
    }
    try {
      const MeshResult joined = join(meshes);
      EXPECT_EQ(body_count(joined.mesh()), 1u);
    } catch (const UserError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what == OPEN_PART_MESSAGE || what.rfind(SECOND_SENTENCE, 0) == 0) << what;
    }
  }
}

TEST(ObjectsSamples, EveryReadableModelGroupsSplitsAndJoins) {
  WEXBAY_NEED_TESTDATA();
  for (const std::filesystem::path& path : samples()) {
    SCOPED_TRACE(path.filename().string());
    std::vector<Part> parts;
    try {
      parts = read(path);
    } catch (const UserError&) {
      continue;  // refused by the reader: nothing to group
    }
    check_model(parts);
  }
}

TEST(ObjectsSamples, TriangleSoupJoinedAsOneMeshIsNoClosedSolid) {
  WEXBAY_NEED_TESTDATA();
  const std::vector<Part> parts = read(testdata::folder() + "/broken/trimesh_triangle_soup.stl");
  ASSERT_EQ(parts.size(), 1u);
  try {
    join({parts[0].mesh});
    ADD_FAILURE() << "joined a triangle soup";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), OPEN_PART_MESSAGE);
  }
}

}  // namespace
}  // namespace wexbay::model_files
