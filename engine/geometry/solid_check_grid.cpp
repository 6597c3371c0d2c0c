// Pairing of faces for the validity check by the grid cells their shadows touch.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/geometry/kernel/scratch.hpp"
#include "engine/geometry/solid_check_parts.hpp"

namespace wexbay::solid_detail {
namespace {

kernel::Box face_box(const Mesh& m, std::size_t f) {
  kernel::Box b;
  for (std::int64_t v : m.faces[f]) b.add(m.vertices[static_cast<std::size_t>(v)]);
  return b;
}

}  // namespace

// Where a point's cell is found by floor((x - lo) / step) (monotone in x, whatever the rounding),
// a face enters, row by row, the columns from that of the least to that of the greatest x its
// shadow reaches within the row's band widened by the margin: every point of the shadow whose
// computed row is that row lies in the widened band, so its computed column is among them.
// Written without branches where the way taken is unpredictable (which corners and edges a band
// holds or cuts).
template <class Visit>
void FaceGrid::cells_of(std::size_t f, Visit&& visit) const {
  const Face& t = m_.faces[f];
  double x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    const Vec3& p = m_.vertices[static_cast<std::size_t>(t[k])];
    x[k] = p[a0_];
    y[k] = p[a1_];
  }
  // floor((v - lo) * inv_) clamped to the grid; truncation is the floor where it is not clamped
  // (and at the top cell: a value in [n - 1, n) truncates to n - 1).
  auto cell = [&](double v, double lo, long n) {
    const double s = (v - lo) * inv_;
    return static_cast<long>(std::min(static_cast<double>(n - 1), std::max(0.0, s)));
  };
  const double xmin = std::min({x[0], x[1], x[2]}) - margin_, xmax = std::max({x[0], x[1], x[2]}) + margin_;
  const double ymin = std::min({y[0], y[1], y[2]}), ymax = std::max({y[0], y[1], y[2]});
  const long r0 = cell(ymin - margin_, lo1_, n1_), r1 = cell(ymax + margin_, lo1_, n1_);
  if (r0 == r1) {
    visit(r0 * n0_ + cell(xmin, lo0_, n0_), r0 * n0_ + cell(xmax, lo0_, n0_));
    return;
  }
  // Every row's columns lie between those of the least and greatest x: one column is all.
  const long cx0 = cell(xmin, lo0_, n0_), cx1 = cell(xmax, lo0_, n0_);
  if (cx0 == cx1) {
    for (long r = r0; r <= r1; ++r) visit(r * n0_ + cx0, r * n0_ + cx0);
    return;
  }
  // Each edge's change of x along y, for the edges a band's bound can cross (not level ones).
  double slope[3];
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    slope[k] = y[j] != y[k] ? (x[j] - x[k]) / (y[j] - y[k]) : 0.0;
  }
  auto at = [&](int k, double b) { return x[k] + (b - y[k]) * slope[k]; };
  // Each edge's least and greatest y: a bound cuts it where strictly between them.
  double ylo[3], yhi[3];
  for (int k = 0; k < 3; ++k) {
    ylo[k] = std::min(y[k], y[(k + 1) % 3]);
    yhi[k] = std::max(y[k], y[(k + 1) % 3]);
  }
  // Corners from low to high, and the edges from the lowest to the middle and highest corner and
  // from the middle to the highest (edge k runs from corner k to the next).
  int a = 0, b = 1, c = 2;
  if (y[b] < y[a]) std::swap(a, b);
  if (y[c] < y[b]) std::swap(b, c);
  if (y[b] < y[a]) std::swap(a, b);
  auto edge = [](int u, int v) { return (u + 1) % 3 == v ? u : v; };
  const int low_mid = edge(a, b), low_high = edge(a, c), mid_high = edge(b, c);
  constexpr double INF = std::numeric_limits<double>::infinity();
  for (long r = r0; r <= r1; ++r) {
    double lo = xmin, hi = xmax;
    const double blo = lo1_ + static_cast<double>(r) * step_ - margin_, bhi = lo1_ + static_cast<double>(r + 1) * step_ + margin_;
    // A band strictly between two corners' heights, holding none: both its bounds cross the
    // long edge and the same short one, and those four points are all there is.
    const bool below_mid = (y[a] < blo) & (bhi < y[b]), above_mid = (y[b] < blo) & (bhi < y[c]);
    if (below_mid | above_mid) {
      const int e = below_mid ? low_mid : mid_high;
      const double p = at(low_high, blo), q = at(e, blo), u = at(low_high, bhi), v = at(e, bhi);
      lo = std::max(xmin, std::min(1e300, std::min(std::min(p, q), std::min(u, v))) - margin_);
      hi = std::min(xmax, std::max(-1e300, std::max(std::max(p, q), std::max(u, v))) + margin_);
    } else if (blo > ymin || bhi < ymax) {
      // The corners within the band and the points where edges cross its bounds, least and
      // greatest taken pairwise (the order of a minimum's terms changes nothing here).
      double l[9], h[9];
      for (int k = 0; k < 3; ++k) {
        const bool in = (y[k] >= blo) & (y[k] <= bhi);
        const bool cut_lo = (ylo[k] < blo) & (blo < yhi[k]), cut_hi = (ylo[k] < bhi) & (bhi < yhi[k]);
        const double at_lo = at(k, blo), at_hi = at(k, bhi);
        l[3 * k] = in ? x[k] : INF;
        h[3 * k] = in ? x[k] : -INF;
        l[3 * k + 1] = cut_lo ? at_lo : INF;
        h[3 * k + 1] = cut_lo ? at_lo : -INF;
        l[3 * k + 2] = cut_hi ? at_hi : INF;
        h[3 * k + 2] = cut_hi ? at_hi : -INF;
      }
      const double l4 = std::min(std::min(l[0], l[1]), std::min(l[2], l[3])), l8 = std::min(std::min(l[4], l[5]), std::min(l[6], l[7]));
      const double h4 = std::max(std::max(h[0], h[1]), std::max(h[2], h[3])), h8 = std::max(std::max(h[4], h[5]), std::max(h[6], h[7]));
      lo = std::min(1e300, std::min(std::min(l4, l8), l[8]));
      hi = std::max(-1e300, std::max(std::max(h4, h8), h[8]));
      if (lo > hi) {
        lo = xmin;
        hi = xmax;
      } else {
        lo = std::max(xmin, lo - margin_);
        hi = std::min(xmax, hi + margin_);
      }
    }
    visit(r * n0_ + cell(lo, lo0_, n0_), r * n0_ + cell(hi, lo0_, n0_));
  }
}

FaceGrid::FaceGrid(const Mesh& m, const std::vector<std::int64_t>* listed, const std::vector<std::uint32_t>* regions)
    : m_(m), region_(regions && !regions->empty() ? regions : nullptr) {
  const std::size_t nf = m.faces.size();
  // Entries and cells are counted in 32 bits: far larger meshes are paired by boxes.
  if (nf == 0 || nf >= (std::size_t{1} << 26)) return;
  // The tables come from the thread's shelf: a check runs after every union of a batch, and
  // fresh pages for them cost more than filling them.
  boxes_ = kernel::borrow_vector<kernel::Box>();
  slots_ = kernel::borrow_vector<Slot>();
  for (std::vector<std::uint32_t>* v : {&start_, &items_, &level_hi_, &cell_list_, &first_cell_, &ends_, &pos_, &split_, &hits_})
    *v = kernel::borrow_vector<std::uint32_t>();
  boxes_.resize(nf);
  for (std::size_t i = 0; i < nf; ++i) boxes_[i] = face_box(m, i);
  kernel::Box region;
  if (listed) {
    for (std::int64_t i : *listed) region.add(boxes_[static_cast<std::size_t>(i)]);
  } else {
    for (const kernel::Box& b : boxes_) region.add(b);
  }
  if (region.empty()) return;
  // Members: those not listed first, then the listed ones; each cell holds them in that order, so
  // that a listed face finds each listed one entered after it at a later place in a cell it shares.
  kernel::Scratch<std::uint32_t> members_store;
  std::vector<std::uint32_t>& members = *members_store;
  std::size_t unlisted = 0;
  if (listed) {
    std::vector<char> in(nf, 0);
    for (std::int64_t i : *listed) in[static_cast<std::size_t>(i)] = 1;
    for (std::size_t i = 0; i < nf; ++i)
      if (!in[i] && region.overlaps(boxes_[i])) members.push_back(static_cast<std::uint32_t>(i));
    unlisted = members.size();
    for (std::int64_t i : *listed)
      if (in[static_cast<std::size_t>(i)]) {
        in[static_cast<std::size_t>(i)] = 0;
        members.push_back(static_cast<std::uint32_t>(i));
      }
  } else {
    members.resize(nf);
    for (std::size_t i = 0; i < nf; ++i) members[i] = static_cast<std::uint32_t>(i);
  }
  double scale = 0;
  for (int k = 0; k < 3; ++k) scale = std::max({scale, std::fabs(region.lo[k]), std::fabs(region.hi[k])});
  if (!std::isfinite(scale)) return;
  // Far above the rounding of a coordinate's difference, product or interpolation.
  margin_ = 1e-10 * scale + 1e-280;
  int ax[3] = {0, 1, 2};
  std::stable_sort(ax, ax + 3, [&](int a, int b) { return region.hi[a] - region.lo[a] > region.hi[b] - region.lo[b]; });
  a0_ = ax[0];
  a1_ = ax[1];
  const double e0 = region.hi[a0_] - region.lo[a0_], e1 = region.hi[a1_] - region.lo[a1_];
  if (!(e1 > 0)) return;
  // About one face per cell where the shadows tile the plane once.
  const double n = static_cast<double>(members.size());
  step_ = std::sqrt(e0 * e1 / n);
  const double cells = 4 * n + 16;
  n0_ = std::max(1L, static_cast<long>(std::min(std::ceil(e0 / step_), cells)));
  n1_ = std::max(1L, static_cast<long>(std::min(std::ceil(e1 / step_), std::floor(cells / static_cast<double>(n0_)))));
  step_ = std::max(e0 / static_cast<double>(n0_), e1 / static_cast<double>(n1_));
  inv_ = 1.0 / step_;
  lo0_ = region.lo[a0_];
  lo1_ = region.lo[a1_];
  if (!(inv_ > 0) || !std::isfinite(inv_)) return;
  // Every face's cells, within a budget of entries per face, taken in the faces' own order:
  // neighbours are mostly numbered close together, so the cells they touch are at hand.
  const std::size_t budget = 48 * members.size() + 4096;
  first_cell_.assign(nf, 0);
  ends_.assign(nf, 0);
  const std::size_t ncells = static_cast<std::size_t>(n0_ * n1_);
  kernel::Scratch<std::uint32_t> count_store;
  std::vector<std::uint32_t>& count = *count_store;
  count.assign(ncells + 4, 0);
  split_.assign(ncells, 0);
  cell_list_.resize(std::min(budget, 8 * members.size()) + 4);
  std::size_t entries = 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    // The faces not listed come first: the counts so far are theirs.
    if (k == unlisted) std::copy(count.begin(), count.begin() + static_cast<std::ptrdiff_t>(ncells), split_.begin());
    const std::uint32_t f = members[k];
    first_cell_[f] = static_cast<std::uint32_t>(entries);
    cells_of(f, [&](long c0, long c1) {
      const std::size_t more = static_cast<std::size_t>(c1 - c0 + 1);
      if (entries + more + 4 > cell_list_.size()) cell_list_.resize(2 * (entries + more + 4));
      std::uint32_t* const out = cell_list_.data() + entries;
      if (more <= 4) {
        // Four places written and counted whatever the row's length (the counts padded): a
        // loop of one to four turns would be mispredicted at its end.
        std::uint32_t* const n = count.data() + c0;
        for (std::uint32_t i = 0; i < 4; ++i) {
          out[i] = static_cast<std::uint32_t>(c0) + i;
          n[i] += i < more;
        }
      } else {
        for (long c = c0; c <= c1; ++c) {
          out[c - c0] = static_cast<std::uint32_t>(c);
          ++count[static_cast<std::size_t>(c)];
        }
      }
      entries += more;
    });
    ends_[f] = static_cast<std::uint32_t>(entries);
    if (entries > budget) return;
  }
  if (unlisted == members.size()) std::copy(count.begin(), count.begin() + static_cast<std::ptrdiff_t>(ncells), split_.begin());
  cell_list_.resize(entries);
  // The pairing's work: each face listed visits the faces entered before it where it is unlisted
  // and those entered after it (in a cell of l listed faces and u others, l u + l (l - 1) / 2).
  std::size_t work = 0;
  const std::size_t limit = 512 * members.size() + 65536;
  for (std::size_t c = 0; c < ncells; ++c) {
    const std::size_t u = split_[c], l = count[c] - u;
    work += l * u + l * (l - (l > 0)) / 2;
  }
  if (work > limit) return;
  // Levels of height across the third axis: floor((z - zlo_) * zinv_), monotone in z.
  const int a2 = 3 - a0_ - a1_;
  const double e2 = region.hi[a2] - region.lo[a2];
  zlevels_ = static_cast<long>(members.size()) + 1;
  zlo_ = region.lo[a2];
  zinv_ = e2 > 0 ? static_cast<double>(zlevels_) / e2 : 0;
  if (!std::isfinite(zinv_)) zinv_ = 0;
  level_hi_.resize(nf);
  kernel::Scratch<std::uint32_t> low_store, at_store, order_store;
  std::vector<std::uint32_t>& low = *low_store;
  low.resize(nf);
  for (std::uint32_t f : members) {
    low[f] = level(boxes_[f].lo[a2]);
    level_hi_[f] = level(boxes_[f].hi[a2]);
  }
  // Each part in the order of the level its boxes start at (a stable counting sort), entered in
  // that order: within a cell's part a face then finds after its own place those that start no
  // lower, and of them the ones starting above the level where its box ends last.
  std::vector<std::uint32_t>& at = *at_store;
  std::vector<std::uint32_t>& order = *order_store;
  order.resize(members.size());
  for (const auto& [lo, hi] : {std::pair<std::size_t, std::size_t>{0, unlisted}, {unlisted, members.size()}}) {
    at.assign(static_cast<std::size_t>(zlevels_) + 1, 0);
    for (std::size_t k = lo; k < hi; ++k) ++at[low[members[k]] + 1];
    at[0] = static_cast<std::uint32_t>(lo);
    for (std::size_t r = 0; r + 1 < at.size(); ++r) at[r + 1] += at[r];
    for (std::size_t k = lo; k < hi; ++k) order[at[low[members[k]]]++] = members[k];
  }
  start_.assign(ncells + 1, 0);
  for (std::size_t c = 0; c < ncells; ++c) start_[c + 1] = start_[c] + count[c];
  // count becomes each cell's next free place.
  std::copy(start_.begin(), start_.end() - 1, count.begin());
  items_.resize(cell_list_.size());
  pos_.resize(cell_list_.size());
  for (std::uint32_t f : order) {
    for (std::uint32_t k = first_cell_[f]; k < ends_[f]; ++k) {
      const std::uint32_t p = count[cell_list_[k]]++;
      items_[p] = f;
      pos_[k] = p;
    }
  }
  slots_.resize(nf);
  for (std::size_t f = 0; f < nf; ++f) slots_[f] = {~std::uint32_t{0}, low[f]};
  ok_ = true;
}

FaceGrid::~FaceGrid() { kernel::hand_back_all(boxes_, slots_, items_, level_hi_, start_, cell_list_, first_cell_, ends_, pos_, split_, hits_); }

// A pair sharing several cells is met in each: the stamp passes each face on once, and the
// boxes are compared for those alone. Both without branching: which way goes is unpredictable.
// Within a cell's part, faces lie by the level their boxes start at: a run stops at the first
// face starting above the level where f's box ends.
void FaceGrid::candidates(std::int64_t i, std::vector<std::int64_t>& out) {
  out.clear();
  const std::size_t f = static_cast<std::size_t>(i);
  const std::uint32_t mark = static_cast<std::uint32_t>(f);
  const std::uint32_t top = level_hi_[f];
  std::size_t n = 0;
  auto visit_run = [&](std::uint32_t from, std::uint32_t to) {
    if (hits_.size() < n + (to - from)) hits_.resize(2 * (n + (to - from)));
    std::uint32_t* const hit = hits_.data();
    Slot* const slot = slots_.data();
    std::size_t k = n;
    for (const std::uint32_t *e = items_.data() + from, *end = items_.data() + to; e < end; ++e) {
      const std::uint32_t j = *e;
      Slot& s = slot[j];
      if (s.low > top) break;
      hit[k] = j;
      k += s.stamp != mark;
      s.stamp = mark;
    }
    n = k;
  };
  for (std::uint32_t k = first_cell_[f]; k < ends_[f]; ++k) {
    const std::uint32_t c = cell_list_[k];
    // Most cells hold no face that is not listed.
    if (split_[c] != 0) visit_run(start_[c], start_[c] + split_[c]);
    visit_run(pos_[k] + 1, start_[c + 1]);
  }
  // Faces of f's own settled region are passed over with those whose boxes miss; the kept ones
  // are gathered in place.
  const std::uint32_t* const reg = region_ ? region_->data() : nullptr;
  const std::uint32_t r = reg && reg[f] != 0 ? reg[f] : ~std::uint32_t{0};
  const kernel::Box& b = boxes_[f];
  std::uint32_t* const hit = hits_.data();
  std::size_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t j = hit[k];
    const kernel::Box& e = boxes_[j];
    hit[kept] = j;
    // Box::overlaps, without its branches.
    kept += !(e.lo[0] > b.hi[0]) & !(e.hi[0] < b.lo[0]) & !(e.lo[1] > b.hi[1]) & !(e.hi[1] < b.lo[1]) & !(e.lo[2] > b.hi[2]) &
            !(e.hi[2] < b.lo[2]) & (reg == nullptr || reg[j] != r);
  }
  out.assign(hit, hit + kept);
}

}  // namespace wexbay::solid_detail
