/*
 * Derives the drivers' file paths from a tree root and a sample path by joining names, without
 * touching the disk.
 */
#include "tools/diagnostics/dev_settings.hpp"

namespace wexbay::diagnostics {

DevSettings DevSettings::under(const std::filesystem::path& root, const std::filesystem::path& src) {
  DevSettings s;
  s.SRC = src;
  s.ROOT = root;
  s.OUT = root / "outputs" / "object_id_11_jewel_endpoints_v5.stl";
  s.REPORT = s.OUT;
  // Works on the copy made above, so OUT keeps its ".stl" ending.
  s.REPORT.replace_extension(".json");
  s.OUT_DIR = root / "stroke_graph";
  s.OUT_JSON = s.OUT_DIR / "object_id_11_stroke_graph_report.json";
  s.OUT_CSV = s.OUT_DIR / "object_id_11_strokes.csv";
  s.OUT_STL = s.OUT_DIR / "object_id_11_jewel_stroke_graph.stl";
  return s;
}

}  // namespace wexbay::diagnostics
