/*
 * Drives whole jobs over HTTP as the page would: upload a model, pick a face, convert, undo, redo,
 * save and read the results back. The WholeJob fixture runs the real services with the built
 * program as worker, and load_page must come first in each test because later requests carry the
 * cookie it stores. plate_top finds the face to pick from the same base64 buffers the page
 * receives. The last test sends many requests at once and checks that no thread or descriptor is
 * left over.
 */
#include <gtest/gtest.h>
#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/validation.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace testing_http;
using namespace std::chrono_literals;

const std::string PLATE = "prusaslicer_PRUSA_raised_text_plate.stl";

// Collects six bits per character and emits a byte whenever eight are ready. For "TQ==", T is 19
// and Q is 16, so the buffer holds 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 is 77, the letter
// "M". The four bits left over are dropped, and "=" or any foreign character ends the reading.
std::string from_base64(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (c == '=' || at == nullptr) break;
    // Older bits run off the top of the unsigned buffer, which is well defined and harmless: at
    // most the lowest 12 bits are still needed.
    buffer = (buffer << 6) | static_cast<unsigned>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Reads the decoded bytes as 4-byte values in the machine's byte order, so T must be four bytes
// wide. Bytes that do not fill a value are dropped: 10 bytes give 2 values. Copying avoids any
// alignment demand on the string's data.
template <typename T>
std::vector<T> words(const std::string& b64) {
  const std::string bytes = from_base64(b64);
  std::vector<T> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

struct PickedFace {
  // Stays -1 when no triangle qualifies, so callers check for a face of at least 0 before using
  // the rest.
  std::int64_t face = -1;
  std::array<double, 3> normal{};
  std::array<double, 3> centre{};
};

// The plate's top, from the page's buffers: the lowest face looking straight up.
PickedFace plate_top(const ordered_json& part) {
  const std::vector<float> positions = words<float>(part["positions"].get<std::string>());
  const std::vector<std::uint32_t> indices = words<std::uint32_t>(part["indices"].get<std::string>());
  PickedFace best;
  double lowest = HUGE_VAL;
  // The bound skips an incomplete triangle at the end and handles an empty index list.
  for (std::size_t f = 0; f * 3 + 2 < indices.size(); ++f) {
    std::array<std::array<double, 3>, 3> p{};
    for (int k = 0; k < 3; ++k) {
      // An index names a vertex, and each vertex has three floats: index 4 reads positions 12 to
      // 14.
      for (int d = 0; d < 3; ++d) p[k][d] = positions[indices[f * 3 + k] * 3 + d];
    }
    const std::array<double, 3> u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> v{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // The cross product of two edges is perpendicular to the face, and its sign follows the order
    // of the corners, so a face looking down gets a negative z.
    std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no direction, and dividing by its length would spoil the
    // comparison below.
    if (length == 0) continue;
    for (double& x : n) x /= length;
    // 0.9999 allows a tilt of about 0.8 degrees. Such a face is nearly level, so the first
    // corner's z can stand for its height, and of several faces at the same height the first one
    // wins.
    if (n[2] < 0.9999 || p[0][2] >= lowest) continue;
    lowest = p[0][2];
    best.face = static_cast<std::int64_t>(f);
    best.normal = n;
    for (int d = 0; d < 3; ++d) best.centre[d] = (p[0][d] + p[1][d] + p[2][d]) / 3.0;
  }
  return best;
}

// Names that start with a dot are left out, which covers "." and "..". A folder that cannot be
// opened counts as 0. For /proc/self/fd the descriptor opened here is counted as well, but equally
// in each call, so comparisons hold.
std::size_t count_entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// A server on the real operations, the program itself as the worker, the opener a recorder.
class WholeJob : public testing::Test {
protected:
  // WORKER is shared by the whole process. Its old value is kept in saved_worker_ and put back by
  // the destructor, so later tests do not inherit this one.
  WholeJob() : saved_worker_(WORKER), server_("http-job", services()) { WORKER = {WEXBAY_EXECUTABLE, "--convert"}; }
  ~WholeJob() override { WORKER = saved_worker_; }

  static RouteServices services() {
    RouteServices s = default_services();
    // Both openers do nothing, so a request cannot bring up a folder or a link on the machine
    // running the tests.
    s.opener = platform::Opener{[](const fs::path&) {}, [](const std::string&) {}};
    return s;
  }

  // The page's first load, which gives the cookie every later request carries.
  void load_page() {
    // Sent with the token and without a cookie, so the cookie can only come from this answer.
    const Answer page = server_.ask(get("/?t=" + TOKEN, ""));
    // A failed ASSERT only leaves this helper, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(page.status, 200);
    const std::string cookie = page.header("Set-Cookie");
    // Keeps only the part before the first ";": the name and value go back to the server,
    // attributes such as Path and HttpOnly do not.
    cookie_ = "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
  }
  Answer call(const std::string& path, const ordered_json& body) { return server_.ask(post(path, dumps(body), cookie_)); }
  Answer read(const std::string& path) { return server_.ask(get(path, cookie_)); }
  Answer upload(const std::string& file) {
    const fs::path path = fs::path(testdata::folder()) / file;
    // The file name goes into the query without encoding, so test files need names that can stand
    // there as they are.
    return server_.ask(post("/api/upload?name=" + path.filename().string(), read_file(path), cookie_));
  }

  // Polls the job until it ends, at most two minutes.
  ordered_json finished(const std::string& job) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      const Answer status = read("/api/job/" + job);
      EXPECT_EQ(status.status, 200);
      const ordered_json answer = status.json();
      // Any state other than "running" ends the wait, a failure included. When time runs out the
      // answer still says "running", and the caller's check for "done" then fails.
      if (answer["state"] != "running" || std::chrono::steady_clock::now() > limit) return answer;
      std::this_thread::sleep_for(100ms);
    }
  }

  std::vector<std::string> saved_worker_;
  TestServer server_;
  std::string cookie_;
};

TEST_F(WholeJob, PlateUploadedPickedConvertedUndoneRedoneAndSaved) {
  WEXBAY_NEED_TESTDATA();
  ASSERT_NO_FATAL_FAILURE(load_page());
  const Answer opened = upload("stl/flat/" + PLATE);
  ASSERT_EQ(opened.status, 200) << opened.body.substr(0, 300);
  const ordered_json model = opened.json();
  const std::string sid = model["session"];
  EXPECT_EQ(model["name"], PLATE);
  EXPECT_EQ(count_entries((server_.settings().SESSIONS_DIR / "_uploads").c_str()), 0u);

  const PickedFace top = plate_top(model["parts"][0]);
  ASSERT_GE(top.face, 0);
  const Answer flat = call("/api/pick", {{"session", sid}, {"part", 0}, {"face", top.face}});
  ASSERT_EQ(flat.status, 200) << flat.body.substr(0, 300);
  const ordered_json picked = flat.json();
  EXPECT_EQ(picked["face"], top.face);
  ASSERT_TRUE(picked["features"].is_object());
  EXPECT_FALSE(picked["features"]["all"]["pieces"].empty());
  // The same face again, this time given by its normal and a point on it instead of part and
  // index; the server has to find both by itself.
  const Answer plane =
      call("/api/pick", {{"session", sid}, {"normal", top.normal}, {"offset", nullptr}, {"point", top.centre}});
  ASSERT_EQ(plane.status, 200) << plane.body.substr(0, 300);
  EXPECT_EQ(plane.json()["part"], 0);
  EXPECT_EQ(plane.json()["face"], top.face);

  const Answer started = call("/api/convert", {{"session", sid}, {"part", 0}, {"face", top.face}});
  ASSERT_EQ(started.status, 200) << started.body;
  const ordered_json status = finished(started.json()["job"]);
  ASSERT_EQ(status["state"], "done") << status.dump();
  EXPECT_TRUE(status["summary"].is_object());
  // The model as opened and the conversion, versions 0 and 1.
  EXPECT_EQ(status["history"]["steps"].size(), 2u);
  const Answer report = read(status["json_url"]);
  EXPECT_EQ(report.status, 200);
  EXPECT_TRUE(report.json().is_object());

  // Reads the list afresh at each call. Anything but exactly one conversion gives "?", so undo and
  // redo must change the state of the existing entry and not add another.
  const auto step_state = [&] {
    const ordered_json list = read("/api/conversions/" + sid).json();
    return list["conversions"].size() == 1 ? list["conversions"][0]["state"].get<std::string>() : "?";
  };
  EXPECT_EQ(step_state(), "active");
  for (const auto& [action, label, state] : {std::tuple<std::string, std::string, std::string>{"undo", "Undo \xc2\xb7 ", "undone"},
                                             {"redo", "Redo \xc2\xb7 ", "active"}}) {
    // Step 1 stays the conversion's number throughout, although each undo or redo appends a step
    // of its own to the history: two steps become three and then four.
    const Answer changed = call("/api/conversion", {{"session", sid}, {"step", 1}, {"action", action}});
    ASSERT_EQ(changed.status, 200) << changed.body.substr(0, 300);
    const std::string last = changed.json()["history"]["steps"].back()["label"];
    // rfind limited to position 0 returns 0 only when the label starts with the expected text. The
    // escaped bytes in it are a middle dot in UTF-8.
    EXPECT_EQ(last.rfind(label, 0), 0u) << last;
    EXPECT_EQ(step_state(), state);
  }
  // Versions 0 to 3 now: a version's geometry has no history, the current model has.
  const ordered_json version = read("/api/model/" + sid + "?version=2").json();
  EXPECT_FALSE(version.contains("history"));
  EXPECT_EQ(version["parts"].size(), 1u);
  EXPECT_EQ(read("/api/model/" + sid).json()["history"]["steps"].size(), 4u);
  // An open session with an unknown version is a bad request, 400, and not a 404.
  EXPECT_EQ(read("/api/model/" + sid + "?version=9").status, 400);
  EXPECT_EQ(read("/api/conversion-mesh/" + sid + "/1").json()["parts"].size(), 1u);
  // Step 2 is the undo, which has no conversion mesh of its own.
  EXPECT_EQ(read("/api/conversion-mesh/" + sid + "/2").error(), "Not a conversion step");

  for (const std::string kind : {"stl", "3mf"}) {
    // The STL save leaves the format out, which checks the default; only 3mf is named.
    const Answer saved = call("/api/save", kind == "stl" ? ordered_json{{"session", sid}}
                                                          : ordered_json{{"session", sid}, {"format", kind}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const ordered_json result = saved.json();
    // Read from the path on disk, so the check covers the file as written, and the download below
    // must return the same bytes.
    const std::string bytes = read_file(result["path"].get<std::string>());
    const orientation::MeshValidation check = orientation::mesh_validation(orientation::deserialize(bytes, kind));
    EXPECT_TRUE(check.watertight) << kind;
    EXPECT_TRUE(check.winding_consistent) << kind;
    EXPECT_EQ(check.body_count, 1) << kind;
    ASSERT_TRUE(result["url"].is_string());
    EXPECT_EQ(read(result["url"]).body, bytes);
    const Answer record = read(result["record_url"]);
    EXPECT_EQ(record.status, 200);
    EXPECT_TRUE(record.json().is_object());
  }
}

TEST_F(WholeJob, ANearlyLevelChoiceReachesTheNextPickOfThePlane) {
  WEXBAY_NEED_TESTDATA();
  ASSERT_NO_FATAL_FAILURE(load_page());
  const ordered_json model = upload("stl/flat/" + PLATE).json();
  const std::string sid = model["session"];
  const PickedFace top = plate_top(model["parts"][0]);
  const ordered_json picked = call("/api/pick", {{"session", sid}, {"part", 0}, {"face", top.face}}).json();
  // The model must start without a stored choice, or the value read after the flatten call would
  // prove nothing.
  ASSERT_TRUE(picked["flattened"].is_null());
  const ordered_json normal = picked["normal"];
  double height = 0.0;
  // The dot product of centre and normal is the plane's distance from the origin along that
  // normal: a centre of (10, 5, 3) with normal (0, 0, 1) gives 3.
  for (int k = 0; k < 3; ++k) height += picked["center"][k].get<double>() * normal[k].get<double>();

  const ordered_json choice = {{"session", sid}, {"object", "0"}, {"normal", normal},
                               {"offset", height},  {"distance", 0.01}, {"choice", "include"}};
  const Answer stored = call("/api/flatten", choice);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json(), (ordered_json{{"ok", true}}));
  const ordered_json again = call("/api/pick", {{"session", sid}, {"part", 0}, {"face", top.face}}).json();
  // The next pick of the plane reports 0.02, twice the distance of 0.01 sent with the choice, and
  // has nothing left under "nearly".
  EXPECT_EQ(again["flattened"], 0.02);
  EXPECT_EQ(again["nearly"], ordered_json::object());

  ordered_json no_session = choice;
  no_session.erase("session");
  EXPECT_EQ(call("/api/flatten", no_session).status, 404);
  ordered_json zero = choice;
  zero["distance"] = 0;
  // The session is wrong as well, so the message about the distance shows that the distance is
  // checked first.
  zero["session"] = "not-open";
  EXPECT_EQ(call("/api/flatten", zero).error(), "No distance given");
}

TEST_F(WholeJob, PaintedThreeMfKeepsItsPartsWhenSavedUnchanged) {
  WEXBAY_NEED_TESTDATA();
  ASSERT_NO_FATAL_FAILURE(load_page());
  const Answer opened = upload("3mf/bambu_painted_treasure_chest_paint_color.3mf");
  ASSERT_EQ(opened.status, 200) << opened.body.substr(0, 300);
  const ordered_json model = opened.json();
  bool painted = false;
  for (const ordered_json& part : model["parts"]) painted = painted || part.contains("paint");
  // Without a painted part the round trip below would not test what it is meant to.
  EXPECT_TRUE(painted);

  const Answer saved = call("/api/save", {{"session", model["session"]}, {"format", "3mf"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const Answer reopened = call("/api/open", {{"path", saved.json()["path"]}});
  ASSERT_EQ(reopened.status, 200) << reopened.body.substr(0, 300);
  // Reduces a model to the name and face count of its parts, in order. Coordinates and paint are
  // not compared.
  const auto outline = [](const ordered_json& answer) {
    std::vector<std::pair<std::string, std::int64_t>> parts;
    for (const ordered_json& part : answer["parts"]) parts.emplace_back(part["name"], part["faces"]);
    return parts;
  };
  EXPECT_EQ(outline(reopened.json()), outline(model));
}

TEST_F(WholeJob, ManyRequestsAtOnceAllAnswerAndLeaveNothingBehind) {
  WEXBAY_NEED_TESTDATA();
  ASSERT_NO_FATAL_FAILURE(load_page());
  const ordered_json model = upload("stl/flat/" + PLATE).json();
  const std::string sid = model["session"];
  const PickedFace top = plate_top(model["parts"][0]);
  const std::string job = call("/api/convert", {{"session", sid}, {"part", 0}, {"face", top.face}}).json()["job"];
  ASSERT_EQ(finished(job)["state"], "done");

  // The job thread ends a moment after the job reads "done": count once nothing changes.
  const auto settled = [](const char* folder) {
    std::size_t last = count_entries(folder);
    auto since = std::chrono::steady_clock::now();
    const auto limit = since + 5s;
    while (std::chrono::steady_clock::now() - since < 300ms && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
      const std::size_t now = count_entries(folder);
      if (now != last) since = std::chrono::steady_clock::now();
      last = now;
    }
    return last;
  };
  const std::size_t threads_before = settled("/proc/self/task");
  const std::size_t files_before = settled("/proc/self/fd");
  const std::string env = dumps(server_.settings().APP);
  std::atomic<int> good{0};
  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      // The eight clients share one counter, so each number from 0 to 199 is taken exactly once,
      // whichever thread is faster. That makes 67 environment, 67 model and 66 job requests.
      for (int i = next++; i < 200; i = next++) {
        const Answer answer = read(i % 3 == 0 ? "/api/env" : i % 3 == 1 ? "/api/model/" + sid : "/api/job/" + job);
        bool right = answer.status == 200 && answer.closed;
        if (right && i % 3 == 0) right = answer.body == env;
        if (right && i % 3 == 1) right = answer.json()["history"]["steps"].size() == 2;
        if (right && i % 3 == 2) right = answer.json()["state"] == "done";
        // The clients only add up their successes; the total is checked on the test's own thread
        // after all have been joined.
        good += right;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Request threads end on their own once their answers are out.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while ((count_entries("/proc/self/task") > threads_before || count_entries("/proc/self/fd") > files_before) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(20ms);
  // The wait above also ends at its time limit, so the counts are compared again here, and
  // exactly.
  EXPECT_EQ(count_entries("/proc/self/task"), threads_before);
  EXPECT_EQ(count_entries("/proc/self/fd"), files_before);
}

}  // namespace
}  // namespace wexbay::server
