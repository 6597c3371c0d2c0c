/*
 * Runs the flat conversion for features on a curved surface and brings its result back onto the
 * curve. `run_flat` takes features already laid out in the plane, warps them with a slab of the
 * face through one `Squeeze`, writes the union as a proxy model and converts that. The output and
 * its roofs file then go the other way, unwarped by the same `Squeeze` and rolled onto the
 * surface, to become solids to add, cut or take off and a list of roofs. The outlines must be
 * handed to the `Squeeze` before it is used backwards. Solids that come out invalid stop the run
 * with a `Problem`.
 */
#include "work/curved/flat_run.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/doubts.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/facets.hpp"
#include "work/curved/levels.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/squeeze.hpp"

namespace wexbay::curved {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TempFolder::TempFolder(const fs::path& parent) {
  std::string name = (parent / "run_XXXXXX").string();
  // mkdtemp replaces the six X's inside `name` itself, so the string must be writable and is
  // copied to `path_` after the call. It makes the last folder of the path only, so `parent` must
  // exist.
  if (::mkdtemp(name.data()) == nullptr) throw Error("curved", "Couldn't make a temporary folder in " + parent.string());
  path_ = name;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code form reports failure without throwing. A throw from here while another
  // exception is unwinding would end the program.
  fs::remove_all(path_, ignored);
}

// Wraps `orientation::convert` with fixed middle arguments. `run_flat` receives the converter as a
// parameter, so another one with the same signature can take its place.
FlatConvert flat_convert() {
  return [](const fs::path& src, const fs::path& out, const orientation::OrientationOptions& options) {
    return orientation::convert(src, out, std::nullopt, Vec3{0.0, 0.0, 1.0}, 0.0, options);
  };
}

ordered_json Correction::to_json() const {
  ordered_json j;
  j["factor"] = factor;
  j["stretch_at_foot"] = stretch_at_foot;
  j["stretch_at_top"] = stretch_at_top;
  j["heights"] = heights;
  j["sag"] = sag;
  j["followed"] = followed;
  return j;
}

namespace {

// The small offsets in `run_flat` are multiples of this length. They make solids overlap or pass
// each other slightly, since faces that coincide exactly give unreliable unions and cuts.
constexpr double E = CHORD;

// Mitred joins keep corners sharp when an outline is grown or shrunk; round joins would add short
// arc segments that turn into narrow walls.
BufferOptions mitred() {
  BufferOptions o;
  o.join_style = JoinStyle::Mitre;
  return o;
}

// The ring warped: no closing repeat, height 0, forward, x and y kept.
Contour stretched(const Squeeze& squeeze, const Contour& ring) {
  Flat v;
  v.reserve(ring.size());
  for (const Point2& p : ring) v.push_back({p[0], p[1], 0.0});
  const Flat w = squeeze.forward(v);
  Contour out;
  out.reserve(w.size());
  for (const Vec3& p : w) out.push_back({p[0], p[1]});
  return out;
}

// Warps the rings one by one and doesn't look for crossings that this may create. The callers mend
// them afterwards, with `buffer(0.0)` for the slab and `make_valid` for the features.
Polygon warped_polygon(const Squeeze& squeeze, const Polygon& part) {
  std::vector<Contour> holes;
  for (const Contour& h : part.interiors()) holes.push_back(stretched(squeeze, h));
  return Polygon::from_rings(stretched(squeeze, part.exterior()), holes);
}

// Flattens nested collections into plain polygons. Lines and points, which overlays can leave
// behind, are dropped because they enclose no area to extrude.
std::vector<Polygon> polygon_parts(const Polygon& g) {
  std::vector<Polygon> out;
  if (g.is_empty()) return out;
  if (g.geom_type() == "Polygon") {
    out.push_back(g);
    return out;
  }
  for (const Polygon& p : g.geoms())
    if (p.geom_type() == "Polygon" && !p.is_empty()) out.push_back(p);
    else if (p.is_multipart())
      for (const Polygon& q : polygon_parts(p)) out.push_back(q);
  return out;
}

// A valid solid, or the refusal: an invalid one would silently become empty, and a feature taken
// off with nothing put back would vanish from a result that still reads closed.
Solid checked(const Solid64& s) {
  if (s.status != SolidStatus::NoError) throw Problem(NOT_CLEAN_TEXT);
  return s.solid;
}

// Moves the vertices and reuses the face list, so `forward` has to return as many points as it
// gets, in the same order.
Solid warped_solid(const Squeeze& squeeze, const Solid& m) {
  auto [v, f] = _vf(m);
  return checked(solid64(squeeze.forward(v), f));
}

// One roof as the flat conversion wrote it, still in the warped plane. Whether `component` is set
// splits the cut roofs into two groups that `run_flat` treats differently; `top_point` marks which
// feature a roof belongs to.
struct RoofRecord {
  std::string operation;
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::optional<std::int64_t> component;
  std::optional<Vec3> top_point;
};

std::vector<RoofRecord> roof_records(const ordered_json& file) {
  std::vector<RoofRecord> out;
  if (!file.contains("roofs")) return out;
  for (const ordered_json& r : file.at("roofs")) {
    RoofRecord rec;
    rec.operation = r.at("operation").get<std::string>();
    for (const auto& p : r.at("vertices")) rec.vertices.push_back({p.at(0).get<double>(), p.at(1).get<double>(), p.at(2).get<double>()});
    for (const auto& f : r.at("faces")) rec.faces.push_back({f.at(0).get<std::int64_t>(), f.at(1).get<std::int64_t>(), f.at(2).get<std::int64_t>()});
    // The indices come from a file, so they are checked against the vertex count before a solid is
    // built from them.
    check_faces(rec.faces, rec.vertices.size());
    if (r.contains("component") && !r["component"].is_null()) rec.component = r["component"].get<std::int64_t>();
    if (r.contains("top_point") && !r["top_point"].is_null()) {
      const auto& t = r["top_point"];
      rec.top_point = Vec3{t.at(0).get<double>(), t.at(1).get<double>(), t.at(2).get<double>()};
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

// The largest factor by which the face's angle about the origin can grow while staying within 99
// percent of a full turn. A quarter turn gives 0.99 * 4 = 3.96, and a face that already spans more
// than that share gives 1.0. Null when the face is empty or spans no angle.
std::optional<double> cone_limit(const Polygon& face) {
  if (face.is_empty()) return std::nullopt;
  double prev = 0.0, least = 0.0, most = 0.0, offset = 0.0;
  bool first = true;
  for (const Polygon& part : polygon_parts(face)) {
    Contour ring = part.exterior();
    // Repeating the first point counts the closing edge too. A ring that goes round the origin
    // then ends a full turn from where it began, instead of one edge short.
    if (!ring.empty()) ring.push_back(ring.front());
    for (const Point2& p : ring) {
      // atan2 jumps between PI and -PI, so whole turns are added until a step is at most half a
      // turn. After 3.1 a raw -3.1 becomes about 3.18. `offset` and `prev` carry over to the next
      // part, which is thus measured on the same scale.
      double a = std::atan2(p[1], p[0]);
      if (!first) {
        while (a + offset - prev > PI) offset -= TAU;
        while (a + offset - prev < -PI) offset += TAU;
      }
      a += offset;
      least = first ? a : std::min(least, a);
      most = first ? a : std::max(most, a);
      prev = a;
      first = false;
    }
  }
  const double span = most - least;
  if (span > 0) return std::max(1.0, 0.99 * TAU / span);
  return std::nullopt;
}

FlatRun run_flat(const FlatMap& surface, const Polygon& face, std::vector<Solid> raised, double top, double depth,
                 double lift, double step, const orientation::OrientationOptions& options, const PointRecord& given,
                 const fs::path& tmp, bool correct, std::optional<std::vector<std::optional<Polygon>>> given_ends,
                 const Points* facets, const FlatConvert& convert) {
  // 1. Footprints and end marks.
  std::vector<Polygon> feet;
  // `raised`, `feet`, `ends` and later `plans` are matched by index, so whatever filters or
  // reorders one must do the same to the others.
  for (const Solid& r : raised) feet.push_back(footprint(r));
  std::vector<std::optional<Polygon>> ends = given_ends ? *given_ends : std::vector<std::optional<Polygon>>(raised.size());
  if (ends.size() != raised.size()) throw IndexError("curved", "One end mark per feature is needed");
  PointRecord points = given;

  // 2. Features chosen by include points, with every feature that touches them.
  if (points.include_points) {
    const Flat chosen = surface.to_flat(*points.include_points);
    std::vector<std::size_t> group(feet.size());
    std::iota(group.begin(), group.end(), std::size_t{0});
    // Finds the root of a group and shortens the chain on the way by pointing entries at their
    // grandparents.
    auto find = [&group](std::size_t i) {
      while (group[i] != i) {
        group[i] = group[group[i]];
        i = group[i];
      }
      return i;
    };
    const StrTree tree(feet);
    // Touching footprints are merged into one group, with 1e-06 of growth to bridge rounding. The
    // link is transitive: if A touches B and B touches C, a click on A also brings in C.
    for (std::size_t i = 0; i < feet.size(); ++i)
      for (std::size_t k : tree.query(feet[i].buffer(1e-06), TreePredicate::Intersects)) group[find(k)] = find(i);
    std::vector<bool> hit(feet.size(), false);
    for (std::size_t i = 0; i < feet.size(); ++i) {
      // The margin of 0.001 lets a click on the very edge of a feature count. The hit is stored at
      // the group's root, so one point is enough for the whole group.
      const Polygon grown = feet[i].buffer(0.001);
      for (const Vec3& c : chosen)
        if (grown.contains_point({c[0], c[1]})) {
          hit[find(i)] = true;
          break;
        }
    }
    std::vector<Solid> r2;
    std::vector<Polygon> f2;
    std::vector<std::optional<Polygon>> e2;
    for (std::size_t i = 0; i < feet.size(); ++i)
      if (hit[find(i)]) {
        r2.push_back(raised[i]);
        f2.push_back(feet[i]);
        e2.push_back(ends[i]);
      }
    if (r2.empty()) throw Problem(NOT_CHOSEN_TEXT);
    raised = std::move(r2);
    feet = std::move(f2);
    ends = std::move(e2);
    // The choice is made by now, and the flat run gets just the chosen features, so the points are
    // not passed on.
    points.include_points.reset();
  }

  // 3. Height range.
  const double roof_top = options.cap_height ? std::min(top, *options.cap_height) : top + std::min(0.0, options.height_offset);
  // `roof_top` doesn't rise above `top`: with `top` 2, an offset of -0.3 gives 1.7 and one of +0.3
  // leaves 2. With a pedestal of 0.2, the range below is then 0.2 to 1.7, or -1.7 to 0 with
  // `emboss`.
  const double low = options.pedestal;
  const double lo = options.emboss ? -roof_top : low;
  const double hi = options.emboss ? 0.0 : roof_top;

  // 4. Cone limit.
  const std::optional<double> limit = surface.kind() == "cone" ? cone_limit(face) : std::nullopt;

  // 5. Slope factor and warp.
  SlopeFactor slope;
  const auto* fitted = dynamic_cast<const Surface*>(&surface);
  // Without a fitted surface, a wish to correct or a feature to measure, `slope` keeps its default
  // values.
  if (correct && fitted && !feet.empty()) {
    FlatXY centres;
    for (const Polygon& f : feet) {
      // This point lies within the footprint, while the centroid of a ring-shaped one could fall
      // in its hole.
      const Point2 c = f.point_on_surface();
      centres.push_back({c[0], c[1]});
    }
    slope = slope_factor(*fitted, centres, lo, hi, limit);
  }
  Squeeze squeeze(surface, slope.factor);

  // 6. Prism plans.
  const bool polar = surface.kind() != "cylinder";
  std::vector<std::optional<std::pair<Polygon, double>>> plans;
  // A plan is an outline with a height. A feature that yields none is warped as a mesh instead,
  // and uses its footprint as the kept outline.
  for (const Solid& r : raised) plans.push_back(prism_outline(r, polar ? 1.5 * E : 0.5 * E, polar));

  // 7. Kept outlines and prisms for the exact inverse.
  std::vector<Polygon> kept, kept_prisms;
  for (std::size_t i = 0; i < raised.size(); ++i) {
    kept.push_back(plans[i] ? plans[i]->first : feet[i]);
    if (plans[i]) kept_prisms.push_back(plans[i]->first);
  }
  squeeze.keep_outlines(kept, 0.001);
  squeeze.keep_prisms(kept_prisms, 10 * E);

  // 9. The slab on the warped, repaired face.
  std::vector<Polygon> slab_parts;
  for (const Polygon& part : polygon_parts(face)) slab_parts.push_back(warped_polygon(squeeze, part));
  // The union joins the parts, the zero buffer mends rings that cross after warping, and points
  // closer than 1e-07 are merged so they don't become sliver walls. The slab then ends at height
  // 0, where the features start.
  const Polygon slab_face = Polygon::unary_union(slab_parts).buffer(0.0).remove_repeated_points(1e-07);
  std::vector<Solid> proxy{prism(slab_face, -depth, 0.0)};

  // 10. The feature solids.
  for (std::size_t i = 0; i < raised.size(); ++i) {
    if (!plans[i]) {
      // A factor of 1.0 leaves nothing to correct, so the solid goes in untouched and picks up no
      // rounding.
      proxy.push_back(slope.factor == 1.0 ? raised[i] : warped_solid(squeeze, raised[i]));
      continue;
    }
    std::vector<Polygon> parts;
    for (const Polygon& part : polygon_parts(plans[i]->first)) parts.push_back(warped_polygon(squeeze, part));
    proxy.push_back(prism(Polygon::unary_union(parts).make_valid(), 0.0, plans[i]->second));
  }

  // 11. The proxy model.
  const Solid flat_source = Solid::batch_union(proxy);
  if (flat_source.status() != SolidStatus::NoError || flat_source.is_empty()) throw Problem(NOT_CLEAN_TEXT);

  // 12-13. The run's folder and the proxy model in it, unprocessed.
  const TempFolder folder(tmp);
  const fs::path src = folder.path() / "flat.stl";
  const fs::path out = folder.path() / "flat_out.stl";
  const fs::path roofs_path = folder.path() / "roofs.json";
  {
    auto [v, f] = _vf(flat_source);
    save_stl(src.string(), make_mesh(std::move(v), std::move(f), false));
  }

  // 14. Points in the warped plane.
  auto flat_of = [&](const Points& p) { return squeeze.forward(surface.to_flat(p)); };
  orientation::OrientationOptions run = options;
  run.roofs_output = roofs_path;
  // The check stays on only when no feature has an end mark.
  run.lost_check = std::all_of(ends.begin(), ends.end(), [](const auto& e) { return !e.has_value(); });
  run.include_points.reset();
  run.inner_walls.reset();
  if (points.inner_walls) run.inner_walls = flat_of(*points.inner_walls);
  run.floor_point.reset();
  if (points.floor_point) run.floor_point = flat_of(Points{*points.floor_point}).front();

  // 15-16. The flat conversion; doubts come back with points on the model.
  FlatRun result;
  try {
    result.report = convert(src, out, run);
  } catch (feature_selection::InnerFaceDoubts& e) {
    // The same error goes on, its located doubts placed on the model (the list is shared).
    for (feature_selection::InnerFaceDoubt& d : *e.inner_face_doubts_list()) {
      if (!d.x) continue;
      // Undoes the warp first and then maps to the model, the reverse of `flat_of`. A doubt
      // without an x has no place and keeps its data unchanged.
      const Vec3 p = surface.to_3d(squeeze.back(Flat{{*d.x, d.y.value_or(0.0), 0.0}})).front();
      d.point = std::array<double, 3>{p[0], p[1], p[2]};
    }
    throw;
  }
  ordered_json file;
  {
    std::ifstream in(roofs_path);
    if (!in) throw MissingPathError("curved", "The flat conversion wrote no roofs file", roofs_path.string());
    file = ordered_json::parse(in);
  }
  const Mesh flat_out = load_stl(out.string(), true);
  // Set before the backward mapping of the output starts; the calls to `squeeze.back` below depend
  // on it.
  squeeze.snap = 1e-05;
  const std::string replace = file.contains("replace") ? file["replace"].get<std::string>() : "delete_faces";
  const double cad = file.contains("cad_tolerance") ? file["cad_tolerance"].get<double>() : 0.0001;
  const bool keep = replace == "cut_inside";
  const Solid64 fm = solid64(flat_out.vertices, flat_out.faces);
  const std::vector<RoofRecord> records = roof_records(file);
  result.mode = replace;
  auto flat_back = [&](const Flat& v) { return squeeze.back(v); };
  // Unwarping moves vertices but keeps the faces, which can spoil a solid, so the result is
  // checked again.
  auto back = [&](const Solid& m) {
    auto [v, f] = _vf(m);
    return checked(solid64(flat_back(v), f));
  };

  // 4. The faceted floor, followed only when it sags more than SAG_FOLLOW.
  std::optional<FacetFloor> floor;
  double sag = 0.0;
  if (facets && !facets->empty() && !feet.empty()) {
    const Bounds b = Polygon::unary_union(feet).bounds();
    floor.emplace(surface, *facets, b, step / 2, roof_top);
    sag = floor->sag;
    // A small sag is still reported in `corrected`, but the floor is dropped and the solids are
    // rolled onto the smooth surface.
    if (sag <= SAG_FOLLOW) floor.reset();
  }
  // With `exact` the settling onto the faceted floor is skipped. The swap solids follow the floor;
  // the roof entries are rolled exactly.
  auto rolled = [&](const Solid& m, bool exact = false) {
    Settle settle;
    if (!exact && floor) settle = [&floor](const Flat& v) { return floor->settle(v); };
    return checked(roll(surface, m, step, settle));
  };
  // Unions the roofs of one operation. `taken` selects those with a component when true, those
  // without when false, and both when null. No match gives null and not an empty solid.
  auto solids = [&](const std::string& op, std::optional<bool> taken) -> std::optional<Solid> {
    std::vector<Solid> picked;
    for (const RoofRecord& r : records)
      if (r.operation == op && (!taken || r.component.has_value() != *taken))
        picked.push_back(checked(solid64(r.vertices, r.faces)));
    if (picked.empty()) return std::nullopt;
    return Solid::batch_union(picked);
  };
  auto region = [&](const std::string& op) -> std::optional<Polygon> {
    std::vector<Polygon> grown;
    for (const RoofRecord& r : records) {
      if (r.operation != op) continue;
      const Polygon f = footprint(checked(solid64(r.vertices, r.faces)));
      // The growth covers the tolerance of the flat output, so a cut along the outline doesn't
      // leave thin skins. With the default of 0.0001 it is 0.0003.
      if (!f.is_empty()) grown.push_back(f.buffer(3 * cad, mitred()));
    }
    if (grown.empty()) return std::nullopt;
    return Polygon::unary_union(grown);
  };
  // The flat output is checked here, on use, so a run that works from the roof records alone
  // doesn't depend on it.
  auto flat_solid = [&]() { return checked(fm); };

  // 5. Joined roofs, to "add".
  if (const auto joins = region("join")) {
    // A region exists only if there is at least one join roof, so `solids` has a value here.
    Solid roofs = (keep ? *solids("join", std::nullopt) : flat_solid()).intersection(prism(*joins, -E, top + depth));
    if (!roofs.is_empty()) roofs = back(roofs).trim_by_plane({0.0, 0.0, 1.0}, 2 * E);
    if (!roofs.is_empty()) {
      roofs = roofs.simplify(1e-05);
      // A wall at this slope moves inwards by `inset` while it rises the 2 * E just trimmed off.
      // At 45 degrees that is 2 * E, so the foot is grown by 6 * E in total. It overlaps the roof
      // from 2 * E to 4 * E and reaches below the face, so the union is one body.
      const double inset = 2 * E / std::tan(options.slope_degrees * PI / 180.0);
      const Solid foot = prism(footprint(roofs).buffer(inset + 4 * E, mitred()), -2 * lift - E, 4 * E);
      result.swaps.add.push_back(rolled(Solid::batch_union({roofs, foot})));
    }
  }
  // 6. Cut roofs in "cut_inside" mode.
  std::optional<Solid> part;
  std::optional<Solid> taken_off;
  if (keep) {
    if (const auto taken = solids("cut", false); taken && !taken->is_empty())
      result.swaps.cut.push_back(rolled(back(*taken).simplify(1e-05).translate({0.0, 0.0, 6 * E})));
    taken_off = solids("cut", true);
    if (taken_off) {
      // Shrinking by 2 * E keeps the carved space just inside the roof's outline. A very narrow
      // outline may vanish, and `part` then stays null.
      const Polygon carve = footprint(back(*taken_off)).buffer(-2 * E, mitred());
      if (!carve.is_empty()) part = rolled(prism(carve, 2 * E, top + depth));
      if (part) result.swaps.off.push_back(*part);
    }
  } else if (const auto cuts = region("cut")) {
    // 7. The space the flat output left empty below the face under the cut region.
    const Solid void_ = prism(*cuts, -(roof_top + 2 * lift), 0.0).difference(flat_solid());
    // The void ends at height 0, level with the face. Raising it by 6 * E makes the cut break
    // through the face instead of leaving a film on it.
    if (!void_.is_empty()) result.swaps.cut.push_back(rolled(back(void_).simplify(1e-05).translate({0.0, 0.0, 6 * E})));
  }
  // 8. Features taken off, with their ends and a slack band.
  if (!keep) {
    std::vector<Point2> tops;
    for (const RoofRecord& r : records)
      if (r.top_point) {
        // Roof tops are in the warped plane and `feet` are not, so they are unwarped before the
        // two are compared.
        const Vec3 t = flat_back(Flat{*r.top_point}).front();
        tops.push_back({t[0], t[1]});
      }
    std::vector<Polygon> grown;
    for (const Polygon& f : feet) grown.push_back(f.buffer(2 * E, mitred()));
    const double slack = WALL_SLACK * lift;
    for (std::size_t i = 0; i < feet.size() && !tops.empty(); ++i) {
      const Polygon near_ = feet[i].buffer(1e-06);
      if (std::none_of(tops.begin(), tops.end(), [&](const Point2& t) { return near_.contains_point(t); })) continue;
      Polygon f = feet[i];
      if (ends[i]) f = f.union_with(*ends[i]);
      result.swaps.off.push_back(rolled(prism(f.buffer(2 * E, mitred()), 2 * E, top + depth)));
      // The band clears a wider margin low down, up to `lift` + 2 * E. Up to a width of 2 * E the
      // prism above already covers it. Neighbouring footprints are taken out of it so that
      // clearing one feature doesn't bite into the next.
      if (slack > 2 * E) {
        Polygon band = f.buffer(slack, mitred());
        std::vector<Polygon> swap;
        for (std::size_t k = 0; k < feet.size(); ++k)
          if (k != i && grown[k].intersects(band)) swap.push_back(grown[k]);
        if (!swap.empty()) band = band.difference(Polygon::unary_union(swap));
        if (!band.is_empty()) result.swaps.off.push_back(rolled(prism(band, 2 * E, lift + 2 * E)));
      }
    }
  }
  // 10. The mode check: cut roofs that outline no more than the taken-off region mean delete_faces.
  if (keep) {
    std::optional<Polygon> inner;
    // Both sides of this comparison stay in the warped plane, so neither is unwarped. The growth
    // of 1e-05 and the area limit of 1e-07 absorb rounding.
    if (taken_off) inner = footprint(*taken_off).buffer(1e-05);
    bool joined = false;
    if (result.report.contains("components"))
      for (const auto& c : result.report["components"])
        if (c.contains("kept_rim_area") && c["kept_rim_area"].is_boolean() && c["kept_rim_area"].get<bool>()) joined = true;
    if (inner && !joined) {
      bool outside = false;
      for (const RoofRecord& r : records)
        if (r.component && footprint(checked(solid64(r.vertices, r.faces))).difference(*inner).area() > 1e-07)
          outside = true;
      // Only the reported mode changes. `keep` and the swaps built so far stay as they are, but
      // the clip region and the `part` entries below are left out.
      if (!outside) result.mode = "delete_faces";
    }
  }
  // 11. The clip region round the taken-off region.
  std::optional<Polygon> inside;
  if (keep && result.mode == "cut_inside" && taken_off) {
    const Polygon beyond = footprint(back(*taken_off));
    const Bounds b = beyond.bounds();
    // This is the frame round the taken-off footprint, reaching 1 past its bounds. Subtracting it
    // from a join roof trims what sticks out over the edge.
    inside = Polygon::box(b[0] - 1, b[1] - 1, b[2] + 1, b[3] + 1).difference(beyond);
  }
  // 12. Roof entries, rolled exactly.
  for (const RoofRecord& r : records) {
    if (keep && r.operation == "cut" && !r.component) {
      // `part` stands in for the roof's own shape here, and is already rolled, so it skips the
      // steps below.
      if (part && result.mode == "cut_inside") result.roofs.push_back({"cut", part->simplify(cad), std::nullopt, std::nullopt});
      continue;
    }
    Solid m = checked(solid64(flat_back(r.vertices), r.faces));
    if (r.operation == "join") {
      const double zlo = m.bounding_box()[0][2];
      // A join roof must reach down to -2 * `lift` to sink into the body. If it already goes deep
      // enough for a narrower plug, the plug overlaps its lower half: with a bottom at -0.1 it
      // ends at -0.05. Otherwise a full-width base is put under it.
      if (zlo > -2 * lift) {
        const Polygon base = footprint(m).buffer(0.0);
        const Polygon inner = base.buffer(-4 * E, mitred());
        if (zlo < -8 * E && !inner.is_empty())
          m = m.union_with(prism(inner, -2 * lift, zlo / 2));
        else
          m = m.union_with(prism(base, -2 * lift, 0.0001));
      }
      if (inside) m = m.difference(prism(*inside, m.bounding_box()[0][2] - 1.0, 30 * E));
    }
    // Join roofs sink by 3 * E to overlap what lies below, and the others rise by 6 * E, as the
    // cut swaps do.
    m = m.translate({0.0, 0.0, r.operation == "join" ? -3 * E : 6 * E});
    std::optional<Vec3> tp;
    // The top point is mapped without that small shift, so it marks the roof as the conversion
    // gave it.
    if (r.top_point) tp = surface.to_3d(flat_back(Flat{*r.top_point})).front();
    result.roofs.push_back({r.operation, rolled(m, true).simplify(cad), tp, r.component});
  }
  result.corrected.sag = sag;
  result.corrected.followed = floor.has_value();
  result.corrected.factor = slope.factor;
  result.corrected.stretch_at_foot = slope.stretch_at_low;
  result.corrected.stretch_at_top = slope.stretch_at_high;
  result.corrected.heights = {lo, hi};
  return result;
}

}  // namespace wexbay::curved
