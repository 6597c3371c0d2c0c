#include "engine/geometry/kernel/halfedge_mesh.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/scratch.hpp"

namespace wexbay::kernel {

void check_mesh(const Mesh& mesh) {
  for (const Vec3& p : mesh.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("kernel", "Mesh has a coordinate that is not finite");
  const std::int64_t nv = static_cast<std::int64_t>(mesh.vertices.size());
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f)
      if (v < 0 || v >= nv) throw GeometryError("kernel", "Mesh face refers to a vertex that does not exist");
}

namespace {

// Storage from the thread's shelf, and the positions, checked: a mesh within the kernel's sizes,
// every coordinate finite.
void take_positions(const Mesh& mesh, HalfedgeMesh& m) {
  const std::int64_t nv = static_cast<std::int64_t>(mesh.vertices.size());
  if (nv > (1 << 30) || mesh.faces.size() > (1u << 28)) throw GeometryError("kernel", "Mesh is too large for the kernel");
  m.pos = borrow_vector<Vec3>();
  m.tri = borrow_vector<Tri>();
  m.rest = borrow_vector<Tri>();
  m.twin = borrow_vector<int>();
  m.edge_of = borrow_vector<int>();
  m.edge_half = borrow_vector<int>();
  m.pos.assign(mesh.vertices.begin(), mesh.vertices.end());
  for (const Vec3& p : m.pos)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("kernel", "Mesh has a coordinate that is not finite");
}

// Throws the error of a face that fails take_faces' test.
[[noreturn, gnu::cold]] void refuse_face(const Face& f, std::int64_t nv) {
  for (std::int64_t v : f)
    if (v < 0 || v >= nv) throw GeometryError("kernel", "Mesh face refers to a vertex that does not exist");
  throw GeometryError("kernel", "Mesh face repeats a vertex");
}

// Faces of three distinct existing vertices: those at the places `subset` (ascending; every face
// when null) into m.tri, the others into m.rest, each in order. The first face that fails, in
// the mesh's order, is refused.
void take_faces(const Mesh& mesh, const std::vector<int>* subset, HalfedgeMesh& m) {
  const std::int64_t nv = static_cast<std::int64_t>(mesh.vertices.size());
  const std::size_t n = mesh.faces.size(), ns = subset ? subset->size() : n;
  auto not_a_subset = [] { throw GeometryError("kernel", "Face list is not ascending within the mesh"); };
  if (ns > n) not_a_subset();
  m.tri.resize(ns);
  m.rest.resize(n - ns);
  std::size_t j = 0, r = 0;
  for (std::size_t f = 0; f < n; ++f) {
    const Face& g = mesh.faces[f];
    // One unsigned compare per corner takes negative ids as well.
    const bool bad = static_cast<std::uint64_t>(g[0]) >= static_cast<std::uint64_t>(nv) || static_cast<std::uint64_t>(g[1]) >= static_cast<std::uint64_t>(nv) ||
                     static_cast<std::uint64_t>(g[2]) >= static_cast<std::uint64_t>(nv) || g[0] == g[1] || g[1] == g[2] || g[2] == g[0];
    if (bad) refuse_face(g, nv);
    const Tri t{static_cast<int>(g[0]), static_cast<int>(g[1]), static_cast<int>(g[2])};
    if (!subset || (j < ns && static_cast<std::size_t>((*subset)[j]) == f))
      m.tri[j++] = t;
    else if (r < n - ns)
      m.rest[r++] = t;
    else
      not_a_subset();
  }
  if (j != ns) not_a_subset();
}

// Half-edge keys (higher vertex << 32 | low bits), given in ascending order of their low bits
// with their lower vertex, laid out in runs by lower vertex (`first`, the runs' starts), each run
// in ascending order of key: a stable distribution by the higher vertex first, then one by the
// lower vertex, with no comparisons.
class RunsByLowerVertex {
 public:
  RunsByLowerVertex(std::size_t nv, std::size_t n) {
    by_higher_->assign(nv + 1, 0);
    first_->assign(nv + 1, 0);
    keys_->resize(n);
    lower_->resize(n);
  }
  void count(std::uint32_t lower, std::uint32_t higher) {
    ++(*first_)[lower + 1];
    ++(*by_higher_)[higher + 1];
  }
  void prefix() {
    std::vector<std::uint32_t>&first = *first_, &by_higher = *by_higher_;
    for (std::size_t v = 0; v + 1 < first.size(); ++v) {
      first[v + 1] += first[v];
      by_higher[v + 1] += by_higher[v];
    }
  }
  void add(std::uint32_t lower, std::uint64_t key) {
    const std::uint32_t at = (*by_higher_)[key >> 32]++;
    (*keys_)[at] = key;
    (*lower_)[at] = lower;
  }
  // The runs, in `runs`; first() holds their starts.
  void lay_out(std::vector<std::uint64_t>& runs) {
    std::vector<std::uint32_t>& fill = *by_higher_;
    const std::vector<std::uint32_t>& first = *first_;
    std::copy(first.begin(), first.end() - 1, fill.begin());
    const std::vector<std::uint64_t>& keys = *keys_;
    const std::vector<std::uint32_t>& lower = *lower_;
    runs.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) runs[fill[lower[i]]++] = keys[i];
  }
  const std::vector<std::uint32_t>& first() { return *first_; }

 private:
  Scratch<std::uint32_t> by_higher_, first_, lower_;
  Scratch<std::uint64_t> keys_;
};

// Half-edges of the faces `subset` (ascending); an edge may have one of its faces among them.
HalfedgeMesh build(const Mesh& mesh, const std::vector<int>& subset) {
  HalfedgeMesh m;
  take_positions(mesh, m);
  take_faces(mesh, &subset, m);
  const int nh = static_cast<int>(m.tri.size() * 3);
  // Edges in order of (lower vertex, higher vertex): every half-edge is put in its lower
  // vertex's run, sorted by the higher vertex; the two halves of an edge then stand next to each
  // other, one running up and one down.
  const std::size_t nv_size = m.pos.size();
  // (higher vertex, half-edge, runs up) per half-edge.
  RunsByLowerVertex layout(nv_size, static_cast<std::size_t>(nh));
  for (const Tri& t : m.tri)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[k == 2 ? 0 : k + 1];
      layout.count(static_cast<std::uint32_t>(std::min(a, b)), static_cast<std::uint32_t>(std::max(a, b)));
    }
  layout.prefix();
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    const Tri& t = m.tri[f];
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[k == 2 ? 0 : k + 1];
      const std::uint64_t h = 3 * f + static_cast<std::uint64_t>(k);
      layout.add(static_cast<std::uint32_t>(std::min(a, b)),
                 (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(a, b))) << 32) | (h << 1) | (a < b ? 1u : 0u));
    }
  }
  Scratch<std::uint64_t> run_storage;
  std::vector<std::uint64_t>& run = *run_storage;
  layout.lay_out(run);
  const std::vector<std::uint32_t>& first = layout.first();
  m.twin.assign(nh, -1);
  m.edge_of.resize(nh);
  m.edge_half.reserve(static_cast<std::size_t>(nh / 2 + 1));
  auto fail = [] { throw GeometryError("kernel", "Mesh is not closed and consistently wound"); };
  for (std::size_t v = 0; v < nv_size; ++v) {
    const std::uint64_t* const lo = run.data() + first[v];
    const std::uint64_t* const hi = run.data() + first[v + 1];
    for (const std::uint64_t* it = lo; it != hi;) {
      const std::uint64_t top = *it >> 32;
      const int h0 = static_cast<int>((*it & 0xffffffffu) >> 1);
      const int e = static_cast<int>(m.edge_half.size());
      if (it + 1 != hi && (it[1] >> 32) == top) {
        const int h1 = static_cast<int>((it[1] & 0xffffffffu) >> 1);
        // One half running up and one down, and no third.
        if (((it[0] ^ it[1]) & 1u) == 0 || (it + 2 != hi && (it[2] >> 32) == top)) fail();
        m.twin[h0] = h1;
        m.twin[h1] = h0;
        m.edge_of[h0] = m.edge_of[h1] = e;
        it += 2;
      } else {
        m.edge_of[h0] = e;
        ++it;
      }
      m.edge_half.push_back(h0);
    }
  }
  return m;
}

}  // namespace

HalfedgeMesh build_halfedges(const Mesh& mesh) {
  // Every edge has its two halves: only those running up are sorted.
  HalfedgeMesh m;
  take_positions(mesh, m);
  take_faces(mesh, nullptr, m);
  const int nh = static_cast<int>(m.tri.size() * 3);
  // Edges in order of (lower vertex, higher vertex). Each edge has one half-edge running from its
  // lower vertex up: those are laid out in runs by lower vertex, each sorted by the higher one;
  // each half-edge running down then finds its twin in the run of the vertex it runs to.
  const std::size_t nv_size = m.pos.size();
  Scratch<int> partner_storage;
  std::uint32_t n_up = 0;
  RunsByLowerVertex layout(nv_size, static_cast<std::size_t>(nh / 2));
  for (const Tri& t : m.tri)
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[k == 2 ? 0 : k + 1];
      if (a < b) {
        layout.count(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        ++n_up;
      }
    }
  if (2 * static_cast<std::size_t>(n_up) != static_cast<std::size_t>(nh)) throw GeometryError("kernel", "Mesh is not closed and consistently wound");
  layout.prefix();
  // (higher vertex, half-edge) per half-edge running up, in its lower vertex's run.
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    const Tri& t = m.tri[f];
    for (int k = 0; k < 3; ++k) {
      const int a = t[k], b = t[k == 2 ? 0 : k + 1];
      if (a < b) layout.add(static_cast<std::uint32_t>(a), (static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) << 32) | static_cast<std::uint32_t>(3 * f + k));
    }
  }
  Scratch<std::uint64_t> up_storage;
  std::vector<std::uint64_t>& up = *up_storage;
  layout.lay_out(up);
  const std::vector<std::uint32_t>& first = layout.first();
  for (std::size_t v = 0; v < nv_size; ++v)
    for (std::size_t i = first[v]; i + 1 < first[v + 1]; ++i)
      if ((up[i] >> 32) == (up[i + 1] >> 32)) throw GeometryError("kernel", "Mesh is not closed and consistently wound");
  // The twin of each half-edge running up, from the half-edges running down.
  std::vector<int>& partner = *partner_storage;
  partner.assign(n_up, -1);
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    const Tri& t = m.tri[f];
    for (int k = 0; k < 3; ++k) {
      const int b = t[k], a = t[k == 2 ? 0 : k + 1];  // runs from b down to a
      if (a > b) continue;
      const int h = static_cast<int>(3 * f + k);
      const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) << 32;
      const std::uint64_t* const lo = up.data() + first[a];
      const std::uint64_t* const hi = up.data() + first[a + 1];
      const std::uint64_t* it = lo;
      if (hi - lo > 8)
        it = std::lower_bound(lo, hi, key);
      else
        while (it != hi && *it < key) ++it;
      if (it == hi || (*it >> 32) != static_cast<std::uint64_t>(b) || partner[it - up.data()] >= 0)
        throw GeometryError("kernel", "Mesh is not closed and consistently wound");
      partner[it - up.data()] = h;
    }
  }
  m.twin.resize(nh);
  m.edge_of.resize(nh);
  m.edge_half.resize(n_up);
  for (std::uint32_t i = 0; i < n_up; ++i) {
    const int hu = static_cast<int>(up[i] & 0xffffffffu), hd = partner[i];
    const int h0 = std::min(hu, hd), h1 = std::max(hu, hd);
    m.twin[h0] = h1;
    m.twin[h1] = h0;
    m.edge_of[h0] = m.edge_of[h1] = static_cast<int>(i);
    m.edge_half[i] = h0;
  }
  return m;
}

HalfedgeMesh::~HalfedgeMesh() { hand_back_all(pos, tri, rest, twin, edge_of, edge_half); }

HalfedgeMesh build_halfedges(const Mesh& mesh, const std::vector<int>& faces) {
  if (faces.size() == mesh.faces.size()) return build_halfedges(mesh);
  return build(mesh, faces);
}

Box tri_box(const HalfedgeMesh& m, int f) {
  Box b;
  for (int v : m.tri[f]) b.add(m.pos[v]);
  return b;
}

BoxTree::BoxTree(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
  if (boxes_.empty()) return;
  items_.resize(boxes_.size());
  std::vector<Vec3> centres(boxes_.size());
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    items_[i] = static_cast<int>(i);
    for (int k = 0; k < 3; ++k) centres[i][k] = 0.5 * (boxes_[i].lo[k] + boxes_[i].hi[k]);
  }
  nodes_.reserve(boxes_.size() / 2 + 2);
  build(centres);
}

void BoxTree::build(std::vector<Vec3>& centres) {
  // Node 0 is the root; children are appended in pairs. Median splits along the longer extent
  // of the centres, ties by index, so the tree depends only on the boxes. The items move with
  // their centres, so that each split reads memory in order; node boxes are set bottom-up once
  // the shape is known (children come after their parents).
  struct Item {
    Vec3 centre;
    int id;
  };
  std::vector<Item> work(items_.size());
  for (std::size_t i = 0; i < work.size(); ++i) work[i] = {centres[items_[i]], items_[i]};
  nodes_.emplace_back();
  struct Job {
    int node, lo, hi;
  };
  std::vector<Job> jobs{{0, 0, static_cast<int>(work.size())}};
  while (!jobs.empty()) {
    const Job j = jobs.back();
    jobs.pop_back();
    if (j.hi - j.lo <= 4) {
      nodes_[j.node].first = j.lo;
      nodes_[j.node].count = j.hi - j.lo;
      continue;
    }
    Box c;
    for (int i = j.lo; i < j.hi; ++i) c.add(work[i].centre);
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (c.hi[k] - c.lo[k] > c.hi[axis] - c.lo[axis]) axis = k;
    const int mid = (j.lo + j.hi) / 2;
    std::nth_element(work.begin() + j.lo, work.begin() + mid, work.begin() + j.hi, [axis](const Item& x, const Item& y) {
      return x.centre[axis] < y.centre[axis] || (x.centre[axis] == y.centre[axis] && x.id < y.id);
    });
    const int child = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    nodes_.emplace_back();
    nodes_[j.node].first = child;
    nodes_[j.node].count = 0;
    jobs.push_back({child, j.lo, mid});
    jobs.push_back({child + 1, mid, j.hi});
  }
  for (std::size_t i = 0; i < work.size(); ++i) items_[i] = work[i].id;
  for (std::size_t k = nodes_.size(); k-- > 0;) {
    Node& n = nodes_[k];
    Box b;
    if (n.count) {
      for (int i = n.first; i < n.first + n.count; ++i) b.add(boxes_[items_[i]]);
    } else {
      b = nodes_[n.first].box;
      b.add(nodes_[n.first + 1].box);
    }
    n.box = b;
  }
}

}  // namespace wexbay::kernel
