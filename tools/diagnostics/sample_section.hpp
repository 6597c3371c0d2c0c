#pragma once
// The development sample: its footprint (the outlines of its raised features cut just above the
// base face), the planar frame of that cut, the base plate that the drivers stand their roofs on,
// and the drawing of a footprint with traced strokes.
#include <filesystem>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"
#include "engine/strokes/stroke.hpp"
#include "tools/diagnostics/dev_settings.hpp"

namespace wexbay::diagnostics {

inline constexpr double FOOTPRINT_CUT = 0.002;  // above BASE
inline constexpr double BACKING_CUT = 0.01;     // below BASE

// A horizontal cut of a mesh: the union of its closed curves nested into polygons with holes
// (open pieces ignored), in the mesh's XY frame, and the transform that lifts a point of the
// cut's planar frame back into space. The planar frame is the cut's own: centred on the mean
// of the cut's points, unrotated, at the height of the plane.
struct PlanarCut {
  Polygon region;
  Matrix4 transform{};
};
// GeometryError when the plane meets no face of the mesh.
PlanarCut planar_cut(const Mesh& mesh, double z);

struct SampleSection {
  Mesh source;       // the sample as loaded, vertices merged
  Polygon footprint; // the cut at BASE + FOOTPRINT_CUT, in the sample's XY frame
  Matrix4 transform{};
};
// Reads settings.SRC afresh at every call; the loader's and the cut's errors pass through.
SampleSection extract(const DevSettings& settings);

// The sample's solid below BASE - 0.02, united with the prism from BASE - 0.04 up to BASE of its
// cut at BASE - BACKING_CUT: a plate reaching the base face wherever the sample does, under
// which the roofs (feet at BASE - 0.05) fuse.
Solid backed_base(const Mesh& sample);

// The prisms of every non-empty polygon of `region` between z0 and z1, in one batch union.
Solid region_prism(const Polygon& region, double z0, double z1);

// The footprint filled ("#dddddd", holes "white") and the strokes' centre lines ("#e43e3e",
// 2 pixels) on a white canvas; `primitives` are accepted and not drawn. PNG only.
void draw(const Polygon& poly, const std::vector<Stroke>& strokes, const std::filesystem::path& output,
          const std::vector<PrimitiveRecord>* primitives = nullptr);

}  // namespace wexbay::diagnostics
