#include "engine/geometry/stl.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay {
namespace {

void set_float(std::string& bytes, std::size_t at, float value) { std::memcpy(&bytes[at], &value, 4); }
void set_count(std::string& bytes, std::uint32_t count) { std::memcpy(&bytes[80], &count, 4); }

std::string error_of(std::string_view bytes) {
  try {
    from_stl_bytes(bytes);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(Stl, BinaryRoundTripKeepsTheBox) {
  const Mesh box = fixtures::unit_box({-2.0, 3.5, 0.25});
  const std::string bytes = to_stl_bytes(box);
  ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
  float normal[3];
  std::memcpy(normal, bytes.data() + 84, 12);  // face 0 is the bottom, facing -z
  EXPECT_EQ(normal[2], -1.0f);
  EXPECT_EQ(bytes[84 + 48], 0);
  EXPECT_EQ(bytes[84 + 49], 0);

  const Mesh read = from_stl_bytes(bytes);
  EXPECT_EQ(read.vertices.size(), 8u);
  ASSERT_EQ(read.faces.size(), box.faces.size());
  for (std::size_t f = 0; f < box.faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(read.vertices[read.faces[f][k]], box.vertices[box.faces[f][k]]);
  }
  // Vertices come in order of first use, so a second trip changes nothing at all.
  EXPECT_EQ(from_stl_bytes(to_stl_bytes(read)), read);
  EXPECT_EQ(from_stl_bytes(bytes, false).vertices.size(), 36u);
}

TEST(Stl, ReadsAscii) {
  const std::string text =
      "solid tetra\n"
      "facet normal 0 0 -1\n outer loop\n  vertex 0 0 0\n  vertex 0 1 0\n  vertex 1 0 0\n"
      " endloop\nendfacet\n"
      "  facet normal 0 -1 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 0 1 endloop endfacet\n"
      "facet normal -1 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendloop\nendfacet\n"
      "facet normal 1 1 1\nouter loop\nvertex 1e0 0 0\nvertex 0 +1 0\nvertex 0 0 1.0\nendloop\nendfacet\n"
      "endsolid tetra\n";
  const Mesh mesh = from_stl_bytes(text);
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.faces.size(), 4u);
  EXPECT_DOUBLE_EQ(signed_volume(mesh), 1.0 / 6.0);
}

TEST(Stl, ReadsAsciiInAnyCaseAndAfterAByteOrderMark) {
  const std::string lower =
      "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
      "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
  std::string upper = lower;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  const std::string bom = "\xEF\xBB\xBF";
  const Mesh expected = from_stl_bytes(lower);
  ASSERT_EQ(expected.faces.size(), 2u);
  for (const std::string& text : {upper, bom + lower, bom + upper,
                                  std::string("Solid T\nFacet Normal 0 0 1\nOuter Loop\nVertex 0 0 0\n"
                                              "Vertex 1 0 0\nVertex 0 1 0\nEndLoop\nEndFacet\nFACET NORMAL 0 0 1\n"
                                              "OUTER LOOP\nVERTEX 1 0 0\nVERTEX 1 1 0\nVERTEX 0 1 0\nENDLOOP\n"
                                              "ENDFACET\nEndSolid T\n")}) {
    EXPECT_EQ(from_stl_bytes(text), expected) << text.substr(0, 12);
  }
}

TEST(Stl, ADirectoryIsReportedAsOne) {
  const std::string folder = ::testing::TempDir();
  for (const bool reading : {true, false}) {
    try {
      reading ? (void)load_stl(folder) : save_stl(folder, fixtures::tetrahedron());
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos) << e.what();
      EXPECT_EQ(e.path(), folder);
    }
  }
}

// Only regular files are read: a pipe would block for ever and a device may never end.
TEST(Stl, OnlyRegularFilesAreRead) {
  const std::string pipe = ::testing::TempDir() + "stl_pipe.stl";
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    try {
      (void)load_stl(path);
      ADD_FAILURE() << path << " read";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
    }
  }
}

TEST(Stl, BadInputRaisesClearErrors) {
  const std::string good = to_stl_bytes(fixtures::tetrahedron());
  std::string more = good;
  set_count(more, 3);
  std::string fewer = good;
  set_count(fewer, 5);
  std::string nan = good;
  set_float(nan, 84 + 50 * 2 + 12 + 4, std::numeric_limits<float>::quiet_NaN());
  std::string infinite = good;
  set_float(infinite, 84 + 50 * 3 + 40, std::numeric_limits<float>::infinity());

  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {good.substr(0, good.size() - 1),
       "The STL file is truncated: its header announces 4 triangles (284 bytes), but the file has "
       "only 283 bytes."},
      {fewer,
       "The STL file is truncated: its header announces 5 triangles (334 bytes), but the file has "
       "only 284 bytes."},
      {more,
       "The STL file's triangle count does not match its size: its header announces 3 triangles "
       "(234 bytes), but the file has 284 bytes."},
      {"", "The STL file is too short: it has 0 bytes, fewer than the 84 bytes of a binary STL header."},
      {nan, "The STL file holds a coordinate that is not a finite number (triangle 3)."},
      {infinite, "The STL file holds a coordinate that is not a finite number (triangle 4)."},
      {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n",
       "The ASCII STL file cannot be read: a facet does not have exactly three vertices (line 7)."},
      {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 nan\n",
       "The ASCII STL file cannot be read: a coordinate is not a finite number (line 4)."},
      {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 1,5\n",
       "The ASCII STL file cannot be read: \"1,5\" is not a number (line 4)."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message);
}

TEST(Stl, WritingRefusesCoordinatesFloat32CannotHold) {
  Mesh mesh = fixtures::tetrahedron();
  mesh.vertices[2][1] = 1e39;
  EXPECT_THROW(to_stl_bytes(mesh), UserError);
  mesh.vertices[2][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(to_stl_bytes(mesh), UserError);
  mesh.vertices[2][1] = 3.4028235e38;  // rounds to the largest float: storable
  EXPECT_NO_THROW(to_stl_bytes(mesh));
}

TEST(Stl, RandomBytesNeverCrashTheReader) {
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::string words[] = {"solid", "facet", "normal", "outer", "loop", "vertex", "endloop",
                               "endfacet", "endsolid", "1.5", "-2e3", "nan", "inf", "x", "\n", " "};
  const std::string tetra = to_stl_bytes(fixtures::tetrahedron());
  int read = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    std::string bytes;
    switch (trial % 4) {
      case 0:  // raw noise
        bytes.resize(next() % 400);
        for (char& b : bytes) b = static_cast<char>(next());
        break;
      case 1: {  // a binary header whose count may or may not fit the body
        const std::uint32_t count = static_cast<std::uint32_t>(next() % 6);
        bytes.assign(84 + 50 * count + (next() % 3 == 0 ? next() % 7 : 0), '\0');
        for (char& b : bytes) b = static_cast<char>(next());
        set_count(bytes, count);
        break;
      }
      case 2:  // ASCII-like word salad
        bytes = "solid ";
        for (int w = static_cast<int>(next() % 60); w > 0; --w) bytes += words[next() % 16] + " ";
        break;
      default:  // a valid file with a few bytes flipped or cut
        bytes = tetra.substr(0, tetra.size() - (next() % 2 ? next() % 60 : 0));
        for (int flips = static_cast<int>(next() % 4); flips > 0; --flips) {
          bytes[next() % bytes.size()] = static_cast<char>(next());
        }
    }
    try {
      const Mesh mesh = from_stl_bytes(bytes);
      check_faces(mesh.faces, mesh.vertices.size());
      ++read;
    } catch (const Error&) {
    }
  }
  EXPECT_GT(read, 0);
}

TEST(Stl, ReadsTheSampleModels) {
  WEXBAY_NEED_TESTDATA();
  const std::string root = testdata::folder();
  const struct {
    const char* path;
    std::size_t faces;
  } closed[] = {
      {"/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", 614},      // binary
      {"/stl/flat/lego_scad_brick_3001_studs.stl", 4318},              // binary
      {"/stl/curved/rohieb_bottle_clip_cone_name_logo.stl", 2448},     // ASCII
      {"/stl/flat/trimesh_20mm_xyz_cube_ENGRAVED_negative.stl", 260},  // binary
  };
  for (const auto& c : closed) {
    const Mesh mesh = load_stl(root + c.path);
    EXPECT_EQ(mesh.faces.size(), c.faces) << c.path;
    EXPECT_TRUE(is_watertight(mesh)) << c.path;
    EXPECT_TRUE(is_winding_consistent(mesh)) << c.path;
    EXPECT_EQ(body_count(mesh), 1u) << c.path;
    EXPECT_GT(signed_volume(mesh), 0.0) << c.path;
  }
  const Mesh soup = load_stl(root + "/broken/trimesh_triangle_soup.stl");
  EXPECT_EQ(soup.faces.size(), 100u);
  EXPECT_EQ(body_count(soup), 100u);
  EXPECT_FALSE(is_watertight(soup));
  EXPECT_TRUE(load_stl(root + "/broken/trimesh_empty_binary.stl").empty());
  EXPECT_TRUE(load_stl(root + "/broken/trimesh_empty_ascii.stl").empty());
}

TEST(Stl, FileFormsReportMissingFiles) {
  const std::string path = ::testing::TempDir() + "wexbay_stl_test_box.stl";
  save_stl(path, fixtures::unit_box());
  EXPECT_EQ(load_stl(path).faces.size(), 12u);
  EXPECT_THROW(load_stl(path + ".missing"), MissingPathError);
}

}  // namespace
}  // namespace wexbay
