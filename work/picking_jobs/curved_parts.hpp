#pragma once
// Whether a clicked face lies on a smooth curved wall, and, for the top of a feature standing on
// such a wall, the wall face under it. A part's smooth curved pieces and their fits are kept in
// the session per part mesh, so repeated clicks search and fit nothing again.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::server {

struct Session;

// At most this many pieces are kept per part, and at most PIECES_EXAMINED looked at per click.
inline constexpr std::size_t PIECES_KEPT = 5;
inline constexpr std::size_t PIECES_EXAMINED = 4;

enum class FitState { not_tried, rejected, accepted };

struct CurvedPiece {
  std::vector<std::int64_t> faces;
  FitState fit = FitState::not_tried;
  curved::SurfacePtr surface;  // when accepted
  double error = 0.0;          // when accepted
};

struct CurvedPartsEntry {
  // Valid while the part's current mesh is this very object.
  std::shared_ptr<const Mesh> mesh;
  std::vector<CurvedPiece> pieces;  // largest total area first
};

// Whether the clicked face lies on a smooth curved wall rather than a truly flat region.
bool curved_candidate(const Mesh& mesh, std::int64_t face, const std::vector<std::int64_t>& region);

// A face of a curved piece of the part, with an accepted fit, that the clicked face stands on at
// one height; none when there is none. `mesh` is the part's current mesh.
std::optional<std::int64_t> curved_anchor(Session& s, std::int64_t part, const std::shared_ptr<const Mesh>& mesh,
                                          std::int64_t face);

// The part's cached entry (for inspection), null when none was made.
std::shared_ptr<const CurvedPartsEntry> curved_parts_entry(const Session& s, std::int64_t part);

}  // namespace wexbay::server
