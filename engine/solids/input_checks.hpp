#pragma once
// Refusal of bad input at the public entries of the solids and conformity layers, before a number
// reaches GEOS, CGAL or Clipper (which may spin or crash on NaN) or an index is used to read.
// Non-finite numbers raise GeometryError; indices that name nothing raise IndexError.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

class Polygon;
struct OutlineCandidate;

namespace checks {

// "<what> is not a finite number."
void finite(double value, const char* module, std::string_view what);
// "<what> has a coordinate that is not a finite number."
void finite(const Point2& p, const char* module, std::string_view what);
void finite(const Vec3& p, const char* module, std::string_view what);
void finite(std::span<const Point2> points, const char* module, std::string_view what);
void finite(std::span<const Vec3> points, const char* module, std::string_view what);
// Every coordinate of a geometry, all parts and rings.
void finite(const Polygon& g, const char* module, std::string_view what);
// The numbers of records or candidates that later steps compute with, (candidates) a positive
// width, and (records) the mitre partners, which the joined strips follow.
void records(const std::vector<PrimitiveRecord>& records, const char* module);
// Position of a record that stands alone: messages name it "The record".
inline constexpr std::size_t UNNAMED = static_cast<std::size_t>(-1);
// One record, named by its position; the indices it names are not judged.
void record(const PrimitiveRecord& r, std::size_t position, const char* module);
void candidates(const std::vector<OutlineCandidate>& candidates, const char* module);

// Every face names vertices that exist (IndexError), and the vertices faces use are finite.
// Vertices no face uses are not read, so they are not judged either.
void mesh(const std::vector<Vec3>& vertices, const std::vector<Face>& faces, const char* module);
void mesh(const Mesh& m, const char* module);

}  // namespace checks
}  // namespace wexbay
