// The Solid's batch union: groups of operands whose boxes overlap or touch, each united in a
// balanced tree of fixed shape, groups joined without a boolean. Inside a tree the kernel's
// results stay meshes; only the group's union becomes a surface.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <optional>
#include <thread>

#include "engine/geometry/kernel/batch_steps.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
using namespace solid_impl;

namespace {

struct TreeItem {
  const Body* body;
  std::array<double, 3> centre;
  std::array<double, 10> key;  // a total order independent of the input order
};

// Runs `join` over items[lo, hi) in a tree that halves them along the longer extent of their box
// centres, so that the two halves meet along a short seam and the boolean touches few faces.
// The tree's shape depends only on the items; the top `spawn` levels run their left halves on
// threads of their own, which changes when a node is computed but not what it is computed from.
template <class Part, class Leaf, class Join>
Part union_tree(std::vector<TreeItem>& items, std::size_t lo, std::size_t hi, int spawn, const Leaf& leaf, const Join& join) {
  if (hi - lo == 1) return leaf(*items[lo].body);
  std::array<double, 3> cmin = items[lo].centre, cmax = cmin;
  for (std::size_t i = lo; i < hi; ++i)
    for (int k = 0; k < 3; ++k) {
      cmin[k] = std::min(cmin[k], items[i].centre[k]);
      cmax[k] = std::max(cmax[k], items[i].centre[k]);
    }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (cmax[k] - cmin[k] > cmax[axis] - cmin[axis]) axis = k;
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(items.begin() + lo, items.begin() + mid, items.begin() + hi, [axis](const TreeItem& a, const TreeItem& b) {
    return a.centre[axis] != b.centre[axis] ? a.centre[axis] < b.centre[axis] : a.key < b.key;
  });
  Part left, right;
  if (spawn > 0 && hi - lo >= 4) {
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        left = union_tree<Part>(items, lo, mid, spawn - 1, leaf, join);
      } catch (const std::exception&) {
        error = std::current_exception();
      }
    });
    try {
      right = union_tree<Part>(items, mid, hi, spawn - 1, leaf, join);
    } catch (const std::exception&) {
      // The left half's error comes first, as when run without threads.
      worker.join();
      if (error) std::rethrow_exception(error);
      throw;
    }
    worker.join();
    if (error) std::rethrow_exception(error);
  } else {
    left = union_tree<Part>(items, lo, mid, 0, leaf, join);
    right = union_tree<Part>(items, mid, hi, 0, leaf, join);
  }
  return join(std::move(left), std::move(right));
}

// A node of the kernel's tree: a mesh of the kernel (valid by position, closed by construction),
// or a body, an operand as given or a result of the CGAL path.
struct MeshPart {
  const Body* leaf = nullptr;
  std::shared_ptr<const Body> body;
  Mesh mesh;
  bool on_kernel = false;  // `mesh` holds the part for the kernel
  // In the optimistic pass (below), per face of `mesh`: made by some union of the tree (else kept
  // as it was in an operand given). Empty for a leaf.
  std::vector<char> made;
  // In the optimistic pass: `mesh` holds no face of zero area (its corners on one line).
  bool flat_free = false;
  const Body& as_body() {
    if (leaf) return *leaf;
    if (!body) {
      SM sm;
      if (build_surface(mesh.vertices, mesh.faces, false, sm) != SolidStatus::NoError)
        throw GeometryLibraryError("solid", "The kernel's union did not give a closed surface");
      body = std::make_shared<const Body>(finish_body(std::move(sm), true));
    }
    return *body;
  }
};

MeshPart mesh_leaf(const Body& b) {
  MeshPart p;
  p.leaf = &b;
  if (b.clean) {
    p.mesh = surface_to_mesh(b.sm);
    p.on_kernel = true;
  }
  return p;
}

MeshPart mesh_join(MeshPart&& l, MeshPart&& r) {
  MeshPart out;
  if (l.on_kernel && r.on_kernel) {
    auto accept = [&](Mesh&& res) {
      out.mesh = std::move(res);
      out.on_kernel = true;
      return true;
    };
    if (kernel_mesh_boolean(l.mesh, r.mesh, BoolOp::Union, accept)) return out;
  }
  Body res = run_boolean(l.as_body(), r.as_body(), BoolOp::Union);
  if (res.clean) {
    out.mesh = surface_to_mesh(res.sm);
    out.on_kernel = true;
  }
  out.body = std::make_shared<const Body>(std::move(res));
  return out;
}

// Ends the optimistic pass of a group (below) where it cannot go on.
struct NotOptimistic : std::exception {};

bool is_kept_a(char mark) { return mark == kernel::KEPT_A || mark == kernel::NEAR_A; }

// Which faces of a union's result `out` (with its marks) some union of the tree made: those this
// one made, and those it kept from an operand that were made there. The faces kept from each
// operand come out in the operand's order with their positions unchanged, so each is found by
// walking that operand forward; one not found counts as made.
std::vector<char> made_after(const MeshPart& l, const MeshPart& r, const Mesh& out, const std::vector<char>& marks) {
  std::vector<char> made(out.faces.size(), 1);
  std::size_t next[2] = {0, 0};
  bool lost[2] = {false, false};
  for (std::size_t i = 0; i < out.faces.size() && i < marks.size(); ++i) {
    if (marks[i] == kernel::MADE) continue;
    const int side = is_kept_a(marks[i]) ? 0 : 1;
    if (lost[side]) continue;
    const MeshPart& from = side == 0 ? l : r;
    const Face& f = out.faces[i];
    std::size_t& p = next[side];
    // Compared bit by bit, all nine coordinates at once: a kept face is a copy of its operand's,
    // and no other face of a valid operand has its corners (faces are never doubled).
    auto same = [&](const Face& g) {
      std::uint64_t differ = 0;
      for (int k = 0; k < 3; ++k) {
        const Vec3 &x = out.vertices[f[k]], &y = from.mesh.vertices[g[k]];
        for (int j = 0; j < 3; ++j) {
          std::uint64_t a, b;
          std::memcpy(&a, &x[j], sizeof a);
          std::memcpy(&b, &y[j], sizeof b);
          differ |= a ^ b;
        }
      }
      return differ == 0;
    };
    while (p < from.mesh.faces.size() && !same(from.mesh.faces[p])) ++p;
    if (p == from.mesh.faces.size()) {
      lost[side] = true;  // not in order after all: every later face of that side is judged as made
      continue;
    }
    made[i] = from.made.empty() ? 0 : from.made[p];
    ++p;
  }
  return made;
}

// A node of the optimistic pass: the kernel's first direction, judged only by what is cheap and
// sure here (closed by construction, no face of zero area made, no two faces kept from given
// operands on either side that cross); faces made anywhere in the tree are judged at the root.
// A node that fails, or anything off the kernel, ends the pass: operands that touch in ways the
// first direction does not resolve (boxes sharing faces) mostly leave crossing faces made as
// well, which the root would find only after the whole tree.
MeshPart optimistic_join(MeshPart&& l, MeshPart&& r) {
  if (!l.on_kernel || !r.on_kernel) throw NotOptimistic{};
  MeshPart out;
  out.on_kernel = true;
  std::vector<char> marks;
  // A given operand is scanned for faces of zero area once, here; results carry what they know.
  for (MeshPart* part : {&l, &r})
    if (part->leaf) part->flat_free = !kernel::has_flat_made_face(part->mesh, {});
  if (!solid_detail::kernel_boolean_unjudged(l.mesh, r.mesh, BoolOp::Union, out.mesh, marks, l.flat_free, r.flat_free)) throw NotOptimistic{};
  // Flat regions the union made filled again compactly (the same surface), so that the levels
  // above and the root's check meet compact faces rather than the fans of slivers a shared floor
  // leaves. The result is the kernel's own: finite, its indices in range.
  const std::size_t filled = kernel::refill_checked(out.mesh, marks);
  // Faces kept from operands without faces of zero area have none either; the made ones are
  // looked at, unless the refill left them as the union made them (none of those is flat).
  const bool both_flat_free = l.flat_free && r.flat_free;
  out.flat_free = (both_flat_free && filled == 0) || !kernel::has_flat_made_face(out.mesh, both_flat_free ? marks : std::vector<char>());
  out.made = made_after(l, r, out.mesh, marks);
  // Two faces kept from given operands that cross have an edge of one meeting the other, so both
  // are near the other side in the union that first brought them together: this one judges those
  // pairs (faces of one given operand never cross).
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (marks[i] == kernel::MADE || out.made[i]) marks[i] = is_kept_a(marks[i]) ? kernel::KEPT_A : kernel::KEPT_B;
  if (!solid_detail::marked_geometry_defect(out.mesh, marks).empty()) throw NotOptimistic{};
  return out;
}

// The whole tree united optimistically, then the root judged: its faces made by some union
// against every face, by the validity check. With the pairs of kept faces judged at the nodes,
// that is the whole check. Two faces of an inner result that cross either stay and fail it, or
// lie inside a later operand and are cut away with what they bound. Empty when the pass ended or
// the root failed: the group is then united the careful way, every node judged where its boolean
// can have spoiled it. Which way is taken depends only on the operands.
std::optional<Body> optimistic_group_union(std::vector<TreeItem>& items, int spawn) {
  MeshPart root;
  try {
    root = union_tree<MeshPart>(items, 0, items.size(), spawn, mesh_leaf, optimistic_join);
  } catch (const NotOptimistic&) {
    return std::nullopt;
  } catch (const GeometryError&) {
    return std::nullopt;  // a node the kernel refused; the careful way reports it
  }
  if (!root.on_kernel || root.leaf) return std::nullopt;
  if (root.mesh.faces.empty()) return Body();
  // The surface judges the topology: every edge once each way, and one fan per vertex.
  SM sm;
  bool fans_split = false;
  if (build_surface(root.mesh.vertices, root.mesh.faces, false, sm, &fans_split) != SolidStatus::NoError || fans_split) return std::nullopt;
  std::vector<char> marks(root.mesh.faces.size(), kernel::KEPT_A);
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (root.made[i]) marks[i] = kernel::MADE;
  if (!solid_detail::marked_geometry_defect(root.mesh, marks).empty()) return std::nullopt;
  return finish_body(std::move(sm), true);
}

// The surfaces of items[lo, hi) as one mesh.
Mesh joined_surfaces(const std::vector<TreeItem>& items, std::size_t lo, std::size_t hi) {
  std::vector<Mesh> parts;
  for (std::size_t i = lo; i < hi; ++i) parts.push_back(surface_to_mesh(items[i].body->sm));
  return concatenate(parts);
}

Body tree_union(std::vector<TreeItem>& items, int spawn);

// Groups up to this size may be chained when their tree fails: the chain is quadratic.
constexpr std::size_t CHAIN_LIMIT = 64;

// One group's union. Where the tree meets a union the kernel cannot decide, the group is cut once
// by the winding number of all its operands together (each winds once around its inside, so the
// sum reaches one exactly in their union): the cut of an inner union against the next operand
// meets that union's rounded points instead, where a wedge between two walls nearly in one plane,
// thinner than a rounding, rounds into a fin whose sheets cross, which no reading of that cut
// resolves. What the cut of the whole group cannot settle keeps the tree's error.
Body group_union(std::vector<TreeItem>& items, int spawn) {
  try {
    return tree_union(items, spawn);
  } catch (const GeometryError&) {
    // Operands not known valid keep their refusal.
    if (!solid_detail::kernel_booleans() || items.size() < 2 ||
        !std::all_of(items.begin(), items.end(), [](const TreeItem& item) { return item.body->clean; }))
      throw;
    const std::exception_ptr error = std::current_exception();
    const std::size_t last = items.size() - 1;
    if (std::optional<Body> whole = boolean_by_winding(joined_surfaces(items, 0, last), joined_surfaces(items, last, last + 1), BoolOp::Union))
      return std::move(*whole);
    // Which unions meet which rounded points depends on the order: a small group is chained once
    // in its fixed order, where a refused union of the tree may not arise at all (a ridge whose
    // edge lies in another's gable, cut against a third that crosses both).
    if (items.size() <= CHAIN_LIMIT) {
      std::vector<TreeItem> chain = items;
      std::sort(chain.begin(), chain.end(), [](const TreeItem& a, const TreeItem& b) { return a.key < b.key; });
      try {
        Body acc = *chain[0].body;
        for (std::size_t i = 1; i < chain.size(); ++i) acc = run_boolean(acc, *chain[i].body, BoolOp::Union);
        return acc;
      } catch (const GeometryError&) {
      }
    }
    std::rethrow_exception(error);
  }
}

// The tree: on the kernel while it lasts, the surface built once at the end. Should that surface
// fail to build, the group is united again with a surface at every node.
Body tree_union(std::vector<TreeItem>& items, int spawn) {
  if (solid_detail::kernel_booleans() && items.size() > 1) {
    if (std::optional<Body> quick = optimistic_group_union(items, spawn)) return std::move(*quick);
  }
  if (solid_detail::kernel_booleans()) {
    MeshPart root;
    try {
      root = union_tree<MeshPart>(items, 0, items.size(), spawn, mesh_leaf, mesh_join);
    } catch (const GeometryLibraryError&) {
      root.on_kernel = false;  // a node's mesh did not make a surface
    }
    if (root.leaf) return *root.leaf;
    if (root.body) return *root.body;
    if (root.on_kernel) {
      if (root.mesh.faces.empty()) return Body();
      SM sm;
      if (build_surface(root.mesh.vertices, root.mesh.faces, false, sm) == SolidStatus::NoError)
        return finish_body(std::move(sm), true);
    }
  }
  auto leaf = [](const Body& b) { return b; };
  auto join = [](Body&& l, Body&& r) { return run_boolean(l, r, BoolOp::Union); };
  return union_tree<Body>(items, 0, items.size(), spawn, leaf, join);
}

}  // namespace

Solid Solid::batch_union(const std::vector<Solid>& solids, unsigned threads) {
  struct Item {
    const Body* body;
    CGAL::Bbox_3 box;
    std::array<double, 10> key;
  };
  std::vector<Item> items;
  for (const Solid& s : solids) {
    if (s.is_empty()) continue;
    const CGAL::Bbox_3 b = bbox_of(s.impl_->sm);
    const Point& p = s.impl_->sm.point(*s.impl_->sm.vertices().begin());
    items.push_back({s.impl_.get(), b, {b.xmin(), b.ymin(), b.zmin(), b.xmax(), b.ymax(), b.zmax(),
                                        static_cast<double>(s.impl_->sm.number_of_faces()), p.x(), p.y(), p.z()}});
  }
  if (items.empty()) return Solid();
  if (items.size() == 1) return Solid(wrap(Body(*items[0].body)));

  // A fixed geometric order makes the result independent of the order of the input.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

  // Groups of transitively overlapping (or touching) boxes; groups are joined by concatenation.
  const std::size_t n = items.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::size_t i = 0; i < n; ++i)  // items sorted by xmin: stop once xmin passes xmax
    for (std::size_t j = i + 1; j < n && items[j].box.xmin() <= items[i].box.xmax(); ++j)
      if (boxes_overlap(items[i].box, items[j].box)) {
        std::size_t a = find(i), b = find(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  std::vector<std::vector<TreeItem>> groups;
  std::vector<std::ptrdiff_t> slot(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = find(i);
    if (slot[r] < 0) {
      slot[r] = static_cast<std::ptrdiff_t>(groups.size());
      groups.emplace_back();
    }
    const CGAL::Bbox_3& b = items[i].box;
    groups[slot[r]].push_back({items[i].body, {(b.xmin() + b.xmax()) / 2, (b.ymin() + b.ymax()) / 2, (b.zmin() + b.zmax()) / 2}, items[i].key});
  }

  // Each group's union has its own slot; workers take groups largest first.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Body> parts(groups.size());
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return groups[a].size() > groups[b].size(); });
  // Large groups also split their top levels over threads of their own.
  int spawn = 0;
  for (unsigned t = threads; t > 1 && spawn < 6; t /= 2) ++spawn;
  if (spawn > 0) spawn += 1;  // corefinements at one level differ in size: more parts than threads balance them
  std::atomic<std::size_t> next{0};
  // One error slot per group: the one reported is the first group's, whatever the timing.
  std::vector<std::exception_ptr> errors(groups.size());
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const std::size_t g = order[k];
      try {
        parts[g] = group_union(groups[g], groups[g].size() >= 16 ? spawn : 0);
      } catch (const std::exception&) {
        errors[g] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::thread> pool;
    const std::size_t extra = std::min<std::size_t>(threads, groups.size()) - 1;
    for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);

  Body out;
  out.clean = true;
  // Groups share no position, so the whole touches itself where a group does: left to be found
  // on the whole when no group knows yet.
  const bool found_later = std::none_of(parts.begin(), parts.end(), [](const Body& part) { return part.touching_known(); });
  bool touching = false;
  if (!found_later)
    for (const Body& part : parts) touching = touching || part.touching();
  for (Body& part : parts) {
    if (out.sm.is_empty())
      out.sm = std::move(part.sm);
    else
      out.sm.join(part.sm);
    out.clean = out.clean && part.clean;
  }
  if (found_later)
    out.touching_unknown();
  else
    out.set_touching(touching);
  return Solid(wrap(std::move(out)));
}

}  // namespace wexbay
