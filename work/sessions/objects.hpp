#pragma once
// The objects of the current version: their members and names, their parts joined into one
// solid for a conversion, and whether parts were changed since opening.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// Part index to the object's faces of that part, ascending; parts in first-occurrence order.
using Members = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;

// Members of object g in the snapshot's grouping; IndexError for an object outside it.
Members members_of(const SessionState& state, std::int64_t g);
Members members_of(const Session& s, std::int64_t g);

// The first part's name, then " +" and the number of further parts when there are any.
std::string object_name(const Session& s, const std::vector<std::int64_t>& parts);

// The picked normal as the joined-mesh cache keys it: each component rounded to 6 decimals,
// half to even, -0.0 taken as 0.0.
std::array<double, 3> rounded_normal(const Vec3& normal);

// Object g's parts joined into one closed solid for the picked floor normal, with its base part:
// a whole single-body part is its own file and mesh; otherwise the chosen gaps are closed, the
// pieces joined and written as "object_<g>_<n>.stl" into the current version's folder and read
// back. Made once per object and rounded normal; nothing is cached on failure. Calls for one
// session are held apart by its joined-mesh mutex. UserError for a normal that is not finite.
JoinedObject joined_for(Session& s, std::int64_t g, const Vec3& normal);
// The same on a snapshot the caller holds, so one request sees one version throughout.
JoinedObject joined_for(Session& s, const SessionState& state, std::int64_t g, const Vec3& normal);

// True when a listed part's current file is not its file at opening and was not written by a
// repair or an accepted rebuild.
bool edited(const Session& s, const std::vector<std::int64_t>& parts);
bool edited(const SessionState& state, const std::vector<std::int64_t>& parts);

}  // namespace wexbay::server
