#pragma once
// The candidates simplify waits on and the per-vertex heap that orders them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wexbay::kernel::simplify_queue {

// A collapse waiting in the queue. Until evaluated, its bound is a lower bound (the largest
// bound of the faces it changes), so that only collapses that reach the front are judged.
struct Candidate {
  double bound, length2;
  int u, v;
  std::uint32_t stamp_u, stamp_v;
  bool evaluated;
  // Reversed, for a min-heap.
  bool operator<(const Candidate& o) const {
    if (bound != o.bound) return bound > o.bound;
    if (length2 != o.length2) return length2 > o.length2;
    if (u != o.u) return u > o.u;
    return v > o.v;
  }
};

// The waiting candidates, held per vertex u (at most one for each neighbour v, a new one for the
// same edge taking the old one's place) with a four-way heap over the vertices by their best
// candidate. Pops follow the candidates' order, which is total on the live ones, as one heap of
// all candidates would; but the heap stays as small as the surface, and the candidates that
// changes around a vertex made stale do not pile up in it.
// A vertex whose faces just changed is "fresh": every edge from it waits unjudged, all at the
// same bound, and rather than listing them the heap holds the least of them (the shortest edge)
// as a stand-in. The caller lists them when the stand-in comes to the top; most fresh vertices
// change again before that, and are never listed.
class CandidateQueue {
public:
  explicit CandidateQueue(std::size_t vertices)
      : lists_(vertices), pos_(vertices, -1), dirty_(vertices, 0), fresh_(vertices, 0), stand_in_(vertices) {}

  bool fresh(int u) const { return fresh_[u]; }

  // Drops u's candidates and holds `least` for all of them until u is listed.
  void make_fresh(const Candidate& least) {
    const int u = least.u;
    lists_[u].clear();
    fresh_[u] = 1;
    stand_in_[u] = least;
    refresh(u);
  }

  // Ends u's stand-in: the caller pushes its candidates and settles.
  void list(int u) {
    fresh_[u] = 0;
    if (!dirty_[u]) {
      dirty_[u] = 1;
      touched_.push_back(u);
    }
  }

  bool empty() const { return heap_.empty(); }
  const Candidate& top() const { return heap_.front(); }

  // Adds c; the heap takes it at the next settle().
  void push(const Candidate& c) {
    std::vector<Candidate>& list = lists_[c.u];
    auto it = std::find_if(list.begin(), list.end(), [&](const Candidate& e) { return e.v == c.v; });
    if (it == list.end())
      list.push_back(c);
    else
      *it = c;
    if (!dirty_[c.u]) {
      dirty_[c.u] = 1;
      touched_.push_back(c.u);
    }
  }

  void settle() {
    for (int u : touched_) {
      dirty_[u] = 0;
      refresh(u);
    }
    touched_.clear();
  }

  void pop() {
    const int u = heap_.front().u, v = heap_.front().v;
    std::vector<Candidate>& list = lists_[u];
    auto it = std::find_if(list.begin(), list.end(), [&](const Candidate& e) { return e.v == v; });
    *it = list.back();
    list.pop_back();
    refresh(u);
  }

  // Drops every candidate of u (they went stale when u's faces changed).
  void clear(int u) {
    lists_[u].clear();
    fresh_[u] = 0;
    refresh(u);
  }

private:
  // Puts u's best candidate in the heap in place of the one held, or takes u out.
  void refresh(int u) {
    const std::vector<Candidate>& list = lists_[u];
    int at = pos_[u];
    if (fresh_[u]) {
      if (at < 0) {
        at = static_cast<int>(heap_.size());
        heap_.push_back(stand_in_[u]);
      }
      place(at, stand_in_[u]);
      return;
    }
    if (list.empty()) {
      if (at < 0) return;
      pos_[u] = -1;
      const Candidate last = heap_.back();
      heap_.pop_back();
      if (static_cast<std::size_t>(at) == heap_.size()) return;
      place(at, last);
      return;
    }
    const Candidate* best = &list[0];
    for (std::size_t i = 1; i < list.size(); ++i)
      if (*best < list[i]) best = &list[i];
    if (at < 0) {
      at = static_cast<int>(heap_.size());
      heap_.push_back(*best);
    }
    place(at, *best);
  }

  // Sets slot `at` to c and restores the heap order around it.
  void place(int at, const Candidate& c) {
    std::size_t i = static_cast<std::size_t>(at);
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!(heap_[parent] < c)) break;
      heap_[i] = heap_[parent];
      pos_[heap_[i].u] = static_cast<int>(i);
      i = parent;
    }
    const std::size_t n = heap_.size();
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      std::size_t best = first;
      const std::size_t end = std::min(first + 4, n);
      for (std::size_t j = first + 1; j < end; ++j)
        if (heap_[best] < heap_[j]) best = j;
      if (!(c < heap_[best])) break;
      heap_[i] = heap_[best];
      pos_[heap_[i].u] = static_cast<int>(i);
      i = best;
    }
    heap_[i] = c;
    pos_[c.u] = static_cast<int>(i);
  }

  std::vector<std::vector<Candidate>> lists_;
  std::vector<Candidate> heap_;  // each vertex's best candidate
  std::vector<int> pos_;         // a vertex's slot in heap_, or -1
  std::vector<char> dirty_;      // pushed to since the last settle()
  std::vector<int> touched_;
  std::vector<char> fresh_;
  std::vector<Candidate> stand_in_;
};

}  // namespace wexbay::kernel::simplify_queue
