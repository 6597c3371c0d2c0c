#pragma once
// The runs of one curved conversion: each run's include points, what the runs collect, and the
// meshes the conversion saves in turn (the restore trials) until one reads back closed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/conformity/collapses.hpp"
#include "engine/geometry/mesh.hpp"
#include "work/curved/flat_run.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::curved {

// What the runs of one conversion collect, in run order.
struct RunState {
  std::vector<RoofEntry> cad;  // roof entries, none of them empty
  Swaps swaps;                 // none of them empty
  std::optional<std::string> replace;
  std::vector<nlohmann::ordered_json> reports;  // one per run that ran
  std::vector<Correction> corrections;          // one per run that ran
};

// One flat run with the conversion's fixed values bound:
// (surface, face, raised, points, correct, run_step, ends).
using BoundRun = std::function<FlatRun(const FlatMap&, const Polygon&, const std::vector<Solid>&, const PointRecord&,
                                       bool, double, std::optional<std::vector<std::optional<Polygon>>>)>;

class FaceRuns {
public:
  // `chosen`: the include points, none for every feature; `owner`: per point -1 for the face or
  // the index of the ring that holds it. Empty `inner_walls` count as none.
  FaceRuns(std::optional<Points> chosen, std::vector<long> owner, std::optional<Vec3> floor_point,
           std::optional<Points> inner_walls, BoundRun flat);

  // The point record of run k (-1: the face, else ring k).
  PointRecord points_for(long k) const;

  // Nothing when `raised` is empty or the given include points hold none; otherwise one flat run
  // whose non-empty roofs and solids, mode, report and correction are kept. Its errors pass,
  // leaving what earlier runs kept.
  void run(const FlatMap& surface, const Polygon& face, const std::vector<Solid>& raised, const PointRecord& points,
           bool correct, double run_step, std::optional<std::vector<std::optional<Polygon>>> ends = std::nullopt);

  RunState state;

private:
  std::optional<Points> chosen_;
  std::vector<long> owner_;
  std::optional<Vec3> floor_point_;
  std::optional<Points> inner_walls_;
  BoundRun flat_;
};

// Per include point, -1 or the last ring (of triangle indices into `mesh`) that holds the source
// triangle nearest to it.
std::vector<long> include_owners(const Mesh& mesh, const Points& chosen,
                                 const std::vector<std::vector<std::int64_t>>& rings);

struct RunTotals {
  double sag = 0.0;       // the largest facet sag of the runs
  bool followed = false;  // some run followed the facets
  long ends = 0;          // features with an end past the face's edge
};
RunTotals run_totals(const std::vector<Correction>& corrections, const std::vector<std::optional<Polygon>>& ends);

struct RestoreCandidate {
  std::string name;
  Mesh mesh;
  std::optional<nlohmann::ordered_json> cleanup;
};

// "direct", "float32_cleanup", then "float32_after_short_edge_collapse_<r>_steps" for each reach
// whose collapse takes a new, non-zero number of edges, vertices lying on a source vertex pinned.
// Each made only when asked for; `out` and `source` must outlive the sequence.
class RestoreCandidates {
public:
  RestoreCandidates(const Mesh& out, const Mesh& source) : out_(out), source_(source) {}
  RestoreCandidates(Mesh&&, const Mesh&) = delete;
  RestoreCandidates(const Mesh&, Mesh&&) = delete;
  RestoreCandidates(Mesh&&, Mesh&&) = delete;
  std::optional<RestoreCandidate> next();
  // How many candidates have been made.
  int made() const { return made_; }

private:
  std::vector<bool> pinned() const;

  const Mesh& out_;
  const Mesh& source_;
  int phase_ = 0;
  int made_ = 0;
  std::optional<conformity::Float32Collapses> collapses_;
};

// The accepted save: its bytes and the final validation (with "restore_candidate", "cleanup" when
// the candidate has one, and "restore_trials").
struct SavedResult {
  std::string bytes;
  nlohmann::ordered_json validation;
};

// Saves each candidate as `kind` ("stl", or "3mf" with `unit`), reads it back and stops at the
// first that `closed` accepts with the run's `report`. GeometryError NOT_CLOSED_TEXT when none is.
SavedResult saved_closed(RestoreCandidates& candidates, const std::string& kind, const std::string& unit,
                         const nlohmann::ordered_json& report);

inline constexpr const char* NOT_CLOSED_TEXT = "curved: the rolled-up result isn't a closed solid after saving";

}  // namespace wexbay::curved
