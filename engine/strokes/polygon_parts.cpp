#include "engine/strokes/polygon_parts.hpp"

#include <string>

namespace wexbay {

std::vector<Polygon> polygon_parts(const Polygon& g) {
  std::vector<Polygon> out;
  // An explicit stack instead of recursion: collections may nest deeper than the call stack.
  // Parts are pushed last first so that they come off in stored order.
  std::vector<Polygon> pending;
  auto visit = [&](const Polygon& item) {
    const std::string type = item.geom_type();
    if (type == "Polygon") {
      out.push_back(item);
    } else if (type == "MultiPolygon") {
      for (Polygon& part : item.geoms()) out.push_back(std::move(part));
    } else if (item.is_multipart()) {
      std::vector<Polygon> parts = item.geoms();
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
    }
  };
  visit(g);
  while (!pending.empty()) {
    const Polygon item = std::move(pending.back());
    pending.pop_back();
    visit(item);
  }
  return out;
}

}  // namespace wexbay
