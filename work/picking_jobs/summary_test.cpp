/*
 * Checks the label, the cap wording and the summary against small reports built in memory. Most
 * cases start from one minimal valid report and merge a JSON patch into it or remove a key, so
 * each shows the effect of just that change. Expected values are spelled out in full, including
 * key order, which makes these tests the record of the exact output format. A session is built
 * only where part indices have to become names.
 */
#include "work/picking_jobs/summary.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {
namespace {

using nlohmann::ordered_json;

// The smallest report that both the label and the summary accept.
ordered_json base_report() {
  // Has no orientation, selection or parts, so tests see the fallbacks unless they add those
  // blocks. The three empty components are what gives "3 features" in the labels. Removing a key
  // that the summary requires breaks most tests here, not only the one about missing keys.
  return ordered_json::parse(R"({
    "height_mode": "variable",
    "validation": {"roof_surface": {"status": "PASS", "strict_interior_minima": 0},
                   "watertight": true, "winding_consistent": true, "body_count": 1, "faces": 120,
                   "source_floor_core_intrusion_area": 0.0, "roof_outside_source_top_area": 0.0,
                   "export_precision": "float32"},
    "variable_profile": {"slope_degrees": 45.0, "height_cap": false},
    "components": [{}, {}, {}]
  })");
}

// Each case compares the whole label, so the order of the fragments and the separators are checked
// along with the wording.
TEST(StepLabel, Cases) {
  struct Case {
    // Objects merge key by key but arrays are replaced whole, so a patch with one component leaves
    // one, not four.
    const char* patch;  // merged into the base report
    const char* name;
    const char* label;
  };
  // The tilts cover the rounding: 2.5 gives 2 and 3.5 gives 4, which rounding halves upward would
  // not. 0.4 keeps "plane 0°" while 0.0 drops the suffix. The selection case has two of three
  // pieces selected and expects 2, although the base report's three components are still there.
  const Case cases[] = {
      {R"({"orientation": {"tilt_from_z_degrees": 90.0}})", "Lid", "Lid \u00b7 45\u00b0, no cap \u00b7 3 features \u00b7 plane 90\u00b0"},
      {R"({"variable_profile": {"slope_degrees": 30, "height_cap": true, "cap_height": 2}, "feature_outline": "base",
           "components": [{}], "orientation": {"tilt_from_z_degrees": 0.0}})",
       "", "30\u00b0, cap 2 from base, base outline \u00b7 1 feature"},
      {R"({"orientation": {"tilt_from_z_degrees": 0.4}})", "", "45\u00b0, no cap \u00b7 3 features \u00b7 plane 0\u00b0"},
      {R"({"orientation": {"tilt_from_z_degrees": 2.5}})", "", "45\u00b0, no cap \u00b7 3 features \u00b7 plane 2\u00b0"},
      {R"({"orientation": {"tilt_from_z_degrees": 3.5}})", "", "45\u00b0, no cap \u00b7 3 features \u00b7 plane 4\u00b0"},
      {R"({"components": []})", "", "45\u00b0, no cap \u00b7 0 features"},
      // A cap height is ignored while the cap is off.
      {R"({"variable_profile": {"slope_degrees": 45, "height_cap": false, "cap_height": 2.5, "height_offset": -1}})", "",
       "45\u00b0, no cap \u00b7 3 features"},
      // An empty chamfer block (chamfers up) and an empty emboss block add nothing.
      {R"({"chamfer": {}, "emboss": {}})", "", "45\u00b0, no cap \u00b7 3 features"},
      {R"({"chamfer": {"clipped_at_base_edge": []}, "pedestal": {"height": 1.5}, "emboss": {"depth": 1},
           "fdm_extrude": {"layer_height": 0.2, "line_width": 0.45, "widened": []}})",
       "", "45\u00b0, no cap, Top-Out, pedestal 1.5, emboss, FDM 0.2 layer \u00b7 3 features"},
      {R"({"variable_profile": {"slope_degrees": 0.00001, "height_cap": true, "height_offset": 1.25}})", "",
       "1e-05\u00b0, cap 1.25 above top \u00b7 3 features"},
      {R"({"feature_selection": {"exclude_border": false, "border_area": 0, "pieces": [{"selected": true},
           {"selected": false}, {"selected": true}]}})",
       "", "45\u00b0, no cap \u00b7 2 features"},
  };
  for (const Case& c : cases) {
    // A fresh report for each case keeps one patch from leaking into the next.
    ordered_json report = base_report();
    report.merge_patch(ordered_json::parse(c.patch));
    EXPECT_EQ(step_label(report, c.name), c.label) << c.patch;
  }
  // The profile is read first, so its absence throws before the components are looked at.
  EXPECT_THROW(step_label(ordered_json{{"components", ordered_json::array()}}), MissingKeyError);
}

// The profiles are parsed directly instead of merged, since a merge patch would delete a key set
// to null and the null offset could not be tested. The last case shows that a cap height of 0
// still beats an offset of 3.
TEST(CapText, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cap_height": 2.5})", "cap 2.5 from base"},   {R"({"height_offset": -0.5})", "cap 0.5 below top"},
      {R"({"height_offset": 1})", "cap 1 above top"},    {R"({"height_offset": null})", "capped at top"},
      {R"({"height_offset": 0})", "capped at top"},      {"{}", "capped at top"},
      {R"({"cap_height": 0, "height_offset": 3})", "cap 0 from base"},
  };
  for (const auto& [profile, text] : cases) EXPECT_EQ(cap_text(ordered_json::parse(profile)), text) << profile;
}

// The list is compared in sequence, so a new key in the summary needs its place here as well. The
// lines after it fix the fallbacks for absent blocks: "top" for the outline, false for emboss,
// null for chamfer and selection.
TEST(Summary, KeysInOrderFromAPlainReport) {
  const ordered_json out = summary(base_report());
  std::vector<std::string> keys;
  for (const auto& item : out.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "height_mode", "surface", "strict_minima", "undrained", "watertight", "winding_consistent", "body_count",
      "faces", "touching_kept", "notes", "floor_core_intrusion", "outside_area", "export_precision", "continuity",
      "orientation", "tilt", "backing_registration", "restore_candidate", "conditioning", "profile", "chamfer",
      "emboss", "outline", "in_place", "complex_geometry", "fdm", "parts", "selection"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(out["outline"], "top");
  EXPECT_EQ(out["emboss"], false);
  EXPECT_TRUE(out["selection"].is_null());
  EXPECT_TRUE(out["chamfer"].is_null());
  // "parts" is a full record even when the report has none, so readers can use its members without
  // a null check.
  EXPECT_EQ(out["parts"], ordered_json::parse(R"({"method": null, "members": 0, "changed": [], "paint": {}})"));
  EXPECT_EQ(out["faces"], 120);
}

// Fills the optional blocks together and gives the final validation values that differ from the
// base report, 99 faces against 120 and 2 bodies against 1, so the source of each value can be
// told apart.
TEST(Summary, Blocks) {
  ordered_json report = base_report();
  report.merge_patch(ordered_json::parse(R"({
    "orientation": {"method": "curved", "final_validation": {"watertight": false, "winding_consistent": true,
                    "body_count": 2, "faces": 99}},
    "emboss": {},
    "chamfer": {"clipped_at_base_edge": [1, 2]},
    "backing_repair": {"method": "in_place_edit"},
    "components": [{"complex_geometry": true, "fdm_raised_above_original": 0.3}, {"complex_geometry": false}],
    "fdm_extrude": {"layer_height": 0.2, "line_width": 0.45, "widened": [1, 2, 3]},
    "feature_selection": {"exclude_border": true, "border_area": 4.5, "pieces": [{"selected": true},
                          {"selected": false}, {"selected": true}], "kept_exactly_outside_inner_face": true,
                          "kept_outside_inner_face": [7]},
    "parts": {"method": "faces", "members": [0, 1], "paint": {"1": {"n": 1}, "0": {"n": 0}}}
  })"));
  const ordered_json out = summary(report);
  EXPECT_EQ(out["orientation"], "curved");
  EXPECT_TRUE(out["tilt"].is_null());
  EXPECT_TRUE(out["backing_registration"].is_null());
  EXPECT_TRUE(out["conditioning"].is_null());
  // The base validation still says true; false shows that the final validation took precedence.
  EXPECT_EQ(out["watertight"], false);
  EXPECT_EQ(out["body_count"], 2);
  EXPECT_EQ(out["faces"], 99);
  // The emboss block in this report is empty, so this fixes that presence is enough.
  EXPECT_EQ(out["emboss"], true);
  EXPECT_EQ(out["chamfer"], ordered_json::parse(R"({"clipped": 2})"));
  EXPECT_EQ(out["in_place"], true);
  EXPECT_EQ(out["complex_geometry"], 1);
  // "widened" becomes the length of its list, 3. "raised" is 1 because the component value 0.3 is
  // nonzero and the second component has no such key.
  EXPECT_EQ(out["fdm"], ordered_json::parse(R"({"layer_height": 0.2, "line_width": 0.45, "widened": 3, "raised": 1})"));
  // Two of the three pieces are selected. "locked" is 0 and "border_note" null because the report
  // has neither key.
  EXPECT_EQ(out["selection"], ordered_json::parse(R"({"exclude_border": true, "selected": 2, "pieces": 3,
      "border_area": 4.5, "locked": 0, "border_note": null, "kept_exactly": true, "kept_outside": 1})"));
  // Without a session the paint keeps the worker's part indices.
  EXPECT_EQ(out["parts"].dump(), R"({"method":"faces","members":2,"changed":[],"paint":{"1":{"n":1},"0":{"n":0}}})");
  // The orientation here has a method but no tilt, and that alone must not add a plane to the
  // label.
  EXPECT_FALSE(step_label(report).find("plane") != std::string::npos);
}

// The final validation says not watertight in each table case, so only the count of kept touching
// edges can turn the result true: 4 does, 0 and an absent key do not.
TEST(Summary, WatertightFromTouchingEdgesAndFinalValidation) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"source_touching_edges_kept": 4})", true},
      {R"({"source_touching_edges_kept": 0})", false},
      {"{}", false},
  };
  for (const auto& [validation, watertight] : cases) {
    ordered_json report = base_report();
    report["orientation"] = ordered_json::parse(
        R"({"final_validation": {"watertight": false, "winding_consistent": false, "body_count": 1, "faces": 8,
            "backing_registration": {"ok": 1}}})");
    // Merged into the validation, not the report, because the summary looks for the kept edges
    // there.
    report["validation"].merge_patch(ordered_json::parse(validation));
    const ordered_json out = summary(report);
    EXPECT_EQ(out["watertight"], watertight) << validation;
    EXPECT_EQ(out["backing_registration"], ordered_json::parse(R"({"ok": 1})"));
  }
  // No final validation: the four checks come from the validation itself.
  ordered_json report = base_report();
  // An empty final validation counts as none, so the base report's true and 120 faces come back
  // and no registration is given.
  report["orientation"] = ordered_json::parse(R"({"method": "plane", "final_validation": {}})");
  const ordered_json out = summary(report);
  EXPECT_EQ(out["watertight"], true);
  EXPECT_EQ(out["faces"], 120);
  EXPECT_TRUE(out["backing_registration"].is_null());
}

// Two parts share the name "Lid" to show what happens when names collide in the paint.
TEST(Summary, PartNamesFromTheSession) {
  Session s;
  for (const char* name : {"Base", "Lid", "Lid"}) {
    model_files::Part part;
    part.name = name;
    s.parts.push_back(part);
  }
  ordered_json report = base_report();
  report["parts"] = ordered_json::parse(R"({"paint": {"1": {"a": 1}, "0": {"b": 2}, "2": {"c": 3}}})");
  const ordered_json out = summary(report, &s, {0, 2});
  EXPECT_EQ(out["parts"]["changed"], ordered_json::parse(R"(["Base", "Lid"])"));
  // Index 1 creates "Lid" first, index 0 adds "Base", and index 2 overwrites the value of "Lid" in
  // place. Comparing the dumped text checks the order as well as the values.
  EXPECT_EQ(out["parts"]["paint"].dump(), R"({"Lid":{"c":3},"Base":{"b":2}})");
  // Three parts make 2 the last valid index, so 3 is the first one refused.
  EXPECT_THROW(summary(report, &s, {3}), IndexError);
}

TEST(Summary, RequiredKeysAndWrongTypes) {
  // JSON pointers to required keys, two at the top level and two inside the validation.
  const char* removals[] = {"/validation", "/height_mode", "/validation/roof_surface",
                            "/validation/export_precision"};
  for (const char* text : removals) {
    ordered_json report = base_report();
    const ordered_json::json_pointer pointer(text);
    // The parent pointer finds the enclosing record and back() names the key to erase in it; for
    // "/validation" the parent is the report itself.
    report[pointer.parent_pointer()].erase(pointer.back());
    EXPECT_THROW(summary(report), MissingKeyError) << text;
  }
  ordered_json report = base_report();
  // The one piece has no "selected" flag, and a missing flag must throw instead of counting as not
  // selected.
  report["feature_selection"] = ordered_json::parse(R"({"exclude_border": false, "border_area": 0, "pieces": [{}]})");
  EXPECT_THROW(summary(report), MissingKeyError);
  // Iterating over a JSON number yields the number itself once, so the flag lookup meets a value
  // that is not a record and throws. The test accepts any exception type.
  report["feature_selection"]["pieces"] = 3;
  EXPECT_ANY_THROW(summary(report));
}

}  // namespace
}  // namespace wexbay::server
