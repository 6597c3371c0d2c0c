/*
 * Exercises split, snap and replace_shells on small boxes whose volumes and distances can be
 * worked out by hand. Most split tests join a plate and a block, build a converted solid by
 * altering one box or adding another, and check which part receives the change and what the report
 * says. The remaining tests check the limits of snapping and the face order after a replacement.
 */
#include "work/model_files/split.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/solids.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

// The block stands on the plate's top face at z = 1: they share a contact area but no volume, so
// the union holds 100 + 8 = 108.
const Mesh PLATE = cuboid({0, 0, 0}, {10, 10, 1});
const Mesh BLOCK = cuboid({2, 2, 1}, {4, 4, 3});

Mesh united(const std::vector<Mesh>& meshes) { return join(meshes).take(); }

// The part numbers equal the positions in the list, so tests can use an owner's number as an index
// into the shares.
MemberMap plate_and_block(const Mesh& plate = PLATE, const Mesh& block = BLOCK) {
  return {{0, std::make_shared<const Mesh>(plate)}, {1, std::make_shared<const Mesh>(block)}};
}

// Returns the message of a SplitError, or an empty text when the division succeeds. Other
// exceptions pass through and fail the test.
std::string split_error(const MemberMap& members, const Mesh& joined, const Mesh& converted) {
  try {
    split(members, joined, converted);
  } catch (const SplitError& e) {
    return e.what();
  }
  return "";
}

TEST(Split, OnePartTakesTheWholeConvertedMesh) {
  const Mesh converted = cuboid({0, 0, 0}, {3, 3, 3});
  // The number 4 differs from the position 0, so this also shows that the part's own number is
  // returned.
  const auto [shares, report] = split({{4, std::make_shared<const Mesh>(PLATE)}}, PLATE, converted);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].first, 4);
  EXPECT_EQ(shares[0].second, converted);
  EXPECT_EQ(report.to_json().dump(), R"({"method":"single_part"})");
}

TEST(Split, RemovedMaterialComesOffThePartItLayIn) {
  const Mesh joined = united({PLATE, BLOCK});
  // The block is cut from height 2 to 1.5, so its volume falls from 8 to 6 and 2 is removed.
  const Mesh converted = united({PLATE, cuboid({2, 2, 1}, {4, 4, 2.5})});
  const auto [shares, report] = split(plate_and_block(), joined, converted, 0);
  EXPECT_FALSE(shares[0].second.has_value());
  ASSERT_TRUE(shares[1].second.has_value());
  // Closedness is checked after rounding to 32-bit floats, which could merge or part vertices that
  // lie very close.
  EXPECT_TRUE(is_closed(as_float32(*shares[1].second)));
  EXPECT_NEAR(signed_volume(*shares[1].second), 6.0, 1e-9);
  EXPECT_EQ(report.changed_parts, std::vector<std::int64_t>{1});
  EXPECT_EQ(report.added_pieces, 0);
  EXPECT_NEAR(report.removed_volume, 2.0, 1e-9);
  EXPECT_LT(report.reassembly_mismatch_volume, 1e-9);
  const auto keys = report.to_json();
  std::vector<std::string> names;
  for (const auto& item : keys.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{"method", "snapped_vertices", "removed_volume", "added_volume", "added_pieces",
                                             "reassembly_mismatch_volume", "changed_parts"}));
}

TEST(Split, AddedPiecesGoToTheBaseElseTheNearestPart) {
  const Mesh joined = united({PLATE, BLOCK});
  // The added box stands on the plate: four corners lie on it and four are 1 above, a mean
  // distance of 0.5. Its corners are at least 2.8 from the block.
  const Mesh converted = united({PLATE, BLOCK, cuboid({6, 6, 1}, {8, 8, 2})});
  struct Row {
    std::optional<std::int64_t> base;
    std::int64_t owner;
  };
  // Base 1 wins although the block is farther away. With no base, or with 7, which is no member,
  // the nearest part takes the piece.
  for (const Row& row : {Row{1, 1}, Row{std::nullopt, 0}, Row{7, 0}}) {
    const auto [shares, report] = split(plate_and_block(), joined, converted, row.base);
    EXPECT_EQ(report.added_pieces, 1);
    EXPECT_EQ(report.changed_parts, std::vector<std::int64_t>{row.owner});
    ASSERT_TRUE(shares[static_cast<std::size_t>(row.owner)].second.has_value());
    EXPECT_FALSE(shares[static_cast<std::size_t>(1 - row.owner)].second.has_value());
  }
}

TEST(Split, AThinFilmIsDroppedAndCountsOnlyInTheMismatch) {
  const Mesh joined = united({PLATE, BLOCK});
  // The film's volume is 4 / 65536, about 6.1e-5: more than the volume noise limit, so it is the
  // thickness test that drops it, yet small enough for the reassembly check to accept.
  const Mesh converted = united({PLATE, BLOCK, cuboid({6, 6, 1}, {8, 8, 1 + 1.0 / 65536})});
  const auto [shares, report] = split(plate_and_block(), joined, converted);
  EXPECT_EQ(report.added_pieces, 0);
  EXPECT_TRUE(report.changed_parts.empty());
  EXPECT_NEAR(report.reassembly_mismatch_volume, 4.0 / 65536, 1e-9);
}

TEST(Split, FailuresNameTheirCause) {
  const Mesh joined = united({PLATE, BLOCK});
  Mesh open_plate = PLATE;
  open_plate.faces.pop_back();
  Mesh open_block = BLOCK;
  open_block.faces.pop_back();
  // This film covers 5 by 10, so dropping it leaves 50 / 65536 = 0.000763, above the limit of
  // about 1.08e-4. The rfind call at position 0 tests for a prefix.
  const std::string film_error = split_error(
      plate_and_block(), joined, united({PLATE, BLOCK, cuboid({5, 0, 1}, {10, 10, 1 + 1.0 / 65536})}));
  EXPECT_EQ(film_error.rfind("The parts do not reassemble into the converted solid (difference 0.000763); not dividing it", 0), 0u)
      << film_error;
  EXPECT_EQ(split_error(plate_and_block(), joined, open_block),
            "The joined or converted solid is not closed; cannot divide it among the parts");
  // Both members are open and the first in order is named. The converted solid equals the joined
  // one, so the error does not depend on any change.
  EXPECT_EQ(split_error(plate_and_block(open_plate, open_block), joined, joined),
            "Part 0 is not a closed solid; cannot take its share of the conversion");
  EXPECT_EQ(split_error(plate_and_block(PLATE, open_block), joined, joined),
            "Part 1 is not a closed solid; cannot take its share of the conversion");
  // With only the plate left, nothing of the block remains.
  EXPECT_EQ(split_error(plate_and_block(), joined, PLATE), "Part 1 would be removed entirely by the conversion");
}

TEST(Snap, AReferenceVertexIsTakenByOneVertexAtMost) {
  // Vertices 0 and 1 are both within 1e-6 of the first reference point, so neither gets it. Vertex
  // 3 alone claims the second and moves by 1e-7.
  const Mesh mesh{{{0, 0, 0}, {1e-7, 0, 0}, {1, 0, 0}, {0, 1, 1e-7}}, {{0, 1, 2}, {0, 2, 3}}};
  const auto [snapped, count] = snap(mesh, {{0, 0, 5e-8}, {0, 1, 0}}, 1e-6);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(snapped.unchanged());
  EXPECT_EQ(snapped.mesh().vertices[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(snapped.mesh().vertices[3], (Vec3{0, 1, 0}));
  const auto [same, none] = snap(mesh, {{5, 5, 5}}, 1e-6);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(&same.mesh(), &mesh);
  // The bound is a strict one: a reference vertex exactly the tolerance away is not taken.
  const double step = std::ldexp(1.0, -20);
  // The offset is a power of two, so the distance and its square are exact. The next larger double
  // is then enough to turn a miss into a hit.
  for (const auto& [tolerance, count] : {std::pair{4 * step, 0}, std::pair{std::nextafter(4 * step, 1.0), 1}}) {
    const auto [result, moved] = snap(mesh, {{1 + 4 * step, 0, 0}}, tolerance);
    EXPECT_EQ(moved, count) << tolerance;
    EXPECT_EQ(result.unchanged(), count == 0);
  }
}

TEST(ReplaceShells, KeptFacesComeFirstThenTheNewMesh) {
  // Each box has 12 faces: 0 to 11 are the far cuboid, 12 to 23 the block.
  const Mesh part = concatenate(cuboid({5, 0, 0}, {6, 1, 1}), BLOCK);
  const Mesh fresh = cuboid({0, 0, 0}, {1, 1, 1});
  std::vector<std::int64_t> all(24);
  // Filled downwards, so the first 12 entries are 23 to 12, the block's faces, and the indices
  // arrive unsorted.
  for (std::int64_t f = 0; f < 24; ++f) all[static_cast<std::size_t>(f)] = 23 - f;
  EXPECT_EQ(&replace_shells(part, all, fresh).mesh(), &fresh);
  EXPECT_EQ(replace_shells(part, {}, fresh).mesh(), concatenate(part, fresh));
  std::vector<std::int64_t> second(all.begin(), all.begin() + 12);
  EXPECT_EQ(replace_shells(part, second, fresh).mesh(), concatenate(cuboid({5, 0, 0}, {6, 1, 1}), fresh));
  // 24 is one past the last face.
  EXPECT_THROW(replace_shells(part, {24}, fresh), IndexError);
}

}  // namespace
}  // namespace wexbay::model_files
