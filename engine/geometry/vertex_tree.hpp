#pragma once
// A k-d tree (nanoflann) over chosen vertices of a vertex array, for radius searches. Its radius
// test is strict: pass the next double above r^2 for an inclusive radius.
#include <cstddef>
#include <cstdint>
#include <nanoflann.hpp>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

// The vertices `ids` of `vertices`; a tree's slot i is vertex ids[i]. Both arrays must outlive
// the tree.
struct VertexSubset {
  const std::vector<Vec3>* vertices;
  const std::vector<std::int64_t>* ids;
  std::size_t kdtree_get_point_count() const { return ids->size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return (*vertices)[(*ids)[i]][dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

using VertexTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, VertexSubset>,
                                                       VertexSubset, 3, std::size_t>;

}  // namespace wexbay
