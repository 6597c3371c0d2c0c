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

// A face of three distinct existing vertices, appended to `into`.
void take_face(const Face& f, std::int64_t nv, std::vector<Tri>& into) {
  for (std::int64_t v : f)
    if (v < 0 || v >= nv) throw GeometryError("kernel", "Mesh face refers to a vertex that does not exist");
  if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0]) throw GeometryError("kernel", "Mesh face repeats a vertex");
  into.push_back({static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2])});
}

// Half-edges of the faces `subset` (ascending); an edge may have one of its faces among them.
HalfedgeMesh build(const Mesh& mesh, const std::vector<int>& subset) {
  HalfedgeMesh m;
  take_positions(mesh, m);
  const std::int64_t nv = static_cast<std::int64_t>(mesh.vertices.size());
  auto take = [&](const Face& f, std::vector<Tri>& into) { take_face(f, nv, into); };
  m.tri.reserve(subset.size());
  m.rest.reserve(mesh.faces.size() - subset.size());
  std::size_t j = 0;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (j < subset.size() && static_cast<std::size_t>(subset[j]) == f) {
      take(mesh.faces[f], m.tri);
      ++j;
    } else {
      take(mesh.faces[f], m.rest);
    }
  }
  const int nh = static_cast<int>(m.tri.size() * 3);
  // Edges in order of (lower vertex, higher vertex): every half-edge is counted at its lower
  // vertex, each vertex's short run sorted by the higher vertex; the two halves of an edge then
  // stand next to each other, one running up and one down.
  const std::size_t nv_size = m.pos.size();
  Scratch<std::uint32_t> first_storage, fill_storage;
  Scratch<std::uint64_t> run_storage;
  std::vector<std::uint32_t>& first = *first_storage;
  first.assign(nv_size + 1, 0);
  for (int h = 0; h < nh; ++h) ++first[std::min(m.from(h), m.to(h)) + 1];
  for (std::size_t v = 0; v < nv_size; ++v) first[v + 1] += first[v];
  // (higher vertex, half-edge) per half-edge, in its lower vertex's run.
  std::vector<std::uint64_t>& run = *run_storage;
  run.resize(static_cast<std::size_t>(nh));
  {
    std::vector<std::uint32_t>& fill = *fill_storage;
    fill.assign(first.begin(), first.end() - 1);
    for (int h = 0; h < nh; ++h) {
      const int a = m.from(h), b = m.to(h);
      run[fill[std::min(a, b)]++] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(a, b))) << 32) | static_cast<std::uint32_t>(h);
    }
  }
  m.twin.assign(nh, -1);
  m.edge_of.assign(nh, -1);
  m.edge_half.reserve(static_cast<std::size_t>(nh / 2 + 1));
  auto fail = [] { throw GeometryError("kernel", "Mesh is not closed and consistently wound"); };
  for (std::size_t v = 0; v < nv_size; ++v) {
    const auto lo = run.begin() + first[v], hi = run.begin() + first[v + 1];
    if (hi - lo > 1) std::sort(lo, hi);
    for (auto it = lo; it != hi;) {
      const std::uint64_t top = *it >> 32;
      const int h0 = static_cast<int>(*it & 0xffffffffu);
      const int e = static_cast<int>(m.edge_half.size());
      if (it + 1 != hi && (it[1] >> 32) == top) {
        const int h1 = static_cast<int>(it[1] & 0xffffffffu);
        // One half running up and one down, and no third.
        if ((m.from(h0) < m.to(h0)) == (m.from(h1) < m.to(h1)) || (it + 2 != hi && (it[2] >> 32) == top)) fail();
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
  const std::int64_t nv = static_cast<std::int64_t>(mesh.vertices.size());
  m.tri.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) take_face(f, nv, m.tri);
  const int nh = static_cast<int>(m.tri.size() * 3);
  // Edges in order of (lower vertex, higher vertex). Each edge has one half-edge running from its
  // lower vertex up: those are sorted, by a count per lower vertex and a sort of each one's short
  // run; each half-edge running down then finds its twin in the run of the vertex it runs to.
  const std::size_t nv_size = m.pos.size();
  Scratch<std::uint32_t> first_storage, fill_storage;
  Scratch<std::uint64_t> up_storage;
  Scratch<int> partner_storage;
  std::vector<std::uint32_t>& first = *first_storage;
  first.assign(nv_size + 1, 0);
  for (int h = 0; h < nh; ++h)
    if (m.from(h) < m.to(h)) ++first[m.from(h) + 1];
  for (std::size_t v = 0; v < nv_size; ++v) first[v + 1] += first[v];
  const std::uint32_t n_up = first[nv_size];
  if (2 * static_cast<std::size_t>(n_up) != static_cast<std::size_t>(nh)) throw GeometryError("kernel", "Mesh is not closed and consistently wound");
  // (higher vertex, half-edge) per half-edge running up, in its lower vertex's run.
  std::vector<std::uint64_t>& up = *up_storage;
  up.resize(n_up);
  {
    std::vector<std::uint32_t>& fill = *fill_storage;
    fill.assign(first.begin(), first.end() - 1);
    for (int h = 0; h < nh; ++h) {
      const int a = m.from(h), b = m.to(h);
      if (a < b) up[fill[a]++] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) << 32) | static_cast<std::uint32_t>(h);
    }
  }
  for (std::size_t v = 0; v < nv_size; ++v) {
    const auto lo = up.begin() + first[v], hi = up.begin() + first[v + 1];
    if (hi - lo > 1) std::sort(lo, hi);
    for (auto it = lo; it + 1 < hi; ++it)
      if ((*it >> 32) == (it[1] >> 32)) throw GeometryError("kernel", "Mesh is not closed and consistently wound");
  }
  // The twin of each half-edge running up, from the half-edges running down.
  std::vector<int>& partner = *partner_storage;
  partner.assign(n_up, -1);
  for (int h = 0; h < nh; ++h) {
    const int a = m.to(h), b = m.from(h);
    if (a > b) continue;
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) << 32;
    const auto lo = up.begin() + first[a], hi = up.begin() + first[a + 1];
    const auto it = std::lower_bound(lo, hi, key);
    if (it == hi || (*it >> 32) != static_cast<std::uint64_t>(b) || partner[it - up.begin()] >= 0)
      throw GeometryError("kernel", "Mesh is not closed and consistently wound");
    partner[it - up.begin()] = h;
  }
  m.twin.assign(nh, -1);
  m.edge_of.assign(nh, -1);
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
