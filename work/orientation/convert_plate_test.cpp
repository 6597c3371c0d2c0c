// The real conversion run on a sample plate turned in the test: the face-up conversion and the
// same plate on its side and upside down must give the same solid once turned back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/read.hpp"
#include "work/orientation/convert.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::orientation {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Row maps: p -> p * M for a rotation M given by rows.
Mesh turned(const Mesh& mesh, const Matrix3& M) {
  // Only the vertices change; the face indices carry over as they are. That keeps the winding
  // outward because M is a rotation, whereas a mirroring matrix would turn every face inside out.
  Mesh out = mesh;
  for (Vec3& p : out.vertices) {
    // The copy is needed because p is overwritten one coordinate at a time while each new
    // coordinate still reads all three old ones.
    const Vec3 q = p;
    for (int j = 0; j < 3; ++j) p[j] = q[0] * M[0][j] + q[1] * M[1][j] + q[2] * M[2][j];
  }
  return out;
}

// For a rotation the transpose is the inverse, so turning by M and then by transposed(M) brings a
// mesh back to where it was, up to rounding.
Matrix3 transposed(const Matrix3& M) {
  Matrix3 t{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[i][j] = M[j][i];
  }
  return t;
}

// Every top point of a roofs file, turned back face up by `back`, stands on a letter's top: over
// an up-facing face of the face-up plate above its floor, at that face's height within `limit`.
void expect_tops_on_letters(const ordered_json& roofs, const Mesh& up, const Matrix3& back, double limit) {
  const auto normals = face_normals(up);
  // The floor is the lowest up-facing level. One vertex gives a face's height, since a face whose
  // normal is that close to +Z is practically level.
  double floor = 1e300;
  for (std::size_t f = 0; f < up.faces.size(); ++f)
    if (normals[f][2] > 0.999999) floor = std::min(floor, up.vertices[up.faces[f][0]][2]);
  // Counts the records that really have a top point, so that a file of nulls or an empty list
  // fails at the end instead of passing with nothing checked.
  std::size_t points = 0;
  for (const ordered_json& record : roofs["roofs"]) {
    if (record["top_point"].is_null()) continue;
    ++points;
    const std::vector<double> t = record["top_point"].get<std::vector<double>>();
    // The point is wrapped in a mesh without faces so that it goes through the same row mapping as
    // the solids.
    const Vec3 q = turned(Mesh{{Vec3{t[0], t[1], t[2]}}, {}}, back).vertices[0];
    std::optional<double> under;
    for (std::size_t f = 0; f < up.faces.size() && !under; ++f) {
      if (normals[f][2] < 0.999999) continue;
      const Vec3& a = up.vertices[up.faces[f][0]];
      const Vec3& b = up.vertices[up.faces[f][1]];
      const Vec3& c = up.vertices[up.faces[f][2]];
      // Faces within 0.1 of the floor are the plate itself. If they counted, a top point that
      // missed its letter could still find a face under it.
      if (a[2] <= floor + 0.1) continue;
      // Twice the signed area of p0, p1 and q seen from above, positive when q is left of the
      // edge. With p0 = (0,0), p1 = (2,0) and q = (1,1) it is 2*1 - 0*1 = 2. An up-facing triangle
      // runs counterclockwise, so three values of at least 0 put q inside it or on its edge.
      auto side = [&](const Vec3& p0, const Vec3& p1) {
        return (p1[0] - p0[0]) * (q[1] - p0[1]) - (p1[1] - p0[1]) * (q[0] - p0[0]);
      };
      if (side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0) under = a[2];
    }
    // A failure here leaves this helper only, before the empty optional is read below; the calling
    // test goes on.
    ASSERT_TRUE(under.has_value()) << "top point over no letter top: " << record["top_point"].dump();
    EXPECT_NEAR(q[2], *under, limit) << record["top_point"].dump();
  }
  EXPECT_GT(points, 0u);
}

TEST(ConvertPlate, AnyFaceGivesTheFaceUpSolid) {
  WEXBAY_NEED_TESTDATA();
  const fs::path dir = fs::temp_directory_path() / ("wexbay_convert_plate_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Mesh plate = load_stl(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", true);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before convert opens it.
  std::ofstream(dir / "up.stl", std::ios::binary) << serialize(plate, "stl");
  OrientationOptions up_options;
  up_options.roofs_output = dir / "up_roofs.json";
  // This face-up run is the reference: its bounds and volume are what the turned runs are compared
  // with.
  convert(dir / "up.stl", dir / "up_out.stl", std::nullopt, Vec3{0, 0, 1}, std::nullopt, up_options);
  const Mesh up = load(dir / "up_out.stl").mesh;
  const auto up_bounds = mesh_bounds(up);
  const double up_volume = signed_volume(up);
  const Matrix3 identity{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  expect_tops_on_letters(ordered_json::parse(std::ifstream(*up_options.roofs_output)), plate, identity,
                         plane_snap(plate, {0, 0, 1}));

  // Rows: +Z onto +X (letters facing +X), +Z onto -Z (upside down), and 30 degrees about (1, 1, 0).
  const struct {
    const char* name;
    // Row i is where axis i goes, so the third row is the image of +Z.
    Matrix3 M;
    // Has to equal the third row of M, because that is where the plate's top faces after the turn.
    Vec3 normal;
    const char* method;
    const char* output;
  } cases[] = {
      {"side", {Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}}, {1, 0, 0}, "axis_permutation", "side_out.stl"},
      {"down", {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, -1}}, {0, 0, -1}, "axis_permutation", "down_out.stl"},
      {"tilted", {Vec3{0.9330127018922193, 0.06698729810778063, -0.3535533905932737}, Vec3{0.06698729810778063, 0.9330127018922193, 0.3535533905932737}, Vec3{0.3535533905932737, -0.3535533905932737, 0.8660254037844387}}, {0.3535533905932737, -0.3535533905932737, 0.8660254037844387}, "rotation", "tilted_out.stl"},
      {"side 3mf", {Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}}, {1, 0, 0}, "axis_permutation", "side_out.3mf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh source = turned(plate, c.M);
    const bool threemf = std::string(c.output).ends_with(".3mf");
    // The first case leaves side.stl in the folder, and the face-index run at the end of the test
    // reads it again.
    const fs::path in = dir / (std::string(c.name) + (threemf ? ".3mf" : ".stl"));
    std::ofstream(in, std::ios::binary) << serialize(source, threemf ? "3mf" : "stl", "millimeter");
    OrientationOptions options;
    options.roofs_output = dir / (std::string(c.name) + "_roofs.json");
    const ordered_json report = convert(in, dir / c.output, std::nullopt, c.normal, std::nullopt, options);
    const ordered_json& o = report["orientation"];
    EXPECT_EQ(o["method"], c.method);
    const ordered_json& reg = o["final_validation"]["backing_registration"];
    // Matches and deviation are compared only when at least one vertex was checked.
    if (reg["checked_vertices"] != 0) {
      EXPECT_GT(reg["matched_vertices"].get<std::int64_t>(), 0);
      EXPECT_LE(reg["maximum_deviation"].get<double>(), reg["tolerance"].get<double>());
    }
    const Mesh out = load(dir / c.output).mesh;
    const MeshValidation v = mesh_validation(out);
    EXPECT_TRUE(v.watertight);
    EXPECT_TRUE(v.winding_consistent);
    EXPECT_EQ(v.body_count, 1);
    // Undoing the test's own turn puts the result in the frame of the face-up run, where bounds
    // and volume can be compared directly.
    const Mesh back = turned(out, transposed(c.M));
    const auto bounds = mesh_bounds(back);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(bounds[0][k], up_bounds[0][k], 0.01);
      EXPECT_NEAR(bounds[1][k], up_bounds[1][k], 0.01);
    }
    EXPECT_NEAR(signed_volume(back), up_volume, 0.001 * up_volume);
    const ordered_json roofs = ordered_json::parse(std::ifstream(*options.roofs_output));
    EXPECT_EQ(roofs["frame"], "source");
    // The limit is taken from the turned source along its own normal, the plane this run worked
    // on, while the letters are looked up on the unturned plate.
    expect_tops_on_letters(roofs, plate, transposed(c.M), plane_snap(source, c.normal));
    if (threemf) {
      EXPECT_EQ(report["files"]["output_matches_validated_geometry"], true);
      EXPECT_EQ(report["files"]["output_unit"], "millimeter");
      EXPECT_EQ(model_files::read(dir / c.output).size(), 1u);
    }
  }
  // On its side again, by the index of a face of the plate's top (the lowest level facing +X).
  const Mesh side = load(dir / "side.stl").mesh;
  std::int64_t face = -1;
  double lowest = 1e300;
  const auto normals = face_normals(side);
  for (std::size_t f = 0; f < side.faces.size(); ++f) {
    if (normals[f][0] < 0.999999) continue;
    const double x = side.vertices[side.faces[f][0]][0];
    // The strict comparison keeps the first face among those at the same level.
    if (x < lowest) {
      lowest = x;
      face = static_cast<std::int64_t>(f);
    }
  }
  ASSERT_GE(face, 0);
  const ordered_json by_face = convert(dir / "side.stl", dir / "face_out.stl", face, std::nullopt);
  EXPECT_EQ(by_face["orientation"]["method"], "axis_permutation");
  EXPECT_EQ(by_face["orientation"]["picked_face"], face);
  // An equal face count shows that the picked face led to the same plane as the explicit normal
  // did in the first case.
  EXPECT_EQ(load(dir / "face_out.stl").mesh.faces.size(), load(dir / "side_out.stl").mesh.faces.size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wexbay::orientation
