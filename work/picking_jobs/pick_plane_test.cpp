#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/base/numerics.hpp"
#include "work/orientation/level_faces.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/plane_levels.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/picking_jobs/face_lookup.hpp"
#include "work/picking_jobs/job_start.hpp"
#include "work/picking_jobs/pick.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"
#include "work/picking_jobs/preview.hpp"
#include "work/picking_jobs/walls.hpp"
#include "work/sessions/flat_choices.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;
using nlohmann::ordered_json;

// A 40 mm block with its top at 3 whose rims along x = 0 and x = 40 stand 0.03 higher: the faces of
// the first and the last row of cells, 0 to 63 and 1984 to 2047, lie nearly level with the top. The
// rims meet the walls, so only the slopes' share of the mean height makes the plane's snap, and
// the two slopes keep the plane's normal upright.
Mesh raised_edge(double x0 = 0.0) {
  return terrace(32, 40, [](int i, int) { return i == 0 || i == 32 ? 3.03 : 3.0; }, x0);
}
std::vector<std::uint32_t> faces_from(std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t f = first; f < end; ++f) out.push_back(f);
  return out;
}
const std::vector<std::uint32_t> LEVEL_TOP = faces_from(64, 1984);
const std::vector<std::uint32_t> NEARLY = [] {
  std::vector<std::uint32_t> out = faces_from(0, 64);
  for (const std::uint32_t f : faces_from(1984, 2048)) out.push_back(f);
  return out;
}();

std::vector<std::int32_t> int32s(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  std::vector<std::int32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::string registered(const SessionPtr& s) {
  static int counter = 0;
  const std::string sid = "plane-picks-" + std::to_string(counter++);
  std::lock_guard guard(lock);
  sessions.insert(sid, s);
  return sid;
}

TEST(PickPlane, NearlyLevelFacesAndRegionsKeepToThePickedObject) {
  // One part holding two blocks: the second is another object, with the same top plane and the
  // same nearly-level row, and takes part in neither answer.
  const Mesh a = raised_edge();
  const Mesh both = concatenate(a, raised_edge(100));
  std::vector<std::int32_t> groups(both.faces.size(), 1);
  std::fill(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(a.faces.size()), 0);
  const auto s = hand_session({{both, groups}});
  const ordered_json answer = pick(*s, *s->state(), PickRequest{0, 1000, {}, {}, {}});
  EXPECT_EQ(answer["regions"]["0"], b64<std::uint32_t>(LEVEL_TOP));
  EXPECT_EQ(answer["region_faces"], LEVEL_TOP.size());
  EXPECT_EQ(answer["nearly"], (ordered_json{{"0", b64<std::uint32_t>(NEARLY)}}));
  EXPECT_EQ(answer["nearly_faces"], NEARLY.size());
  EXPECT_NEAR(answer["nearly_distance"].get<double>(), 0.03, 0.002);  // from the plane's mean height
  EXPECT_TRUE(answer["flattened"].is_null());
}

TEST(PickPlane, FacesOfAnotherObjectAreUnlabelledInTheFlatPreview) {
  const Mesh plate = orientation::fixtures::slab_with_letters();
  const Mesh both = concatenate(plate, translated(plate, {100, 0, 0}));
  std::vector<std::int32_t> groups(both.faces.size(), 1);
  std::fill(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(plate.faces.size()), 0);
  const auto s = hand_session({{both, groups}});
  const auto tops = faces_facing(plate, {0, 0, 1});
  std::int64_t floor = -1;
  for (const std::int64_t f : tops)
    if (plate.vertices[std::size_t(plate.faces[std::size_t(f)][0])][2] == 3.0) floor = f;
  const ordered_json answer = pick(*s, *s->state(), PickRequest{0, floor, {}, {}, {}});
  ASSERT_TRUE(answer["features"].is_object()) << answer["warnings"].dump();
  for (const auto& [mode, preview] : answer["features"].items()) {
    const std::vector<std::int32_t> labels = int32s(preview["labels"]["0"].get<std::string>());
    ASSERT_EQ(labels.size(), both.faces.size()) << mode;
    EXPECT_EQ(std::count(labels.begin(), labels.end(), -3), 0) << mode;  // nothing converted yet, so none locked
    EXPECT_TRUE(std::any_of(labels.begin(), labels.begin() + std::ptrdiff_t(plate.faces.size()),
                            [](std::int32_t l) { return l >= 0; }))
        << mode;
    EXPECT_TRUE(std::all_of(labels.begin() + std::ptrdiff_t(plate.faces.size()), labels.end(),
                            [](std::int32_t l) { return l == -1; }))
        << mode;
  }
}

TEST(PickPlane, TheNearlyLevelChoiceOfThePlane) {
  // A letter on the block makes two levels, so the preview is made.
  const auto s = hand_session({{raised_edge()}, {block({10, 10, 3}, {20, 20, 4})}});
  const std::string sid = registered(s);
  const auto state = s->state();
  std::atomic<int> searches{0};
  PickServices services;
  services.nearly_level = [&](const Mesh& m, const Vec3& n, double offset, const std::vector<bool>& taken,
                              double limit, const std::optional<std::vector<bool>>& among) {
    ++searches;
    return orientation::nearly_level(m, n, offset, taken, limit, among);
  };
  const PickRequest click{0, 1000, {}, {}, {}};
  const Vec3 up{0, 0, 1};
  const std::vector<std::int64_t> parts{0, 1};
  const Mesh joined = *joined_for(*s, *state, 0, up).joined;
  auto preview_with = [&](std::optional<double> snap) {
    return features_of(*s, *state, 0, up, parts, joined, std::nullopt, std::nullopt, snap).features.to_json();
  };

  const ordered_json asked = pick(*s, *state, click, services);
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(asked["nearly"]["0"], b64<std::uint32_t>(NEARLY));
  const double distance = asked["nearly_distance"].get<double>();
  ASSERT_TRUE(asked["features"].is_object()) << asked["warnings"].dump();
  EXPECT_EQ(asked["features"], preview_with(std::nullopt));

  // "leave": nothing is searched or flattened, the regions and the preview stay.
  EXPECT_EQ(set_flat(sid, 0, {0, 0, 2}, 3.0, distance, "leave"), (ordered_json{{"ok", true}}));
  const ordered_json left = pick(*s, *state, click, services);
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(left["nearly"], ordered_json::object());
  EXPECT_EQ(left["nearly_faces"], 0);
  EXPECT_EQ(left["nearly_distance"].get<double>(), 0.0);
  EXPECT_TRUE(left["flattened"].is_null());
  EXPECT_EQ(left["regions"], asked["regions"]);
  EXPECT_EQ(left["features"], asked["features"]);

  // "include": the snap takes the nearly-level row into the plane and reaches the preview, the
  // inner-walls request's preview and the job start.
  set_flat(sid, 0, {0, 0, 1}, 3.0, distance, "include");
  const ordered_json included = pick(*s, *state, click, services);
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(included["flattened"].get<double>(), 2 * distance);
  EXPECT_EQ(included["nearly"], ordered_json::object());
  EXPECT_EQ(included["region_faces"], LEVEL_TOP.size() + NEARLY.size());
  EXPECT_EQ(included["features"], preview_with(2 * distance));
  EXPECT_NE(included["features"], asked["features"]);
  EXPECT_EQ(set_walls(sid, 0, 1000, ordered_json())["features"], included["features"]);
  EXPECT_EQ(job_services().flat_choice(*s, 0, up, 3.0), 2 * distance);
}

TEST(PickPlane, TwoLevelsWithinReachTakeTheLowerAndChoicesGoByThePickedHeight) {
  // A pad three snaps high and a letter on a slab, in one part: picking the pad's top finds the
  // slab's level.
  const Mesh slab = block({0, 0, 1}, {40, 30, 3});
  const double snap = orientation::plane_snap(slab, {0, 0, 1});
  const double pad_top = 3.0 + 3.0 * snap;
  const Mesh part = concatenate({slab, block({10, 10, 2}, {20, 20, pad_top}), block({25, 5, 2}, {30, 10, 4})});
  const auto s = hand_session({{part}});
  const std::string sid = registered(s);
  const auto state = s->state();
  const Mesh joined = *joined_for(*s, *state, 0, {0, 0, 1}).joined;
  ASSERT_EQ(orientation::plane_snap(joined, {0, 0, 1}), snap);
  std::int64_t pad = -1;
  for (const std::int64_t f : faces_facing(part, {0, 0, 1}))
    if (part.vertices[std::size_t(part.faces[std::size_t(f)][0])][2] == pad_top) pad = f;
  const PickRequest click{0, pad, {}, {}, {}};
  const ordered_json answer = pick(*s, *state, click);
  const double picked = answer["center"][2].get<double>();
  EXPECT_EQ(picked, pad_top);
  EXPECT_EQ(answer["plane_offset"].get<double>(), 3.0);
  // A choice at the level's offset, out of reach of the picked height, is not this plane's.
  const double distance = (pad_top - 3.0) / 8.0;
  set_flat(sid, 0, {0, 0, 1}, 3.0, distance, "include");
  EXPECT_TRUE(pick(*s, *state, click)["flattened"].is_null());
  set_flat(sid, 0, {0, 0, 1}, picked, distance, "include");
  EXPECT_EQ(pick(*s, *state, click)["flattened"].get<double>(), 2 * distance);
}

TEST(FindFace, ATiltedFaceCountsOnlyOnANoisyPart) {
  // A triangle tilted 5 degrees about the x axis, its centroid at (150, 50, 0), beside a sheet in
  // the plane z = 0 that is level or scattered by 0.01.
  const double t = 5.0 * PI / 180.0;
  const Vec3 c{150, 50, 0};
  auto corner = [&](double u, double v) {
    return Vec3{c[0] + 0.02 * u, c[1] + 0.02 * v * std::cos(t), c[2] + 0.02 * v * std::sin(t)};
  };
  const Mesh tilted = triangle(corner(-1, -1), corner(1, -1), corner(0, 2));
  const auto sheet = [](double scatter) {
    return orientation::fixtures::sheet(
        4, 100, [scatter](int i, int j) { return i == 1 && j == 1 ? scatter : i == 3 && j == 3 ? -scatter : 0.0; },
        true);
  };
  for (const double scatter : {0.0, 0.01}) {
    SCOPED_TRACE(scatter);
    const Mesh part = concatenate(sheet(scatter), tilted);
    const auto s = hand_session({{part}});
    const bool noisy = orientation::plane_snap(part, {0, 0, 1}) > 1.5 * orientation::tolerances(part).second;
    EXPECT_EQ(noisy, scatter > 0.0);
    const std::int64_t found = find_face(*s, *s->state(), {0, 0, 1}, 0.0, c).second;
    EXPECT_EQ(found == std::int64_t(part.faces.size()) - 1, noisy);
  }
}

}  // namespace
}  // namespace wexbay::server
