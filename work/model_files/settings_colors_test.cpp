#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "work/model_files/colors.hpp"
#include "work/model_files/slicer_settings.hpp"
#include "work/model_files/test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::model;
using fixtures::object;

Package package_of(const fixtures::Members& members) { return Package::from_bytes(fixtures::make_zip(members)); }

std::string meta(const std::string& key, const std::string& value, const std::string& extra = "") {
  return "<metadata key=\"" + key + "\" value=\"" + value + "\"" + extra + "/>";
}

TEST(SlicerSettings, BambuObjectsAndParts) {
  const std::string config =
      "<config><object id=\"2\">" + meta("name", "Box") + meta("extruder", "2") +
      "<part id=\"1\" subtype=\"modifier_part\">" + meta("name", "first") + meta("name", "second") + "</part>"
      "<part id=\"3\">" + meta("extruder", "1") + "</part></object>"
      "<x:object xmlns:x=\"urn:x\" id=\"9\"/></config>";
  Package pkg = package_of({{BAMBU_SETTINGS, config}});
  const BambuSettings s = bambu_settings(pkg);
  ASSERT_EQ(s.objects.size(), 1u);
  EXPECT_EQ(s.objects.at("2").name, "Box");
  EXPECT_EQ(s.objects.at("2").extruder, "2");
  const BambuPartSettings& modifier = s.parts.at({"2", "1"});
  EXPECT_EQ(modifier.name, "second");
  EXPECT_EQ(modifier.subtype, "modifier_part");
  const BambuPartSettings& plain = s.parts.at({"2", "3"});
  EXPECT_FALSE(plain.name);
  EXPECT_EQ(plain.subtype, "normal_part");
  EXPECT_EQ(plain.extruder, "1");
  for (const fixtures::Members& members : {fixtures::Members{{"a", "b"}}, fixtures::Members{{BAMBU_SETTINGS, ""}}}) {
    Package none = package_of(members);
    EXPECT_TRUE(bambu_settings(none).objects.empty());
    EXPECT_TRUE(prusa_volumes(none).volumes.empty());
  }
}

TEST(SlicerSettings, PrusaVolumes) {
  const std::string vol = "<volume firstid=\"0\" lastid=\"11\">";
  const std::string config =
      "<config><object id=\"1\">" + meta("extruder", "3", " type=\"object\"") + meta("name", "Cube", " type=\"object\"") +
      vol + meta("volume_type", "") + meta("modifier", "1") + "</volume>" +
      "<volume firstid=\"12\" lastid=\"19\">" + meta("modifier", "0") + meta("extruder", "2", " type=\"volume\"") + "</volume>" +
      "<volume firstid=\" 20\" lastid=\"+29\">" + meta("volume_type", "NegativeVolume") + meta("modifier", "1") +
      meta("name", "hole") + "</volume></object>"
      "<object id=\"2\">" + meta("extruder", "1") + "</object></config>";
  Package pkg = package_of({{PRUSA_SETTINGS, config}});
  const PrusaSettings s = prusa_volumes(pkg);
  EXPECT_EQ(s.objects.at("1"), "3");
  EXPECT_FALSE(s.objects.at("2"));
  EXPECT_TRUE(s.volumes.at("2").empty());
  const std::vector<PrusaVolume>& v = s.volumes.at("1");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].type, "ParameterModifier");
  EXPECT_EQ(v[0].last - v[0].first + 1, 12);
  EXPECT_EQ(v[1].type, "ModelPart");
  EXPECT_EQ(v[1].extruder, "2");
  EXPECT_EQ(v[2].type, "NegativeVolume");
  EXPECT_EQ(v[2].first, 20);
  EXPECT_EQ(v[2].last, 29);
  EXPECT_EQ(v[2].name, "hole");
  Package bad = package_of({{PRUSA_SETTINGS, "<config><object id=\"1\"><volume firstid=\"1.5\" lastid=\"2\"/></object></config>"}});
  EXPECT_THROW(prusa_volumes(bad), UserError);
}

TEST(Colors, ExtruderPalettes) {
  struct Case {
    const char* what;
    fixtures::Members members;
    Palette expected;
  };
  const std::string prusa = "; extruder_colour = #FF0000;;#0000FF\n; filament_colour = #111111;#222222\r\n"
                            " ; extruder_colour = #333333\n";
  const std::vector<Case> cases = {
      {"bambu", {{BAMBU_PROJECT, R"({"filament_colour": ["#FF8000", "#00ff0080", "red", ""]})"}},
       {"#FF8000", "#00ff00", std::nullopt, std::nullopt}},
      {"bambu without colours wins", {{BAMBU_PROJECT, R"({"x": 1})"}, {PRUSA_PROJECT, prusa}}, {}},
      {"bambu not JSON", {{BAMBU_PROJECT, "{nope"}, {PRUSA_PROJECT, prusa}}, {"#FF0000", "#222222", "#0000FF"}},
      {"prusa long colour kept whole", {{PRUSA_PROJECT, "; extruder_colour = #FF8000AA\n"}}, {"#FF8000AA"}},
      {"prusa later line wins", {{PRUSA_PROJECT, ";extruder_colour=#000000\n;extruder_colour =#FFFFFF"}}, {"#FFFFFF"}},
      {"nothing", {{"a", "b"}}, {}},
  };
  for (const Case& c : cases) {
    Package pkg = package_of(c.members);
    EXPECT_EQ(extruder_colors(pkg), c.expected) << c.what;
  }
  Package odd = package_of({{BAMBU_PROJECT, "[1, 2]"}});
  EXPECT_THROW(extruder_colors(odd), UserError);
}

TEST(Colors, PickColor) {
  const Palette palette = {"#111111", "#222222"};
  using O = std::optional<std::string>;
  EXPECT_EQ(pick_color(palette, {O("2"), O("1")}), "#222222");
  EXPECT_EQ(pick_color(palette, {O("3"), O("1")}), std::nullopt);
  EXPECT_EQ(pick_color(palette, {O("0"), O(" 2 ")}), "#222222");
  EXPECT_EQ(pick_color(palette, {O("x"), O("1")}), "#111111");
  EXPECT_EQ(pick_color(palette, {O(), O()}), "#111111");
  EXPECT_EQ(pick_color({}, {O("1"), O()}), std::nullopt);
  EXPECT_EQ(pick_color({}, {O(), O()}), std::nullopt);
}

std::string colored_triangles(const std::vector<std::string>& extras) {
  std::string out = "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
                    "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>";
  for (const std::string& extra : extras) out += "<triangle v1=\"0\" v2=\"1\" v3=\"2\"" + extra + "/>";
  return out + "</triangles></mesh>";
}

TEST(Colors, TriangleColors) {
  const std::string groups =
      "<basematerials id=\"1\"><base name=\"a\" displaycolor=\"#0000FFFF\"/><base name=\"b\" displaycolor=\"#FF0000\"/>"
      "<base displaycolor=\"#FFF\"/></basematerials><!-- a comment -->"
      "<m:colorgroup id=\"2\"><m:color color=\"#ff0000\"/><m:color color=\"#00FF00\"/></m:colorgroup>";
  struct Case {
    const char* what;
    std::string object_extra;
    std::vector<std::string> triangles;
    std::optional<std::string> color;
    std::vector<std::string> face_texts;  // empty: no per-face colours
  };
  const std::vector<Case> cases = {
      {"half blue, half red", "", {" pid=\"1\" p1=\"0\"", " pid=\"1\" p1=\"1\"", " pid=\"1\" p1=\"0\"", " pid=\"1\" p1=\"1\""},
       "#0000FF", {"#0000FF", "#FF0000", "#0000FF", "#FF0000"}},
      {"cases counted apart, tie by character codes", "", {" pid=\"1\" p1=\"1\"", " pid=\"2\" p1=\"0\""}, "#FF0000",
       {"#FF0000", "#ff0000"}},
      {"object default without p1", " pid=\"2\" pindex=\"1\"", {"", ""}, "#00FF00", {}},
      {"default index past the end", " pid=\"2\" pindex=\"2\"", {"", ""}, std::nullopt, {}},
      {"p1 past the end takes the default", " pid=\"2\" pindex=\"1\"", {" p1=\"5\"", " p1=\"5\"", " p1=\"0\""}, "#00FF00",
       {"#00FF00", "#00FF00", "#ff0000"}},
      {"no default: neutral grey counts", "", {" pid=\"7\" p1=\"0\"", " pid=\"1\" p1=\"2\"", " pid=\"1\" p1=\"0\""},
       "#b9b6ae", {"#b9b6ae", "#b9b6ae", "#0000FF"}},
  };
  for (const Case& c : cases) {
    Package pkg = package_of({{"3D/3dmodel.model", model(groups + object("1", colored_triangles(c.triangles), c.object_extra), "-")}});
    const auto [color, faces] = triangle_colors(pkg, "3D/3dmodel.model", pkg.objects("3D/3dmodel.model").at("1"));
    EXPECT_EQ(color, c.color) << c.what;
    ASSERT_EQ(faces.has_value(), !c.face_texts.empty()) << c.what;
    for (std::size_t i = 0; faces && i < c.face_texts.size(); ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "#%02X%02X%02X", (*faces)[i][0], (*faces)[i][1], (*faces)[i][2]);
      std::string expected = c.face_texts[i];
      for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(text, expected) << c.what << " face " << i;
    }
  }
  Package plain = package_of({{"3D/3dmodel.model", model(object("1", colored_triangles({" pid=\"1\" p1=\"0\""})), "-")}});
  const auto none = triangle_colors(plain, "3D/3dmodel.model", plain.objects("3D/3dmodel.model").at("1"));
  EXPECT_FALSE(none.first || none.second);
  Package bad = package_of({{"3D/3dmodel.model", model(groups + object("1", colored_triangles({" pid=\"1\" p1=\"x\""})), "-")}});
  EXPECT_THROW(triangle_colors(bad, "3D/3dmodel.model", bad.objects("3D/3dmodel.model").at("1")), UserError);
}

}  // namespace
}  // namespace wexbay::model_files
