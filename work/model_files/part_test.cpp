/*
 * Pins down the record defaults, the parsing and arithmetic of placements, and the small text
 * helpers declared in part.hpp. Expected points are mostly written out by hand, so a switch
 * between row-vector and column-vector form shows up as a wrong coordinate. Placements are built
 * from attribute text through matrix, which means a parsing fault also surfaces in the world,
 * to_local and compose tests.
 */
#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/part.hpp"

namespace wexbay::model_files {
namespace {

TEST(PartRecord, DefaultsAndOwnTransform) {
  Part a;
  a.key = std::string("k");
  a.name = std::string("n");
  EXPECT_TRUE(a.physical);
  EXPECT_EQ(a.kind, "model");
  EXPECT_EQ(a.instances, 1);
  EXPECT_EQ(a.transform, identity_placement());
  EXPECT_FALSE(a.file || a.object_id || a.volume || a.root_id || a.color || a.face_colors || a.attrs || a.palette);
  Part b = a;
  b.transform[3][0] = 5.0;
  EXPECT_EQ(a.transform, identity_placement());
}

TEST(Placement, MatrixTexts) {
  EXPECT_EQ(matrix(std::nullopt), identity_placement());
  EXPECT_EQ(matrix(std::string()), identity_placement());
  const Placement M = matrix(std::string("1 0 0 0 1 0 0 0 1 10 20 30"));
  EXPECT_EQ(M[3][0], 10.0);
  EXPECT_EQ(M[3][1], 20.0);
  EXPECT_EQ(M[3][2], 30.0);
  EXPECT_EQ(M[0][3], 0.0);
  EXPECT_EQ(M[3][3], 1.0);
  EXPECT_EQ(world(Vec3{1, 2, 3}, M), (Vec3{11, 22, 33}));
  // Row vectors: the column-vector reading would give (0, -1, 0).
  EXPECT_EQ(world(Vec3{1, 0, 0}, matrix(std::string("0 1 0 -1 0 0 0 0 1 0 0 0"))), (Vec3{0, 1, 0}));
  EXPECT_EQ(matrix(std::string(" 1e0 0 0 0 +1 0 0 0 1 -2.5 0 0 "))[3][0], -2.5);
}

TEST(Placement, MalformedTextsAreRefused) {
  const std::string eleven = "1 0 0 0 1 0 0 0 1 0 0";
  // The counts here are 11, 13 and 17 numbers, then blanks only, then twelve with one infinite.
  // Blanks are refused although empty text gives the identity.
  for (const std::string& text : {eleven, eleven + " 0 0", eleven + " 0 0 0 0 0 0", std::string("   "),
                                  std::string("1 0 0 0 1 0 0 0 1 0 0 inf")}) {
    try {
      matrix(text);
      ADD_FAILURE() << text;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "This 3MF has a malformed placement (transform); re-export it from your slicer");
    }
  }
  EXPECT_THROW(matrix(std::string("1 0 0 0 1 0 0 0 1 0 0 x")), UserError);
}

TEST(Placement, ToLocalUndoesWorldAndRefusesSingular) {
  // A point (1, 2, 3) goes to (-6, 2, 1.5) by the block and to (1, -6, 10.5) after the
  // translation.
  const Placement M = matrix(std::string("0 2 0 -3 0 0 0 0 0.5 7 -8 9"));
  const std::vector<Vec3> p = {{1, 2, 3}, {-4.5, 0.25, 1e3}};
  const std::vector<Vec3> back = to_local(world(p, M), M);
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[i][c], p[i][c], 1e-12 * (1 + std::abs(p[i][c])));
  }
  EXPECT_THROW(to_local(p, matrix(std::string("1 0 0 0 0 0 0 0 1 0 0 0"))), LinearAlgebraError);
  // No row is zero here, but the second is twice the first, so the block is still singular.
  EXPECT_THROW(to_local(p, matrix(std::string("1 2 3 2 4 6 0 0 1 0 0 0"))), LinearAlgebraError);
}

TEST(Placement, ComposeAppliesInnerFirst) {
  const Placement A = matrix(std::string("0 1 0 -1 0 0 0 0 1 1 0 0"));
  const Placement T = matrix(std::string("2 0 0 0 2 0 0 0 2 0 0 5"));
  const Vec3 p{1, 2, 3};
  // With A first, p becomes (-1, 1, 3) and then (-2, 2, 11); the other order would end at (-3, 2,
  // 11).
  EXPECT_EQ(world(p, compose(A, T)), world(world(p, A), T));
}

TEST(ModuleSettings, HexAndTagFunction) {
  EXPECT_TRUE(HEX("#FF8000"));
  EXPECT_TRUE(HEX("#00ff0080"));
  EXPECT_FALSE(HEX("#FFF"));
  EXPECT_FALSE(HEX("red"));
  EXPECT_FALSE(HEX(""));
  EXPECT_FALSE(HEX("#GG0000"));
  EXPECT_EQ(C("mesh"), std::string("{") + CORE + "}mesh");
  EXPECT_EQ(CORE, std::string("http://schemas.microsoft.com/3dmanufacturing/core/2015/02"));
  EXPECT_EQ(PHYSICAL_BAMBU.count("normal_part"), 1u);
  EXPECT_EQ(PHYSICAL_PRUSA.count("ModelPart"), 1u);
}

}  // namespace
}  // namespace wexbay::model_files
