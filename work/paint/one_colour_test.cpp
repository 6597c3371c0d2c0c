#include "work/paint/one_colour.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"

namespace wexbay::paint {
namespace {

using nlohmann::ordered_json;

const HeightFunction Z = [](const std::vector<Vec3>& p) {
  std::vector<double> z;
  for (const Vec3& q : p) z.push_back(q[2]);
  return z;
};

// Unit squares i = 0 .. count-1 along x at height 0, faces 2i = (a, b, c) and 2i + 1 = (a, c, d)
// with a = (i, 0), b = (i + 1, 0), c = (i + 1, 1), d = (i, 1); neighbours share their corners.
Mesh row_of_squares(int count) {
  Mesh mesh;
  for (int i = 0; i <= count; ++i) {
    mesh.vertices.push_back({static_cast<double>(i), 0, 0});
    mesh.vertices.push_back({static_cast<double>(i), 1, 0});
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t a = 2 * i, d = 2 * i + 1, b = 2 * i + 2, c = 2 * i + 3;
    mesh.faces.push_back({a, b, c});
    mesh.faces.push_back({a, c, d});
  }
  return mesh;
}

Face rotated(const Face& f) { return {f[1], f[2], f[0]}; }

Attributes paint(const char* text) { return record_of({{"paint_color", text}}); }

struct Outcome {
  std::vector<Face> faces;
  AttributeList attrs;
  PaintTransferReport report;
};

// Faces not in `rest` are kept faces and come with rotated rows, as the transfer hands them over.
Outcome run(const Mesh& mesh, AttributeList attrs, const std::vector<std::int64_t>& rest, const std::vector<bool>& on,
        const UpDirection& up = Vec3{0, 0, 1}, double floor_tolerance = 0.1) {
  Outcome r{mesh.faces, std::move(attrs), {}};
  std::vector<std::int64_t> source(mesh.faces.size(), 0);
  for (std::int64_t f : rest) source[f] = -1;
  for (std::size_t f = 0; f < r.faces.size(); ++f)
    if (source[f] == 0) r.faces[f] = rotated(r.faces[f]);
  one_colour_each(mesh, mesh, r.faces, r.attrs, source, rest, on, up, Z, floor_tolerance, r.report);
  return r;
}

std::vector<std::string> colours(const AttributeList& attrs) {
  std::vector<std::string> out;
  for (const Attributes& a : attrs) out.push_back(a.empty() ? "-" : entries(a).front().second);
  return out;
}

TEST(OneColourEach, FloorTakesTheColourOfMostArea) {
  // Squares 0 to 2 are kept, square 3 is new. The floor holds square 3 and the kept faces that
  // touch it: face 4 shares the corner (3, 0) and (3, 1), face 5 only (3, 1); faces 0 to 3 are
  // out. Faces 4 and 5 against 6 and 7 cover equal areas, so the group's lowest face decides.
  const struct {
    std::vector<const char*> paints;  // faces 0..7
    std::vector<const char*> after;
    std::int64_t recoloured;
  } rows[] = {
      {{"0C", "0C", "0C", "0C", "4", "4", "8", "8"}, {"0C", "0C", "0C", "0C", "4", "4", "4", "4"}, 2},
      {{"0C", "0C", "0C", "0C", "8", "8", "4", "4"}, {"0C", "0C", "0C", "0C", "8", "8", "8", "8"}, 2},
      {{"0C", "0C", "0C", "0C", "4", "0C", "4", "4"}, {"0C", "0C", "0C", "0C", "4", "4", "4", "4"}, 1},
  };
  const Mesh mesh = row_of_squares(4);
  for (const auto& row : rows) {
    AttributeList attrs;
    for (const char* p : row.paints) attrs.push_back(paint(p));
    const Outcome r = run(mesh, attrs, {6, 7}, {true, true});
    std::vector<std::string> after(row.after.begin(), row.after.end());
    EXPECT_EQ(colours(r.attrs), after);
    EXPECT_EQ(r.report.floor_recoloured, row.recoloured);
    EXPECT_EQ(r.report.roofs_recoloured, 0);
    // A repainted kept face gets the mesh's own corner order back; the others keep their rows.
    for (std::size_t f = 0; f < 6; ++f) {
      const bool repainted = std::string(row.paints[f]) != row.after[f];
      EXPECT_EQ(r.faces[f], repainted ? mesh.faces[f] : rotated(mesh.faces[f])) << f;
    }
  }
}

TEST(OneColourEach, NoColourCanWinAndRecordsKeepTheirOtherAttributes) {
  const Mesh mesh = row_of_squares(2);
  // Square 0 is new and has no colour; one face of square 1 is new and painted.
  const AttributeList attrs = {record_of({{"x", "1"}}), record_of({{"x", "2"}}),
                              record_of({{"pid", "1"}, {"q", "a"}, {"p1", "0"}, {"paint_color", "4"}, {"b", "c"}}), {}};
  const Outcome r = run(mesh, attrs, {0, 1, 2}, {true, true, true});
  EXPECT_EQ(r.report.floor_recoloured, 1);
  EXPECT_EQ(r.attrs[2], record_of({{"q", "a"}, {"b", "c"}}));

  // The winning colour is written after the other attributes, its keys sorted.
  const AttributeList mixed = {
      record_of({{"pid", "1"}, {"paint_color", "8"}, {"p1", "2"}}), record_of({{"pid", "1"}, {"paint_color", "8"}, {"p1", "2"}}),
      record_of({{"zz", "1"}, {"p1", "3"}, {"aa", "2"}}), record_of({{"p1", "3"}})};
  const Outcome m = run(mesh, mixed, {2, 3}, {true, true});
  EXPECT_EQ(m.report.floor_recoloured, 2);
  EXPECT_EQ(m.attrs[2], record_of({{"zz", "1"}, {"aa", "2"}, {"p1", "2"}, {"paint_color", "8"}, {"pid", "1"}}));
  EXPECT_EQ(m.attrs[0], mixed[0]);  // already of the colour: untouched, keys in their old order
}

// A kept square K (x from -10 to 0, faces 0 and 1, "8") beside a new unit square N (x from 0 to 1,
// faces 2 and 3, "4"); they share the corners (0, 0) and (0, 1). K outweighs N when both are floor.
Mesh kept_and_new(double lean_degrees, double raise_corner) {
  const double z = 10 * std::tan(lean_degrees * std::numbers::pi / 180);
  Mesh mesh;
  mesh.vertices = {{-10, 0, z + raise_corner}, {0, 0, 0}, {0, 1, 0}, {-10, 1, z}, {1, 0, 0}, {1, 1, 0}};
  mesh.faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
  return mesh;
}

TEST(OneColourEach, WhatIsNeverFloor) {
  const AttributeList attrs = {paint("8"), paint("8"), paint("4"), paint("4")};
  const struct {
    double lean, raise, floor_tolerance;
    std::int64_t recoloured;
  } rows[] = {
      {0, 0, 0.1, 2},  {20.5, 0, 100, 0},  {19.5, 0, 100, 2},  // leaning 20 degrees or more
      {0, 0.2, 0.1, 0}, {0, -0.2, 0.1, 0}, {0, 0.2, 0.3, 2},   // a corner beyond the floor tolerance
  };
  for (const auto& row : rows) {
    const Outcome r = run(kept_and_new(row.lean, row.raise), attrs, {2, 3}, {true, true}, Vec3{0, 0, 1}, row.floor_tolerance);
    EXPECT_EQ(r.report.floor_recoloured, row.recoloured) << row.lean << " " << row.raise;
  }
}

TEST(OneColourEach, LevelFollowsADirectionFunction) {
  // K leans 30 degrees; a direction function that tilts with it there makes it level floor.
  const Mesh mesh = kept_and_new(30, 0);
  const double t = 30 * std::numbers::pi / 180;
  const DirectionFunction along = [t](const std::vector<Vec3>& p) {
    std::vector<Vec3> up;
    for (const Vec3& q : p) up.push_back(q[0] < 0 ? Vec3{std::sin(t), 0, std::cos(t)} : Vec3{0, 0, 1});
    return up;
  };
  const AttributeList attrs = {paint("8"), paint("8"), paint("4"), paint("4")};
  EXPECT_EQ(run(mesh, attrs, {2, 3}, {true, true}, UpDirection(along), 100).report.floor_recoloured, 2);
  EXPECT_EQ(run(mesh, attrs, {2, 3}, {true, true}, Vec3{0, 0, 1}, 100).report.floor_recoloured, 0);
}

TEST(OneColourEach, RoofsComeAfterTheFloor) {
  const Mesh mesh = row_of_squares(4);
  AttributeList attrs(8, paint("0C"));
  attrs[4] = attrs[5] = paint("4");
  attrs[6] = paint("8");
  attrs[7] = paint("0C");
  // Faces 6 and 7 are roofs and floor: the floor makes them "4", so the roofs agree already.
  const Outcome both = run(mesh, attrs, {6, 7}, {false, false});
  EXPECT_EQ(both.report.floor_recoloured, 2);
  EXPECT_EQ(both.report.roofs_recoloured, 0);
  EXPECT_EQ(both.report.to_json().dump(), R"({"painted":false,"floor_recoloured":2,"roofs_recoloured":0})");
  // No floor at all (nothing is low enough): equal areas, the lower face's colour wins.
  const Outcome roofs = run(mesh, attrs, {6, 7}, {false, false}, Vec3{0, 0, 1}, -1);
  EXPECT_EQ(roofs.report.floor_recoloured, 0);
  EXPECT_EQ(roofs.report.roofs_recoloured, 1);
  EXPECT_EQ(colours(roofs.attrs)[7], "8");
  // Sizes that do not match the mesh.
  std::vector<Face> faces = mesh.faces;
  AttributeList short_list(3);
  PaintTransferReport report;
  EXPECT_THROW(one_colour_each(mesh, mesh, faces, short_list, {}, {6}, {true}, Vec3{0, 0, 1}, Z, 0.1, report), IndexError);
}

}  // namespace
}  // namespace wexbay::paint
