// Rebuilds every raised feature of the sample and checks the written file.
// Usage: wexbay_sample_rebuild SAMPLE.stl TREE   (TREE/outputs must exist)
#include <exception>
#include <iostream>

#include "tools/diagnostics/sample_rebuild.hpp"

int main(int argc, char** argv) {
  using namespace wexbay::diagnostics;
  if (argc != 3) {
    std::cerr << "usage: wexbay_sample_rebuild SAMPLE.stl TREE\n";
    return 2;
  }
  try {
    sample_rebuild::main(DevSettings::under(argv[2], argv[1]));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
