// Rebuilds one component's roof, or assembles all of them.
// Usage: wexbay_component_roofs SAMPLE.stl TREE component CI [TOLERANCE [SCALE [ANGLE [METHOD]]]]
//        wexbay_component_roofs SAMPLE.stl TREE assemble [OUTPUT.stl]
// (TREE/work must exist; the envelope and primitive methods read TREE/outputs' report.)
#include <exception>
#include <iostream>
#include <string>

#include "tools/diagnostics/component_roofs.hpp"

int main(int argc, char** argv) {
  using namespace wexbay::diagnostics;
  const std::string usage =
      "usage: wexbay_component_roofs SAMPLE.stl TREE component CI [TOLERANCE [SCALE [ANGLE [METHOD]]]]\n"
      "       wexbay_component_roofs SAMPLE.stl TREE assemble [OUTPUT.stl]\n";
  if (argc < 4) {
    std::cerr << usage;
    return 2;
  }
  try {
    const DevSettings settings = DevSettings::under(argv[2], argv[1]);
    const std::string action = argv[3];
    if (action == "component" && argc >= 5 && argc <= 9) {
      component(settings, std::stoll(argv[4]), argc > 5 ? std::stod(argv[5]) : 0.006,
                argc > 6 ? std::stod(argv[6]) : 1.0, argc > 7 ? std::stod(argv[7]) : 0.0,
                argc > 8 ? argv[8] : "boundary");
    } else if (action == "assemble" && argc <= 5) {
      assemble(settings, argc > 4 ? argv[4] : "");
    } else {
      std::cerr << usage;
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
