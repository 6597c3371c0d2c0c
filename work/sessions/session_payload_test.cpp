/*
 * Checks what a client receives for a version: base64 arrays, bounds, face counts, paint views and
 * face colours. Sessions are opened from generated files or a sample, then given further versions
 * so that payload and geometry can be compared across them. The meshes and paint views lie in
 * per-session caches keyed by path, so sidecars have to be written before the first read of their
 * file, and a cached entry can stand in for a file.
 */
#include "work/sessions/payload.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/base/shared_testdata.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;

class Payload : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
};

TEST(Base64, ElementsLittleEndianWithPadding) {
  EXPECT_EQ(b64<float>(std::vector<double>{1.0, 2.0}), "AACAPwAAAEA=");
  // The length 8 must be given because the literal starts with a zero byte and would otherwise end
  // there. These are the same bytes as the floats 1.0 and 2.0 above, lowest byte first.
  EXPECT_EQ(base64(std::string("\x00\x00\x80\x3F\x00\x00\x00\x40", 8)), "AACAPwAAAEA=");
  EXPECT_EQ(b64<std::int32_t>(std::vector<std::int32_t>{-1}), "/////w==");
  // The target type sets the width: each 64-bit value is narrowed to four bytes, so 1 becomes 01
  // 00 00 00 and 256 becomes 00 01 00 00.
  EXPECT_EQ(b64<std::uint32_t>(std::vector<std::int64_t>{1, 256}), "AQAAAAABAAA=");
  EXPECT_EQ(b64<std::uint8_t>(std::vector<int>{255, 0, 128}), "/wCA");
  EXPECT_EQ(b64<float>(std::vector<double>{}), "");
  EXPECT_EQ(base64("ab"), "YWI=");
}

TEST_F(Payload, GeometryOfSomePartsAndBoundsOverFacedMeshes) {
  const auto file = fixtures::threemf_file("three.3mf", {box(), box({3, 0, 0}), box({6, 0, 0})});
  const OpenedSession opened = open_session(file, "three.3mf");
  const SessionPtr s = sessions.at(opened.session);
  const auto paths = s->state()->versions[0]->paths;
  const VersionGeometry only = geometry(*s, paths, std::set<std::int64_t>{2});
  ASSERT_EQ(only.parts.size(), 1u);
  // A filtered result keeps the part's index in the session, not its position in the shorter list,
  // and its bounds cover only the chosen part.
  EXPECT_EQ(only.parts[0].index, 2);
  EXPECT_EQ(only.bounds, (Bounds{Vec3{6, 0, 0}, Vec3{7, 1, 1}}));
  EXPECT_EQ(only.extents, (Vec3{1, 1, 1}));
  EXPECT_EQ(only.to_json().dump(), geometry(*s, paths, std::set<std::int64_t>{2}).to_json().dump());

  // Part 1 loses its faces in a later version: it counts for nothing in the bounds.
  const fs::path empty = s->dir / "empty_part.stl";
  // The loader puts an empty mesh into the cache under this path, so later lookups find it and no
  // such file has to exist on disk.
  s->cache.get(empty.string(), [] { return std::make_shared<const Mesh>(); });
  fixtures::add_version(*s, {paths[0], empty, paths[2]}, "Emptied");
  const ModelPayload out = payload(*s);
  EXPECT_EQ(out.parts[1].faces, 0);
  EXPECT_EQ(out.parts[1].indices, "");
  EXPECT_EQ(out.parts[1].watertight, false);
  EXPECT_EQ(out.bounds, (Bounds{Vec3{0, 0, 0}, Vec3{7, 1, 1}}));
  // Two boxes of 12 triangles and one empty part give 24. The empty part is reported as not
  // watertight, which makes the whole model not watertight too.
  EXPECT_EQ(out.faces, 24);
  EXPECT_FALSE(out.watertight);
  const auto json = out.to_json();
  EXPECT_EQ(json["parts"][1]["watertight"], false);
  // Eight vertices of three 4-byte floats are 96 bytes, and base64 turns each 3 bytes into 4
  // characters: 128 without padding.
  EXPECT_EQ(json["parts"][0]["positions"].get<std::string>().size(), 32u * 3 * 4 / 3);
  // With only the empty part chosen there are no points to take bounds from, so the request is
  // refused.
  EXPECT_THROW(geometry(*s, {paths[0], empty, paths[2]}, std::set<std::int64_t>{1}), UserError);
}

TEST_F(Payload, BoundsAreSentAtFullPrecision) {
  const auto file = fixtures::stl_file("fine.stl", box({0.1, 0.2, 0.3}));
  const auto json = open_session(file, "fine.stl").to_json();
  // The STL holds 32-bit floats; the bounds are those values as doubles, not rounded again.
  EXPECT_EQ(json["bounds"][0][0].get<double>(), static_cast<double>(0.1f));
  EXPECT_NE(json["bounds"][0][0].get<double>(), 0.1);
}

TEST_F(Payload, PaintIsExpandedOncePerFile) {
  const auto file = fixtures::stl_file("painted.stl", box());
  std::string side = "[";
  // Faces 1, 2 and 3 are painted and the other nine records are empty, which gives the three paint
  // triangles expected below.
  for (int f = 0; f < 12; ++f) side += f == 0 ? "{}" : (f < 4 ? ", {\"paint_color\": \"4\"}" : ", {}");
  std::ofstream(sidecar_path(file)) << side << "]";
  const OpenedSession opened = open_session(file, "painted.stl");
  const SessionPtr s = sessions.at(opened.session);
  const auto first = opened.payload.parts[0].paint;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->triangles, 3);
  const ModelPayload again = payload(*s);
  EXPECT_EQ(again.parts[0].paint, first);  // the cached view itself, not a new expansion
  EXPECT_EQ(opened.to_json()["parts"][0]["paint"]["triangles"], 3);

  // A sidecar whose length differs from the face count gives no paint, and that is cached too.
  const auto other = fixtures::stl_file("short.stl", box());
  std::ofstream(sidecar_path(other)) << R"([{"paint_color": "4"}])";
  EXPECT_EQ(paint_view(*s, 0, other, box()), nullptr);
  // The outer optional holds a value while the pointer inside is null: "looked up, no paint". An
  // empty optional would mean that the path had not been looked up yet.
  EXPECT_EQ(s->paint.peek(other.string()), std::optional<std::shared_ptr<const PaintView>>(nullptr));
}

TEST_F(Payload, FaceColoursOnlyWhileThePartKeepsItsFirstFile) {
  WEXBAY_NEED_TESTDATA();
  const OpenedSession opened =
      open_session(testdata::folder() + "/3mf/3mfc_material_dodeca_chain_loop_color.3mf", "dodeca.3mf");
  const SessionPtr s = sessions.at(opened.session);
  std::int64_t coloured = -1;
  for (std::size_t i = 0; i < s->parts.size(); ++i)
    if (opened.payload.parts[i].face_colors) coloured = static_cast<std::int64_t>(i);
  ASSERT_GE(coloured, 0);
  auto paths = s->state()->versions[0]->paths;
  const fs::path moved = s->dir / "versions" / "other.stl";
  fs::create_directories(moved.parent_path());
  // The same mesh is saved under a new path, so the colours disappear because of the changed path
  // alone and not because of different geometry.
  save_stl(moved.string(), *mesh_at(*s, paths[static_cast<std::size_t>(coloured)]));
  paths[static_cast<std::size_t>(coloured)] = moved;
  fixtures::add_version(*s, paths, "Converted");
  EXPECT_FALSE(payload(*s).parts[static_cast<std::size_t>(coloured)].face_colors);
  // The first version still has them when shown by number.
  const auto first = model(opened.session, "0");
  EXPECT_TRUE(first["parts"][static_cast<std::size_t>(coloured)].contains("face_colors"));
}

}  // namespace
}  // namespace wexbay::server
