// Pairing of faces for the validity check by the grid cells their shadows touch.
#include <algorithm>
#include <cmath>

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
template <class Visit>
void FaceGrid::cells_of(std::size_t f, Visit&& visit) const {
  const Face& t = m_.faces[f];
  double x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    const Vec3& p = m_.vertices[static_cast<std::size_t>(t[k])];
    x[k] = p[a0_];
    y[k] = p[a1_];
  }
  // floor((v - lo) * inv_) clamped to the grid; truncation is the floor where it is not clamped.
  auto cell = [&](double v, double lo, long n) {
    const double s = (v - lo) * inv_;
    return !(s >= 0) ? 0L : s >= static_cast<double>(n) ? n - 1 : static_cast<long>(s);
  };
  const double xmin = std::min({x[0], x[1], x[2]}) - margin_, xmax = std::max({x[0], x[1], x[2]}) + margin_;
  const double ymin = std::min({y[0], y[1], y[2]}), ymax = std::max({y[0], y[1], y[2]});
  const long r0 = cell(ymin - margin_, lo1_, n1_), r1 = cell(ymax + margin_, lo1_, n1_);
  // Each edge's change of x along y, for the edges a band's bound can cross (not level ones).
  double slope[3] = {0, 0, 0};
  if (r0 != r1)
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      if (y[j] != y[k]) slope[k] = (x[j] - x[k]) / (y[j] - y[k]);
    }
  for (long r = r0; r <= r1; ++r) {
    double lo = xmin, hi = xmax;
    if (r0 != r1) {
      const double blo = lo1_ + static_cast<double>(r) * step_ - margin_, bhi = lo1_ + static_cast<double>(r + 1) * step_ + margin_;
      if (blo > ymin || bhi < ymax) {
        lo = 1e300;
        hi = -1e300;
        auto take = [&](double v) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        };
        for (int k = 0; k < 3; ++k) {
          if (y[k] >= blo && y[k] <= bhi) take(x[k]);
          const int j = (k + 1) % 3;
          for (const double b : {blo, bhi})
            if ((y[k] < b && y[j] > b) || (y[k] > b && y[j] < b)) take(x[k] + (b - y[k]) * slope[k]);
        }
        if (lo > hi) {
          lo = xmin;
          hi = xmax;
        } else {
          lo = std::max(xmin, lo - margin_);
          hi = std::min(xmax, hi + margin_);
        }
      }
    }
    const long c0 = cell(lo, lo0_, n0_), c1 = cell(hi, lo0_, n0_);
    for (long c = c0; c <= c1; ++c) visit(static_cast<std::uint32_t>(r * n0_ + c));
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
  for (std::vector<std::uint32_t>* v : {&start_, &items_, &cell_list_, &first_cell_, &ends_, &pos_, &split_, &stamp_, &hits_})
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
  // Members in the order they are entered: those not listed first, then the listed ones, so that
  // a listed face finds each listed one entered after it at a later place in a cell it shares.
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
  // Within each part, faces of one settled region together (in the order of their numbers, those
  // in none first), so that a face of a region passes over the rest of its region in a cell at once.
  if (region_) {
    // A stable counting sort of each part by region (there are few).
    std::uint32_t regions = 0;
    for (std::uint32_t f : members) regions = std::max(regions, (*region_)[f]);
    std::vector<std::uint32_t> at(regions + 2), sorted(members.size());
    for (const auto& [lo, hi] : {std::pair<std::size_t, std::size_t>{0, unlisted}, {unlisted, members.size()}}) {
      std::fill(at.begin(), at.end(), 0);
      for (std::size_t k = lo; k < hi; ++k) ++at[(*region_)[members[k]] + 1];
      at[0] = static_cast<std::uint32_t>(lo);
      for (std::size_t r = 0; r + 1 < at.size(); ++r) at[r + 1] += at[r];
      for (std::size_t k = lo; k < hi; ++k) sorted[at[(*region_)[members[k]]]++] = members[k];
    }
    members.swap(sorted);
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
  // Every face's cells, within a budget of entries per face.
  const std::size_t budget = 48 * members.size() + 4096;
  first_cell_.assign(nf, 0);
  ends_.assign(nf, 0);
  const std::size_t ncells = static_cast<std::size_t>(n0_ * n1_);
  kernel::Scratch<std::uint32_t> count_store;
  std::vector<std::uint32_t>& count = *count_store;
  count.assign(ncells + 1, 0);
  split_.assign(ncells, 0);
  cell_list_.reserve(std::min(budget, 8 * members.size()));
  pos_.reserve(cell_list_.capacity());
  for (std::size_t k = 0; k < members.size(); ++k) {
    const std::uint32_t f = members[k];
    first_cell_[f] = static_cast<std::uint32_t>(cell_list_.size());
    const bool unlisted_face = k < unlisted;
    cells_of(f, [&](std::uint32_t c) {
      cell_list_.push_back(c);
      pos_.push_back(count[c]++);
      split_[c] += unlisted_face;
    });
    ends_[f] = static_cast<std::uint32_t>(cell_list_.size());
    if (cell_list_.size() > budget) return;
  }
  // The pairing's work: each face listed visits the faces entered before it where it is unlisted
  // and those entered after it (in a cell of l listed faces and u others, l u + l (l - 1) / 2).
  std::size_t work = 0;
  const std::size_t limit = 512 * members.size() + 65536;
  for (std::size_t c = 0; c < ncells; ++c) {
    const std::size_t u = split_[c], l = count[c] - u;
    work += l * u + l * (l - (l > 0)) / 2;
  }
  if (work > limit) return;
  start_.assign(ncells + 1, 0);
  for (std::size_t c = 0; c < ncells; ++c) start_[c + 1] = start_[c] + count[c];
  items_.resize(cell_list_.size());
  for (std::uint32_t f : members)
    for (std::uint32_t k = first_cell_[f]; k < ends_[f]; ++k) items_[start_[cell_list_[k]] + pos_[k]] = f;
  stamp_.assign(nf, ~std::uint32_t{0});
  ok_ = true;
}

FaceGrid::~FaceGrid() { kernel::hand_back_all(boxes_, start_, items_, cell_list_, first_cell_, ends_, pos_, split_, stamp_, hits_); }

// A pair sharing several cells is met in each: the stamp passes each face on once, and the
// boxes are compared for those alone. Both without branching: which way goes is unpredictable.
void FaceGrid::candidates(std::int64_t i, std::vector<std::int64_t>& out) {
  out.clear();
  const std::size_t f = static_cast<std::size_t>(i);
  const std::uint32_t mark = static_cast<std::uint32_t>(f);
  std::size_t n = 0;
  auto visit_run = [&](std::uint32_t from, std::uint32_t to) {
    if (from >= to) return;
    if (hits_.size() < n + (to - from)) hits_.resize(2 * (n + (to - from)));
    std::uint32_t* const hit = hits_.data();
    std::uint32_t* const stamp = stamp_.data();
    std::size_t k = n;
    for (const std::uint32_t *e = items_.data() + from, *end = items_.data() + to; e < end; ++e) {
      const std::uint32_t j = *e;
      hit[k] = j;
      k += stamp[j] != mark;
      stamp[j] = mark;
    }
    n = k;
  };
  const std::uint32_t r = region_ ? (*region_)[f] : 0;
  if (r == 0) {
    for (std::uint32_t k = first_cell_[f]; k < ends_[f]; ++k) {
      const std::uint32_t c = cell_list_[k];
      visit_run(start_[c], start_[c] + split_[c]);
      visit_run(start_[c] + pos_[k] + 1, start_[c + 1]);
    }
  } else {
    // Each part of a cell runs by region: the faces of f's own region are passed over.
    const std::vector<std::uint32_t>& reg = *region_;
    // The first place in [lo, hi) whose face's region is not below x (strictly above x when `past`).
    auto first_from = [&](std::uint32_t lo, std::uint32_t hi, std::uint32_t x, bool past) {
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t y = reg[items_[mid]];
        if (y < x || (past && y == x))
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    for (std::uint32_t k = first_cell_[f]; k < ends_[f]; ++k) {
      const std::uint32_t c = cell_list_[k];
      const std::uint32_t s = start_[c], mid = start_[c] + split_[c], end = start_[c + 1];
      if (s < mid) {
        const std::uint32_t lo = first_from(s, mid, r, false), hi = first_from(lo, mid, r, true);
        visit_run(s, lo);
        visit_run(hi, mid);
      }
      visit_run(first_from(s + pos_[k] + 1, end, r, true), end);
    }
  }
  const kernel::Box& b = boxes_[f];
  out.resize(n);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t j = hits_[k];
    const kernel::Box& e = boxes_[j];
    out[kept] = j;
    // Box::overlaps, without its branches.
    kept += !(e.lo[0] > b.hi[0]) & !(e.hi[0] < b.lo[0]) & !(e.lo[1] > b.hi[1]) & !(e.hi[1] < b.lo[1]) & !(e.lo[2] > b.hi[2]) &
            !(e.hi[2] < b.lo[2]);
  }
  out.resize(kept);
}

}  // namespace wexbay::solid_detail
