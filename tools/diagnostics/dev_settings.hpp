#pragma once
// Where the development drivers read their sample and write their files. One record, so that
// tests can point every driver at a temporary tree.
#include <filesystem>

namespace wexbay::diagnostics {

struct DevSettings {
  std::filesystem::path SRC;       // the sample mesh (STL), its base face at z = BASE
  std::filesystem::path ROOT;      // the development tree
  std::filesystem::path OUT;       // ROOT/outputs/object_id_11_jewel_endpoints_v5.stl
  std::filesystem::path REPORT;    // OUT with ".json"
  std::filesystem::path OUT_DIR;   // ROOT/stroke_graph
  std::filesystem::path OUT_JSON;  // OUT_DIR/object_id_11_stroke_graph_report.json
  std::filesystem::path OUT_CSV;   // OUT_DIR/object_id_11_strokes.csv
  std::filesystem::path OUT_STL;   // OUT_DIR/object_id_11_jewel_stroke_graph.stl

  // Every path derived from the tree and the sample.
  static DevSettings under(const std::filesystem::path& root, const std::filesystem::path& src);

  // ROOT/outputs: the whole-sample driver's folder, which it does not create.
  std::filesystem::path outputs() const { return ROOT / "outputs"; }
  // ROOT/work: the component drivers' folder, which they do not create.
  std::filesystem::path work() const { return ROOT / "work"; }
};

}  // namespace wexbay::diagnostics
