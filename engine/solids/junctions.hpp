#pragma once
// Junction solving: where a straight stroke runs into strokes at least as wide, each of its ends
// is pulled back along its axis to the first point, coming from inside, at which its whole roof
// cross-section lies under theirs, and the end records which strokes cover it.
//
// Two solvers share one call shape: the plain reference search here and the pruned, batched
// search of junction_search_fast.hpp. Primitive construction reaches whichever one the
// process-wide slot holds (`solve_junctions` below).
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "engine/solids/records.hpp"

namespace wexbay {

class Polygon;

namespace junctions {

// A cross-section is sampled at this many points straight across the stroke.
inline constexpr int SECTION_POINTS = 81;
// A cross-section counts as covered when no sample stands higher than its parents by more.
inline constexpr double COVER_TOLERANCE = 1e-7;
// A record at most this much narrower than the stroke still counts as a possible parent.
inline constexpr double PARENT_WIDTH_SLACK = 1e-5;
// A join is strictly larger when every parent is wider by more than this.
inline constexpr double STRICTLY_LARGER_MARGIN = 0.02;
// Samples lower than this on the stroke's own roof do not vote for a parent.
inline constexpr double VOTE_TARGET = 1e-5;
// Evenly spaced samples per searched end, before the knots are added.
inline constexpr int EVEN_SAMPLES = 100;
inline constexpr int BISECTION_STEPS = 40;
inline constexpr double MINIMIZER_XATOL = 1e-10;
// A solved stroke must keep at least this much axis between its ends (the length below which a
// ridge solid is empty); otherwise its ends stay where they were.
inline constexpr double MIN_SOLVED_LENGTH = 1e-7;

// The record a search reads parents from: the copy taken when the call began.
struct Parent {
  int index = 0;  // position in the records
  const PrimitiveRecord* record = nullptr;
};

// Everything one end's search sees: the stroke's frame, its cross-section and its parents.
struct EndSearch {
  Point2 d{};       // unit axis direction
  Point2 n{};       // unit normal to the left of the axis
  Point2 origin{};  // axis point of parameter 0
  double width = 0.0;
  double h = 0.0;
  double sign = 1.0;  // -1 at the start, +1 at the end: u grows towards the examined end
  double low = 0.0;   // half a width inside the supported stretch
  double high = 0.0;  // the end's present position
  std::array<double, SECTION_POINTS> offsets{};  // lateral offsets, -h .. h
  std::array<double, SECTION_POINTS> target{};   // the stroke's own roof across its width
  std::vector<Parent> parents;

  // The axis point of search parameter u.
  Point2 axis_point(double u) const;
  // The cross-section points at u, appended to `out`.
  void append_section(double u, std::vector<Point2>& out) const;
};

// Frame, cross-section and search range of one end of line record `q` (parents left empty).
EndSearch end_search(const PrimitiveRecord& q, End end);

// numpy.linspace(lo, hi, count).
std::vector<double> linspace(double lo, double hi, int count);

// Parameters where the gap may change its course: where the axis meets a parent's ridge, or the
// lines on which the parent's roof stands as high as the stroke's ridge.
std::vector<double> knots(const EndSearch& s);

// The evenly spaced samples of [low, high] and the knots within it, sorted, without repeats.
std::vector<double> samples(const EndSearch& s, const std::vector<double>& knots);

// Every parent's roof height at `points`, parent-major (row p holds parent p's heights).
std::vector<double> parent_heights(const EndSearch& s, std::span<const Point2> points);

// The largest excess of the stroke's own roof over its parents' envelope across the
// cross-section whose SECTION_POINTS points start at column `first` of `heights`, a parent-major
// table with `columns` columns. NaN when any height is NaN.
double section_gap(const EndSearch& s, std::span<const double> heights, std::size_t columns,
                   std::size_t first);

// The uncovered excess at u (the reference gap): every parent's roof at the 81 points of u.
double gap(const EndSearch& s, double u);

// Pulls the end in to u and writes its junction record (parents voted for at u, gap at u).
void write_join(PrimitiveRecord& q, End end, const EndSearch& s, double u, double gap_at_u);

// Refines the smallest solution u to the first crossing: the samples below u are evaluated by
// `gaps_of`; from the largest uncovered one, BISECTION_STEPS halvings close in on u. u stays
// when no sample below it is uncovered.
double finish_end(const EndSearch& s, const std::vector<double>& us, double u,
                  const std::function<std::vector<double>(const std::vector<double>&)>& gaps_of);

// Per record turn: when both solved ends leave less than MIN_SOLVED_LENGTH of axis between them
// (crossed or coinciding ends), the record goes back to how its turn found it.
void keep_sound(PrimitiveRecord& q, const PrimitiveRecord& before);

// The reference junction solver: every record that is not narrower is a parent of every end.
// `poly` is accepted for the shared call shape and not read. Both solvers refuse records as
// pair_miter_corners does.
void solve_junctions(std::vector<PrimitiveRecord>& records, const Polygon& poly);

}  // namespace junctions

// ---- the process-wide solver slot ------------------------------------------------------------

using JunctionSolver = void (*)(std::vector<PrimitiveRecord>&, const Polygon&);

// Calls the solver the slot holds at this moment (the reference solver from start-up).
void solve_junctions(std::vector<PrimitiveRecord>& records, const Polygon& poly);

// The solver held now.
JunctionSolver junction_solver();
// Puts `solver` into the slot (nullptr restores the reference solver); returns the one it held.
// Not to be changed while a roof is being built.
JunctionSolver set_junction_solver(JunctionSolver solver);
// The switch used by the roof build: the fast search when `fast`, else the reference solver.
void use_fast_junction_search(bool fast);

}  // namespace wexbay
