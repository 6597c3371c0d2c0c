/*
 * Makes the meshes that an export can choose from, and gathers the references for checking
 * continuity. The first three candidates are built at once from the assembled mesh, while
 * collapses come one per call from a sequence that keeps its place. Continuity references are
 * joined from the component records, then thinned where the original was kept.
 */
#include "engine/conversion_run/export_candidates.hpp"

#include <cmath>
#include <limits>

#include "engine/base/numerics.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "engine/skeleton_roofs/quantize.hpp"

namespace wexbay::conversion_run {

Mesh rounded6(const Mesh& mesh) {
  Mesh out = mesh;
  // Only coordinates change: 1.2345678 becomes 1.234568. Vertices that land on the same point stay
  // separate entries, so the face indices remain valid.
  for (Vec3& v : out.vertices)
    for (double& c : v) c = std::nearbyint(c * 1e6) / 1e6;
  return out;
}

std::vector<Candidate> first_candidates(const Mesh& original_mesh, bool unrounded_first) {
  // quantize works in place, so it gets a copy and the original stays available for the other two
  // candidates.
  Mesh quantised = original_mesh;
  quantize(quantised);
  if (unrounded_first)
    return {{"native_float32", original_mesh}, {"rounded_6_decimals", rounded6(original_mesh)},
            {"rounded_5_decimals", std::move(quantised)}};
  return {{"rounded_5_decimals", std::move(quantised)}, {"native_float32", original_mesh},
          {"rounded_6_decimals", rounded6(original_mesh)}};
}

ContinuityReferences continuity_references(const std::vector<ComponentReport>& details, bool fixed_height,
                                           nlohmann::ordered_json* selection_report, const Polygon& kept,
                                           double selection_tolerance) {
  ContinuityReferences refs;
  if (fixed_height)
    for (const ComponentReport& record : details) {
      if (!record.stats || !record.stats->continuity_reference) continue;
      const ContinuityReference& reference = *record.stats->continuity_reference;
      if (reference.models.empty() && reference.sites.empty()) continue;
      // Site indices count within their own record. If 3 models are already joined, a site naming
      // model 1 must name model 4 afterwards.
      const int offset = static_cast<int>(refs.models.size());
      refs.models.insert(refs.models.end(), reference.models.begin(), reference.models.end());
      for (JunctionSite site : reference.sites) {
        site.model += offset;
        refs.sites.push_back(std::move(site));
      }
    }
  // The presence test has to come first, because the value is read only when the key exists.
  if (selection_report == nullptr || !selection_report->contains("kept_original_area") ||
      (*selection_report)["kept_original_area"].get<double>() == 0.0)
    return refs;
  // Built even when there are no sites, as outside fixed-height mode; the skipped count is then
  // written as 0.
  refs.kept_mask.emplace(kept.buffer(selection_tolerance));
  std::vector<JunctionSite> audited;
  for (const JunctionSite& site : refs.sites)
    if (!refs.kept_mask->intersects(Polygon::point(site.point))) audited.push_back(site);
  (*selection_report)["skipped_continuity_sites"] = static_cast<std::int64_t>(refs.sites.size() - audited.size());
  // Replaced only now, because the count above needs the size of the old list.
  refs.sites = std::move(audited);
  return refs;
}

// Only the addresses are kept, so both meshes must outlive this object and stay unchanged until
// the first call has read them.
NextCollapse::NextCollapse(const Mesh& om, const Mesh& source) : om_(&om), source_(&source) {}

std::optional<Candidate> NextCollapse::operator()() {
  if (exhausted_) return std::nullopt;
  if (!collapses_) {
    const Mesh& unwelded = *om_;  // the solid's own vertex layout, nothing merged
    // One flag per vertex of the result; a set flag forbids the collapse to move it. With an empty
    // source none is set and no tree is built.
    std::vector<bool> pinned(unwelded.vertices.size(), false);
    if (!source_->vertices.empty()) {
      std::vector<std::int64_t> ids(source_->vertices.size());
      // The tree sees the source through an index list, and here the list names every vertex in
      // order.
      for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
      VertexSubset cloud{&source_->vertices, &ids};
      VertexTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
      tree.buildIndex();
      std::vector<std::pair<std::size_t, double>> found;
      nanoflann::SearchParams params;
      // Only whether something was found matters, so sorting the hits would be wasted work.
      params.sorted = false;
      for (std::size_t i = 0; i < unwelded.vertices.size(); ++i) {
        found.clear();
        // The search takes a squared distance: 1e-24 stands for a radius of 1e-12 mm.
        tree.radiusSearch(unwelded.vertices[i].data(), 1e-24, found, params);
        pinned[i] = !found.empty();
      }
    }
    collapses_.emplace(conformity::float32_collapses(unwelded, std::move(pinned)));
  }
  while (auto item = collapses_->next()) {
    // A pass that collapsed nothing would only offer the same mesh again.
    if (item->count == 0) continue;
    std::string name = "float32_after_short_edge_collapse";
    // The first reach has the plain name; a later one is spelled out, as in "_16_steps".
    if (item->reach != FLOAT32_REACH[0]) name += "_" + std::to_string(item->reach) + "_steps";
    return Candidate{std::move(name), std::move(item->mesh)};
  }
  // Remembered so that later calls return at once without asking the finished sequence again.
  exhausted_ = true;
  return std::nullopt;
}

Candidate simplification(const Solid& result, double tolerance) {
  const Mesh simplified = result.simplify(tolerance * 2.0).to_mesh();
  return {"float32_after_sub_tolerance_simplification", make_mesh(simplified.vertices, simplified.faces, true)};
}

}  // namespace wexbay::conversion_run
