/*
 * Compares whole strings, so spacing, quoting and number forms of py_text, csv_field and csv_line
 * are all fixed to the character.
 */
#include "tools/diagnostics/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/diagnostics/mesh_report.hpp"

namespace wexbay::diagnostics {
namespace {

using Json = nlohmann::ordered_json;

TEST(TextForms, PrintedDictionaryReadsAsPythonPrintsIt) {
  ReloadValidation v;
  v.watertight = false;
  v.winding_consistent = true;
  v.body_count = 2;
  v.boundary_edges = 6;
  v.faces = 120;
  // The bounds cover the number forms that differ most easily: 1e-05 keeps a two-digit exponent,
  // 1e16 gains a plus sign, and 2.0 keeps its point.
  v.bounds = {Vec3{-1.5, 0.0, 2.0}, Vec3{3.0, 1e-05, 1e16}};
  EXPECT_EQ(py_text(v.to_json()),
            "{'watertight': False, 'winding_consistent': True, 'body_count': 2, 'boundary_edges': 6, "
            "'nonmanifold_edges': 0, 'faces': 120, 'bounds': [[-1.5, 0.0, 2.0], [3.0, 1e-05, 1e+16]]}");
  // A text with only an apostrophe switches to double quotes, while one holding both kinds stays
  // in single quotes and escapes the apostrophe.
  EXPECT_EQ(py_text(Json{{"a", nullptr}, {"it's", "x"}, {"q", "say \"it's\""}}),
            "{'a': None, \"it's\": 'x', 'q': 'say \"it\\'s\"'}");
}

TEST(TextForms, CsvFieldsQuoteOnlyWhereNeeded) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json(3), "3"},
      {Json(0.1), "0.1"},
      {Json(2.0), "2.0"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json("plain"), "plain"},
      {Json("a,b"), "\"a,b\""},
      {Json("say \"hi\""), "\"say \"\"hi\"\"\""},
      {Json("two\nlines"), "\"two\nlines\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.value), c.text) << c.text;
  EXPECT_EQ(csv_line({Json(1), Json("x"), Json(false)}), "1,x,False\r\n");
}

}  // namespace
}  // namespace wexbay::diagnostics
