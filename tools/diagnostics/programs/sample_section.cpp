// Cuts the sample just above its base and draws its footprint.
// Usage: wexbay_sample_section SAMPLE.stl DRAWING.png
#include <exception>
#include <iostream>

#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/sample_section.hpp"

// Cuts the sample, prints the footprint's region count, area and translation, then one line per
// region, and finally draws the footprint. The printed region numbers follow polygon_parts, the
// same order the component drivers index. A wrong argument count returns 2 and an exception
// returns 1.
int main(int argc, char** argv) {
  using namespace wexbay;
  using namespace wexbay::diagnostics;
  if (argc != 3) {
    std::cerr << "usage: wexbay_sample_section SAMPLE.stl DRAWING.png\n";
    return 2;
  }
  try {
    // No tree is given on the command line, so the derived paths fall under the current directory.
    const DevSettings settings = DevSettings::under(".", argv[1]);
    const SampleSection sample = extract(settings);
    const std::vector<Polygon> regions = polygon_parts(sample.footprint);
    std::cout << "regions " << regions.size() << " area " << sample.footprint.area() << " translation "
              << sample.transform[0][3] << " " << sample.transform[1][3] << std::endl;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      std::cout << "region " << i << " area " << regions[i].area() << " holes " << regions[i].num_interior_rings()
                << std::endl;
    }
    draw(sample.footprint, {}, argv[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
