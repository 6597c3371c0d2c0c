#pragma once
// A square RGB drawing on cairo, painted without anti-aliasing so that fills keep their exact
// colours, and written as PNG.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/geometry/region.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace wexbay::diagnostics {

// The drivers' drawings: 1800 pixels square, 18 pixels per millimetre, the origin at pixel
// (900, 900) and y up, so the square from -50 mm to +50 mm.
inline constexpr int CANVAS_PIXELS = 1800;
inline constexpr double PIXELS_PER_MM = 18.0;
inline constexpr double CANVAS_ORIGIN = 900.0;

// The canvas position of a point in millimetres, fractional.
Point2 canvas_position(const Point2& p);

class Canvas {
public:
  // `background` as "#rrggbb" or "white".
  Canvas(int width, int height, const std::string& background);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Fills the closed ring through `points` (canvas positions), no outline.
  void fill(const std::vector<Point2>& points, const std::string& colour);
  // The polyline through `points`; fewer than two points draw nothing.
  void line(const std::vector<Point2>& points, const std::string& colour, double width);
  // PNG only (UserError for another extension), written beside `path` and renamed into place.
  void save(const std::filesystem::path& path) const;

private:
  void set_colour(const std::string& colour);
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// The colour of one pixel of a PNG file as "#rrggbb" (for checks of written drawings).
std::string png_pixel(const std::filesystem::path& path, int x, int y);

}  // namespace wexbay::diagnostics
