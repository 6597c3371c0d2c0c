// Batch union: groups of operands whose boxes overlap or touch, each united in a balanced tree
// of fixed shape, groups concatenated. The tree depends only on the operands (sorted by a key
// of their own), so neither their order nor the thread count changes the result.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "engine/geometry/kernel/batch_steps.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"

namespace wexbay::kernel {
namespace {

struct Item {
  const Mesh* mesh;
  Box box;
  bool flat_free;  // no face of zero area
};

// Operands compared by box, then size, then coordinates: a total order of distinct meshes.
bool item_less(const Item& a, const Item& b) {
  for (int k = 0; k < 3; ++k) {
    if (a.box.lo[k] != b.box.lo[k]) return a.box.lo[k] < b.box.lo[k];
    if (a.box.hi[k] != b.box.hi[k]) return a.box.hi[k] < b.box.hi[k];
  }
  if (a.mesh->faces.size() != b.mesh->faces.size()) return a.mesh->faces.size() < b.mesh->faces.size();
  if (a.mesh->vertices != b.mesh->vertices) return a.mesh->vertices < b.mesh->vertices;
  return a.mesh->faces < b.mesh->faces;
}

struct Node {
  int left = -1, right = -1, leaf = -1, height = 0;
  Mesh result;
  bool flat_free = false;  // the result holds no face of zero area
};

// Halves `ids` along the longer extent of their box centres.
int build_tree(std::vector<int> ids, const std::vector<Item>& items, std::vector<Node>& nodes) {
  const int self = static_cast<int>(nodes.size());
  nodes.emplace_back();
  if (ids.size() == 1) {
    nodes[self].leaf = ids[0];
    return self;
  }
  Box c;
  for (int i : ids) {
    Vec3 m;
    for (int k = 0; k < 3; ++k) m[k] = 0.5 * (items[i].box.lo[k] + items[i].box.hi[k]);
    c.add(m);
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (c.hi[k] - c.lo[k] > c.hi[axis] - c.lo[axis]) axis = k;
  std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
    const double ca = items[a].box.lo[axis] + items[a].box.hi[axis], cb = items[b].box.lo[axis] + items[b].box.hi[axis];
    return ca < cb;
  });
  const std::size_t half = ids.size() / 2;
  const int l = build_tree(std::vector<int>(ids.begin(), ids.begin() + half), items, nodes);
  const int r = build_tree(std::vector<int>(ids.begin() + half, ids.end()), items, nodes);
  nodes[self].left = l;
  nodes[self].right = r;
  nodes[self].height = std::max(nodes[l].height, nodes[r].height) + 1;
  return self;
}

Mesh concat_all(const std::vector<const Mesh*>& parts) {
  Mesh out;
  for (const Mesh* m : parts) {
    const std::int64_t off = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.insert(out.vertices.end(), m->vertices.begin(), m->vertices.end());
    for (const Face& f : m->faces) out.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
  }
  return out;
}

}  // namespace

Mesh batch_union(const std::vector<Mesh>& parts, unsigned threads) {
  std::vector<Item> items;
  for (const Mesh& m : parts) {
    check_mesh(m);
    if (m.faces.empty()) continue;
    // The unions check closure only where operands meet; every part is checked whole once.
    build_halfedges(m);
    Item it{&m, {}, !has_flat_made_face(m, {})};
    for (const Face& f : m.faces)
      for (std::int64_t v : f) it.box.add(m.vertices[v]);
    items.push_back(it);
  }
  std::sort(items.begin(), items.end(), item_less);
  const int n = static_cast<int>(items.size());
  if (n == 0) return {};
  // Groups by overlapping or touching boxes (sweep along x, union-find).
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<int> by_x(n);
  std::iota(by_x.begin(), by_x.end(), 0);
  std::stable_sort(by_x.begin(), by_x.end(), [&](int a, int b) { return items[a].box.lo[0] < items[b].box.lo[0]; });
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n && items[by_x[j]].box.lo[0] <= items[by_x[i]].box.hi[0]; ++j)
      if (items[by_x[i]].box.overlaps(items[by_x[j]].box)) {
        const int a = find(by_x[i]), b = find(by_x[j]);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  std::vector<std::vector<int>> groups;
  std::vector<int> group_of(n, -1);
  for (int i = 0; i < n; ++i) {
    const int r = find(i);
    if (group_of[r] < 0) {
      group_of[r] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[group_of[r]].push_back(i);
  }
  std::vector<Node> nodes;
  std::vector<int> roots;
  for (auto& g : groups) roots.push_back(build_tree(g, items, nodes));
  // Inner nodes by height: those of one height are independent.
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
    if (nodes[i].leaf < 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return nodes[a].height < nodes[b].height; });
  auto operand = [&](int i) -> const Mesh& { return nodes[i].leaf >= 0 ? *items[nodes[i].leaf].mesh : nodes[i].result; };
  auto flat_free = [&](int i) { return nodes[i].leaf >= 0 ? items[nodes[i].leaf].flat_free : nodes[i].flat_free; };
  unsigned workers = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t lo = 0; lo < order.size();) {
    std::size_t hi = lo;
    while (hi < order.size() && nodes[order[hi]].height == nodes[order[lo]].height) ++hi;
    std::atomic<std::size_t> next{lo};
    // The error of the first failing node by position is rethrown, whatever the threads' timing:
    // every node before the first failure seen so far is still united, those after it are not.
    std::vector<std::exception_ptr> errors(hi - lo);
    std::atomic<std::size_t> first_failed{hi};
    auto work = [&] {
      std::vector<char> marks;
      for (std::size_t k; (k = next.fetch_add(1)) < hi;) {
        if (k > first_failed.load()) return;
        Node& nd = nodes[order[k]];
        try {
          // Both operands are valid meshes already (the parts were checked, the rest are results).
          const bool both_flat_free = flat_free(nd.left) && flat_free(nd.right);
          nd.result = boolean_checked(operand(nd.left), operand(nd.right), Op::Union, marks, flat_free(nd.left), flat_free(nd.right));
          // Flat regions the union made are filled again compactly for the levels above.
          refill_checked(nd.result, marks);
          // Faces kept from operands without faces of zero area have none either.
          nd.flat_free = !has_flat_made_face(nd.result, both_flat_free ? marks : std::vector<char>());
        } catch (const std::exception&) {
          // Kept to rethrow on the calling thread.
          errors[k - lo] = std::current_exception();
          for (std::size_t seen = first_failed.load(); k < seen && !first_failed.compare_exchange_weak(seen, k);) {
          }
          return;
        }
      }
    };
    const std::size_t count = std::min<std::size_t>(workers, hi - lo);
    if (count <= 1) {
      work();
    } else {
      std::vector<std::thread> pool;
      for (std::size_t t = 0; t < count; ++t) pool.emplace_back(work);
      for (auto& t : pool) t.join();
    }
    for (const std::exception_ptr& e : errors)
      if (e) std::rethrow_exception(e);
    for (std::size_t k = lo; k < hi; ++k) {
      Node& nd = nodes[order[k]];
      if (nodes[nd.left].leaf < 0) nodes[nd.left].result = Mesh();
      if (nodes[nd.right].leaf < 0) nodes[nd.right].result = Mesh();
    }
    lo = hi;
  }
  std::vector<const Mesh*> results;
  for (int r : roots) results.push_back(&operand(r));
  return concat_all(results);
}

}  // namespace wexbay::kernel
