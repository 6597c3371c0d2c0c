/*
 * Draws filled rings and polylines on a cairo image and writes it as PNG. Points arrive in pixels,
 * so millimetre coordinates go through canvas_position first. Each drawing call sets its own
 * colour and builds a new path, so nothing carries over from one call to the next, and later
 * shapes cover earlier ones. png_pixel reads a written file back and gives its colour in the same
 * #rrggbb form that the drawing calls take.
 */
#include "tools/diagnostics/canvas.hpp"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "engine/base/errors.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.canvas";

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
};

Rgb parse_colour(const std::string& colour) {
  if (colour == "white") return {1.0, 1.0, 1.0};
  unsigned r = 0, g = 0, b = 0;
  if (colour.size() != 7 || colour[0] != '#' ||
      std::sscanf(colour.c_str() + 1, "%2x%2x%2x", &r, &g, &b) != 3) {
    throw UserError(MODULE, "The colour " + colour + " is not of the form #rrggbb.");
  }
  return {r / 255.0, g / 255.0, b / 255.0};
}

}  // namespace

// Image rows count downwards, hence the minus for y: (10, -20) mm lands at (1080, 1260).
Point2 canvas_position(const Point2& p) {
  return {CANVAS_ORIGIN + PIXELS_PER_MM * p[0], CANVAS_ORIGIN - PIXELS_PER_MM * p[1]};
}

Canvas::Canvas(int width, int height, const std::string& background) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cr_ = cairo_create(surface_);
  // cairo_create on a failed surface returns a context that carries the error, so one check covers
  // both. Both are released here because the destructor does not run when a constructor throws.
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    throw GeometryLibraryError(MODULE, "The drawing canvas could not be made");
  }
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  // Where a ring overlaps itself, areas covered twice stay unpainted.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  set_colour(background);
  cairo_paint(cr_);
}

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::set_colour(const std::string& colour) {
  const Rgb c = parse_colour(colour);
  cairo_set_source_rgb(cr_, c.r, c.g, c.b);
}

// Fewer than three points enclose no area; the call returns before the colour is even parsed.
void Canvas::fill(const std::vector<Point2>& points, const std::string& colour) {
  if (points.size() < 3) return;
  set_colour(colour);
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0][0], points[0][1]);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i][0], points[i][1]);
  cairo_close_path(cr_);
  cairo_fill(cr_);
}

void Canvas::line(const std::vector<Point2>& points, const std::string& colour, double width) {
  if (points.size() < 2) return;
  set_colour(colour);
  cairo_set_line_width(cr_, width);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0][0], points[0][1]);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i][0], points[i][1]);
  cairo_stroke(cr_);
}

void Canvas::save(const std::filesystem::path& path) const {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png") {
    throw UserError(MODULE, "The drawing " + path.string() + " must be a PNG file (ending in .png).");
  }
  cairo_surface_flush(surface_);
  // Lies in the same directory as the target, so the rename stays on one file system and a failed
  // write leaves an earlier drawing untouched.
  const std::string temporary = path.string() + ".partial";
  if (cairo_surface_write_to_png(surface_, temporary.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::remove(temporary.c_str());
    throw FileError(MODULE, "The drawing " + path.string() + " could not be written.", path.string());
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw FileError(MODULE, "The drawing " + path.string() + " could not be put in place.", path.string());
  }
}

std::string png_pixel(const std::filesystem::path& path, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    throw FileError(MODULE, "The drawing " + path.string() + " cannot be read.", path.string());
  }
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  if (x < 0 || y < 0 || x >= w || y >= h) {
    cairo_surface_destroy(image);
    throw IndexError(MODULE, "The pixel lies outside the drawing");
  }
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  // Cairo keeps a pixel as a 32-bit word in native byte order, red in bits 16 to 23. Copying the
  // bytes into a word makes the shifts below right on either byte order; rows are stride bytes
  // apart, which may exceed 4 x width. The copy must come before the image is destroyed.
  std::uint32_t word = 0;
  std::copy_n(data + y * stride + 4 * x, 4, reinterpret_cast<unsigned char*>(&word));
  cairo_surface_destroy(image);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
  return text;
}

}  // namespace wexbay::diagnostics
