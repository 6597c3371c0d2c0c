#pragma once
// Small models and stand-in roof builders for the conversion run's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/run_state.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::conversion_run::fixtures {

inline Solid box(double x0, double y0, double x1, double y1, double z0, double z1) {
  return poly_solid(Polygon::box(x0, y0, x1, y1), z0, z1);
}

inline Mesh united(const std::vector<Solid>& solids) { return Solid::batch_union(solids).to_mesh(); }

inline std::string written(const Mesh& mesh, const std::string& name) {
  const std::string path = testing::TempDir() + name;
  save_stl(path, mesh);
  return path;
}

// What the stand-in builders were handed.
struct Calls {
  std::vector<double> slit_widths;
  std::vector<Polygon> roofed_outlines;
  std::vector<roof_build::RoofOptions> roof_options;
  std::vector<roof_build::Tops> chamfer_tops;
  std::vector<std::array<double, 3>> walls;  // (base_z, lift, sink)
  std::vector<double> fixed_peaks;            // the peaks handed to the fixed-height roofs
};

// A stand-in roof kernel: flat prisms up to the cap (the tallest region plus the offset without
// one), reporting a slope other than the one asked, which the run must put right.
inline roof_build::RoofBuilder stub_kernel(Calls* calls = nullptr) {
  return [calls](const Polygon& poly, double base_z, double slope, const roof_build::RoofOptions& o) {
    if (calls) {
      calls->roofed_outlines.push_back(poly);
      calls->roof_options.push_back(o);
    }
    double height = 0.0;
    for (const auto& r : o.source_height_regions.value_or(footprint::HeightRegions{}))
      height = std::max(height, r.height);
    height = o.cap_height ? *o.cap_height : height + o.height_offset;
    RoofStats stats;
    stats.variable_profile = VariableProfile{45.0 + slope, o.height_cap, o.height_offset};
    return std::make_pair(poly_solid(poly, base_z, base_z + height), stats);
  };
}

// The stand-in kernel called directly; slits stay open; the chamfer down is a prism over its
// tops' union (its record's slope off too); walls lift the roof unchanged.
inline RoofBuilders stub_builders(Calls* calls = nullptr) {
  RoofBuilders b;
  b.use_fast_junctions = [](bool) {};
  b.closed_slits = [calls](const Polygon& poly, double width) {
    if (calls) calls->slit_widths.push_back(width);
    return poly;
  };
  b.resolved_roof = [kernel = stub_kernel(calls)](std::int64_t, const Polygon& poly, double base_z, double slope,
                                                  const roof_build::RoofOptions& o, double) {
    return kernel(poly, base_z, slope, o);
  };
  b.chamfer_down = [calls](std::int64_t index, const roof_build::Tops& tops, double base_z, double slope, double,
                           const Polygon&, double) {
    if (calls) calls->chamfer_tops.push_back(tops);
    std::vector<Polygon> parts;
    roof_build::ChamferDownRecord record;
    record.component = index;
    record.slope_degrees = slope + 1.0;
    for (const auto& [part, h] : tops) {
      parts.push_back(part);
      record.tops.push_back(h);
    }
    const Polygon foot = Polygon::unary_union(parts);
    return roof_build::ChamferDown{poly_solid(foot, base_z, base_z + 1.0), foot, record};
  };
  b.fixed_roof = [calls](const Polygon& poly, double base_z, const footprint::HeightRegions&, double peak) {
    if (calls) {
      calls->roofed_outlines.push_back(poly);
      calls->fixed_peaks.push_back(peak);
    }
    RoofStats stats;
    stats.fixed_peak_height = peak;
    return std::make_pair(poly_solid(poly, base_z, base_z + peak), stats);
  };
  b.on_walls = [calls](const Solid& roof, double base_z, double lift, double sink) {
    if (calls) calls->walls.push_back({base_z, lift, sink});
    return roof.translate({0.0, 0.0, lift});
  };
  return b;
}

}  // namespace wexbay::conversion_run::fixtures
