/*
 * Checks how the parts of an object are gathered and joined into one mesh for a given plane
 * normal. members_of lists the faces that each part contributes, and joined_for turns them into
 * one solid, caching it in the current version under the object and the rounded normal. A part
 * that is a whole object with a single body is used as it is; anything else is written to a
 * numbered file in the version's folder. The tests therefore watch both the cache entries and the
 * folder, so that needless files or traces of a failed join are noticed.
 */
#include "work/sessions/objects.hpp"

#include <gtest/gtest.h>

#include "work/sessions/gaps.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;

class Objects : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
};

// An axis-aligned box from `lo` to `hi`, outward.
Mesh block(const Vec3& lo, const Vec3& hi) {
  // Relies on box() having corners at exactly 0 or 1, so each coordinate can be swapped for a
  // lower or upper bound. The faces are kept, so they point outward as long as lo is below hi.
  Mesh m = box();
  for (Vec3& v : m.vertices)
    for (int k = 0; k < 3; ++k) v[k] = v[k] == 0.0 ? lo[k] : hi[k];
  return m;
}

// Searching back from position 0 tests for the prefix. The names are sorted because directory
// iteration has no fixed order.
std::vector<std::string> object_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind("object_", 0) == 0) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Objects, NamesAndEdits) {
  const SessionPtr s = fixtures::open_parts({box(), box({3, 0, 0}), box({6, 0, 0}), box({9, 0, 0})},
                                            {"Base", "Logo", "Rim", "Knob"});
  EXPECT_EQ(object_name(*s, {0, 1, 2}), "Base +2");
  EXPECT_EQ(object_name(*s, {1}), "Logo");
  EXPECT_EQ(object_name(*s, {0, 1, 2, 3}), "Base +3");

  EXPECT_FALSE(edited(*s, {0, 1, 2, 3}));
  // An empty list of parts counts as unedited.
  EXPECT_FALSE(edited(*s, {}));
  // Parts 1 and 2 both get new files, but just the file of part 2 is then entered in rebuilt.
  const fs::path converted = fixtures::part_file(*s, "part_001.stl", box({3, 0, 0}));
  const fs::path repaired = fixtures::part_file(*s, "repaired_002.stl", box({6, 0, 0}));
  fixtures::add_version(*s, fixtures::paths_with(*s, {{1, converted}, {2, repaired}}), "Step");
  {
    std::lock_guard guard(lock);
    // A state already published may be in use by readers, so the change is made in a copy, which
    // is then published under the lock.
    auto next = std::make_shared<SessionState>(*s->state());
    next->rebuilt.insert(repaired.string());
    s->publish(next);
  }
  // Part 1 has a new file that is not in rebuilt, so it counts as edited, and one such part is
  // enough for a whole list. Part 2 also has a new file, but being in rebuilt it does not count,
  // so the list 0, 2, 3 is unedited.
  EXPECT_TRUE(edited(*s, {1}));
  EXPECT_TRUE(edited(*s, {0, 2, 1}));
  EXPECT_FALSE(edited(*s, {0, 2, 3}));
}

TEST_F(Objects, MembersListAPartOnceWithAllItsShells) {
  // Part 1 touches both boxes of part 0 (face to face), so all three shells are one object.
  const SessionPtr s = fixtures::open_parts({box(), box({1, 0, 0})});
  // The shells of part 0 span x from 0 to 1 and from 2 to 3, and part 1 fills the space between
  // them.
  const Mesh two_shells = concatenate(box(), box({2, 0, 0}));
  fixtures::add_version(*s, fixtures::paths_with(*s, {{0, fixtures::part_file(*s, "p0.stl", two_shells)}}), "Two");
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  const Members members = members_of(*s, 0);
  ASSERT_EQ(members.size(), 2u);
  std::map<std::int64_t, std::size_t> sizes;
  // Part 0 appears once although it has two shells in the object, and its face numbers are
  // ascending and without repeats.
  for (const auto& [part, faces] : members) {
    sizes[part] = faces.size();
    EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end()));
    EXPECT_EQ(std::adjacent_find(faces.begin(), faces.end()), faces.end());
  }
  // Two boxes of 12 faces each.
  EXPECT_EQ(sizes[0], 24u);
  EXPECT_EQ(sizes[1], 12u);
  EXPECT_THROW(members_of(*s, 1), IndexError);
}

TEST_F(Objects, WholeSingleBodyPartIsItsOwnFile) {
  const SessionPtr s = fixtures::open_parts({box(), box({3, 0, 0})});
  const auto state = s->state();
  const JoinedObject joined = joined_for(*s, 1, {0, 0, 1});
  // With one part of one body there is nothing to join: path and mesh are those of the version
  // itself, and no object file is written.
  EXPECT_EQ(joined.path, state->current.version->paths[1]);
  EXPECT_EQ(joined.joined, state->current.meshes[1]);
  EXPECT_EQ(joined.base, 1);
  EXPECT_TRUE(object_files(state->current.version->dir).empty());
  // Normals equal at 6 decimals share the entry.
  const JoinedObject again = joined_for(*s, 1, {1e-7, -4e-7, 1.0000004});
  EXPECT_EQ(again.joined, joined.joined);
  EXPECT_EQ(state->current.joined->entries.size(), 1u);
  // Not-a-number is unequal even to itself, so it could not serve as a cache key; such a normal is
  // refused.
  EXPECT_THROW(joined_for(*s, 1, {0, 0, std::nan("")}), UserError);
  EXPECT_THROW(joined_for(*s, 2, {0, 0, 1}), IndexError);
}

TEST_F(Objects, PiecesAreJoinedIntoNumberedFiles) {
  // Parts 0-3 are single boxes; part 4 becomes two boxes apart (objects 4 and 5) and part 0 a
  // box with a smaller one standing on its side face (one object of two bodies).
  std::vector<Mesh> meshes;
  for (int i = 0; i < 5; ++i) meshes.push_back(box({3.0 * i, 0, 0}));
  const SessionPtr s = fixtures::open_parts(meshes);
  const Mesh apart = concatenate(box({12, 0, 0}), box({12, 5, 0}));
  // The small box covers the middle of the face x = 1 and reaches out to x = 1.5, so the two
  // bodies touch without overlapping.
  const Mesh standing = concatenate(box(), block({1, 0.25, 0.25}, {1.5, 0.75, 0.75}));
  fixtures::add_version(*s,
                        fixtures::paths_with(*s, {{4, fixtures::part_file(*s, "p4.stl", apart)},
                                                  {0, fixtures::part_file(*s, "p0.stl", standing)}}),
                        "Step");
  const auto state = s->state();
  const auto& groups = state->current.grouping->groups;
  // Part 0 gives one object, parts 1 to 3 one each, and part 4 two.
  ASSERT_EQ(groups.size(), 6u);
  ASSERT_EQ(groups[4].size(), 1u);
  ASSERT_EQ(groups[4][0].part, 4);
  const fs::path dir = state->current.version->dir;

  // The last number in the name counts the files written for the version, whichever object they
  // belong to. Object 5 is asked for first and gets 00, then object 4 gets 01.
  const JoinedObject fifth = joined_for(*s, 5, {0, 0, 1});
  EXPECT_EQ(fifth.path, dir / "object_005_00.stl");
  const JoinedObject fourth = joined_for(*s, 4, {0, 0, 1});
  EXPECT_EQ(fourth.path, dir / "object_004_01.stl");
  EXPECT_EQ(fourth.base, 4);
  // Only one of the two boxes of part 4 belongs to this object, so 12 of its 24 faces are used.
  EXPECT_EQ(fourth.joined->faces.size(), 12u);
  // The opposite normal is another entry, and another file.
  const JoinedObject flipped = joined_for(*s, 4, {0, 0, -1});
  EXPECT_EQ(flipped.path, dir / "object_004_02.stl");
  // Answered from the cache without a new file, which is why the next join gets number 03 and not
  // 04.
  EXPECT_EQ(joined_for(*s, 4, {0, 0, 1}).joined, fourth.joined);

  const JoinedObject bodies = joined_for(*s, 0, {0, 0, 1});
  EXPECT_EQ(bodies.path, dir / "object_000_03.stl");
  EXPECT_EQ(body_count(*bodies.joined), 1u);
  EXPECT_EQ(object_files(dir),
            (std::vector<std::string>{"object_000_03.stl", "object_004_01.stl", "object_004_02.stl",
                                      "object_005_00.stl"}));
}

TEST_F(Objects, BodiesTheUnionCannotMergeCacheNothing) {
  const SessionPtr s = fixtures::open_parts({box(), box({1.000001, 0, 0})}, {"Base", "Logo"});
  const auto state = s->state();
  ASSERT_EQ(state->current.grouping->groups.size(), 1u);
  ASSERT_EQ(unresolved(*s, 0).size(), 1u);
  // The second attempt shows that a failed join is not remembered: it runs into the same refusal,
  // and neither attempt leaves a cache entry or a file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      joined_for(*s, 0, {0, 0, 1});
      FAIL() << "joined";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(),
                   "These parts come within tolerance of each other but do not form one solid (2 bodies). Choose to "
                   "close the gap, or move them into contact or overlap them slightly in the slicer");
    }
  }
  EXPECT_TRUE(state->current.joined->entries.empty());
  EXPECT_TRUE(object_files(state->current.version->dir).empty());
}

}  // namespace
}  // namespace wexbay::server
