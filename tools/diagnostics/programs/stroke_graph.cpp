// Traces, ranks and roofs the sample's strokes.
// Usage: wexbay_stroke_graph SAMPLE.stl TREE   (writes into TREE/stroke_graph)
#include <exception>
#include <iostream>

#include "tools/diagnostics/stroke_graph_driver.hpp"

int main(int argc, char** argv) {
  using namespace wexbay::diagnostics;
  if (argc != 3) {
    std::cerr << "usage: wexbay_stroke_graph SAMPLE.stl TREE\n";
    return 2;
  }
  try {
    stroke_graph::main(DevSettings::under(argv[2], argv[1]));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
