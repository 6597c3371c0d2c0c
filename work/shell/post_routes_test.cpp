/*
 * Posts requests to a test server and compares the answers with what the handlers were given. The
 * recorder's lambdas pack their arguments into a JSON array, store it and return it, so a
 * successful answer body shows exactly how a route read its keys. Refusals are checked by status
 * and error text, and the recorded calls and the upload folder show whether a refused request got
 * any further. The state and reveal routes have no recording lambda and are judged by their
 * answers and the state file. Each test gets its own recorder and server, so the recorded calls
 * start out empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "work/picking_jobs/messages.hpp"
#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace testing_http;

// An absent value becomes JSON null, so a recorded call keeps its length and positions, and an
// omitted argument can be told apart from 0 or an empty string.
ordered_json optional_json(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(); }
ordered_json optional_json(const std::optional<Vec3>& v) { return v ? ordered_json(*v) : ordered_json(); }
ordered_json optional_json(const std::optional<std::int64_t>& n) { return n ? ordered_json(*n) : ordered_json(); }
ordered_json optional_json(const std::optional<double>& x) { return x ? ordered_json(*x) : ordered_json(); }

// Every handler answers the arguments it got; open_session also what its file held.
struct Recorder {
  // Held only while add appends. The tests read calls without it, after the answer to their
  // request has arrived.
  std::mutex mutex;
  std::vector<ordered_json> calls;
  // Set by a test before its request, to make open_session throw after it has recorded the call.
  bool fail_open = false;

  // Stores a copy and gives the same JSON back, so a lambda can return it directly as the route's
  // answer.
  ordered_json add(ordered_json call) {
    std::lock_guard hold(mutex);
    calls.push_back(call);
    return call;
  }

  // Starts from the default services and replaces single handlers; those not assigned here keep
  // their default. The lambdas capture this, so the recorder must stay at its address for as long
  // as the server may call them.
  RouteServices services() {
    RouteServices s = default_services();
    s.open_session = [this](const fs::path& source, const std::string& name, bool move) {
      // The content is read during the call because an uploaded file is expected to be gone once
      // the test has its answer.
      const ordered_json call = {"open_session", source.string(), name, move, read_file(source)};
      add(call);
      // Thrown after add, so a failed open still counts among the recorded calls.
      if (fail_open) throw std::runtime_error("the model could not be read");
      return call;
    };
    // After the name and session come part, face, normal, offset and point, in that order; the
    // expected arrays in the tests rely on it.
    s.pick = [this](const std::string& sid, const PickRequest& r) {
      return add({"pick", sid, optional_json(r.part), optional_json(r.face), optional_json(r.normal),
                  optional_json(r.offset), optional_json(r.point)});
    };
    s.set_walls = [this](const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& walls) {
      return add({"set_walls", sid, part, face, walls});
    };
    s.start_job = [this](const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& profile,
                         const ordered_json& selection) -> ordered_json {
      // The session id chooses the failure, so no flag is needed. It is thrown before add and
      // leaves no recorded call.
      if (sid == "fails") throw std::runtime_error("the worker tripped");
      return add({"start_job", sid, part, face, profile, selection});
    };
    s.cancel_job = [this](const std::string& job) { return add({"cancel_job", job}); };
    s.accept_rebuild = [this](const std::string& sid, const std::string& job) {
      return add({"accept_rebuild", sid, job});
    };
    s.repair_model = [this](const std::string& sid, std::int64_t object) { return add({"repair_model", sid, object}); };
    s.set_gap = [this](const std::string& sid, std::int64_t object, const std::optional<std::string>& choice) {
      return add({"set_gap", sid, object, optional_json(choice)});
    };
    s.set_flat = [this](const std::string& sid, std::int64_t object, const ordered_json& normal,
                        const ordered_json& offset, const ordered_json& distance,
                        const std::optional<std::string>& choice) {
      return add({"set_flat", sid, object, normal, offset, distance, optional_json(choice)});
    };
    s.move = [this](const std::string& sid, std::int64_t to) { return add({"move", sid, to}); };
    s.conversion_action = [this](const std::string& sid, const ordered_json& step,
                                 const std::optional<std::string>& action) {
      return add({"conversion_action", sid, step, optional_json(action)});
    };
    s.save = [this](const std::string& sid, const std::string& format, const std::optional<std::string>& target) {
      return add({"save", sid, format, optional_json(target)});
    };
    return s;
  }
};

class PostRoutes : public testing::Test {
protected:
  PostRoutes() : server_("post-routes", recorder_.services()) {}

  // Leaves the headers at the default of post; the first test passes them itself to vary the
  // cookie.
  Answer post_json(const std::string& path, const std::string& body) { return server_.ask(post(path, body)); }
  // A missing folder gives an empty list, since iterating over it would throw. Empty therefore
  // means either that nothing was ever staged or that all of it was removed.
  std::vector<fs::path> staged() {
    std::vector<fs::path> out;
    const fs::path folder = server_.settings().SESSIONS_DIR / "_uploads";
    if (fs::exists(folder)) {
      for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    }
    return out;
  }

  // Declared before server_ so that it is built first and destroyed last: the server's constructor
  // argument comes from it, and the server holds lambdas that point into it.
  Recorder recorder_;
  TestServer server_;
};

// The order of the checks shows in requests that are wrong in several ways. An unknown path with a
// broken body gives 403 without the right cookie, 400 with it, and 404 only once the body is
// valid. An empty body passes the JSON check, and a trailing slash or other letter case makes a
// different path.
TEST_F(PostRoutes, TokenFirstThenJsonThenTheExactPath) {
  struct Case {
    std::string path;
    std::string body;
    std::string headers;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/nothing", "", "", 403, "Forbidden"},
      {"/api/nothing", "not json", "Cookie: tw_token=wrong\r\n", 403, "Forbidden"},
      {"/api/upload?name=a.stl", "solid", "", 403, "Forbidden"},
      {"/api/nothing", "not json", COOKIE, 400, "Invalid JSON"},
      {"/api/pick", "{\"session\": ", COOKIE, 400, "Invalid JSON"},
      {"/api/nothing", "", COOKIE, 404, "Not found"},
      {"/api/nothing", "{\"session\": \"a\"}", COOKIE, 404, "Not found"},
      {"/api/pick/", "{}", COOKIE, 404, "Not found"},
      {"/API/PICK", "{}", COOKIE, 404, "Not found"},
  };
  for (const Case& c : cases) {
    const Answer answer = server_.ask(post(c.path, c.body, c.headers));
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(answer.error(), c.error) << c.path << " " << c.body;
  }
  // No refusal may reach a handler, and the upload without a cookie must not leave a file either.
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_TRUE(staged().empty());
}

TEST_F(PostRoutes, UploadsAreStagedUnderARandomPrefixAndAlwaysRemoved) {
  // Longer than the 60 characters the staged name keeps, so the cut becomes visible.
  const std::string seventy(70, 'a');
  struct Case {
    std::string query;
    std::string name;
    std::string staged_suffix;
  };
  // In the third case the decoded name is "../../docs/My Part!.3MF". The handler gets its last
  // segment, "My Part!.3MF", while the staged name has "_" for the blank and the "!" and a
  // lower-case extension. In the fourth, the handler gets all 70 letters and the staged file only
  // 60, with the extension kept. A missing and an empty name both fall back to "model.stl".
  const std::vector<Case> cases = {
      {"", "model.stl", "-model.stl"},
      {"?name=", "model.stl", "-model.stl"},
      {"?name=..%2F..%2Fdocs%2FMy%20Part%21.3MF", "My Part!.3MF", "-My_Part_.3mf"},
      {"?name=" + seventy + ".stl", seventy + ".stl", std::string("-").append(seventy, 0, 60).append(".stl")},
  };
  for (const Case& c : cases) {
    const Answer answer = server_.ask(post("/api/upload" + c.query, "solid bytes"));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    const ordered_json call = answer.json();
    // The indexes follow the open_session lambda: 1 is the source path, 2 the name, 3 the move
    // flag and 4 the content.
    const fs::path staging = call[1].get<std::string>();
    EXPECT_EQ(staging.parent_path(), server_.settings().SESSIONS_DIR / "_uploads");
    EXPECT_TRUE(std::regex_match(staging.filename().string(), std::regex("[0-9a-f]{8}-.*"))) << staging;
    // Skips the eight random digits, so the comparison starts at the "-".
    EXPECT_EQ(staging.filename().string().substr(8), c.staged_suffix);
    EXPECT_EQ(call[2], c.name);
    EXPECT_EQ(call[3], true);
    EXPECT_EQ(call[4], "solid bytes");
    // The recorder is told to move the file but leaves it where it is, so an empty folder means
    // the server removed it.
    EXPECT_TRUE(staged().empty());
  }

  const Answer obj = server_.ask(post("/api/upload?name=part.obj", "bytes"));
  EXPECT_EQ(obj.status, 400);
  EXPECT_EQ(obj.error(), "Unsupported file type '.obj'; use .stl or .3mf");

  recorder_.fail_open = true;
  const Answer failed = server_.ask(post("/api/upload?name=bad.stl", "junk"));
  EXPECT_EQ(failed.status, 400);
  // The expected text is built from an exception saying "x" while the handler threw another
  // message, so the two match only if the answer does not carry the exception's own words.
  EXPECT_EQ(failed.error(), messages::explain(std::runtime_error("x"), "open"));
  EXPECT_TRUE(staged().empty());
  // The successful cases plus the failed open. The .obj upload adds nothing because its type is
  // refused before the handler.
  EXPECT_EQ(recorder_.calls.size(), cases.size() + 1);
}

// A path may arrive with blanks, quotes and a line end around it, as pasted text does. These are
// stripped, but the blank inside "my plate.stl" has to survive.
TEST_F(PostRoutes, OpenTrimsTheQuotedPathAndNeedsARegularFile) {
  const fs::path model = server_.root() / "models" / "my plate.stl";
  write_file(model, "solid");
  const Answer answer = post_json("/api/open", ordered_json{{"path", "  \"" + model.string() + "\" \n"}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.raw << server_.reports();
  // The move flag is false here, unlike for uploads: the file stays where the user keeps it.
  EXPECT_EQ(answer.json(), (ordered_json{"open_session", fs::canonical(model).string(), "my plate.stl", false, "solid"}));

  const fs::path folder = server_.root() / "models";
  // The folder exists, so this shows that existence is not enough and the path has to name a
  // regular file.
  EXPECT_EQ(post_json("/api/open", ordered_json{{"path", folder.string()}}.dump()).error(),
            "No such file: " + folder.string());
  write_file(folder / "part.obj", "x");
  EXPECT_EQ(post_json("/api/open", ordered_json{{"path", (folder / "part.obj").string()}}.dump()).error(),
            "Unsupported file type '.obj'; use .stl or .3mf");
  EXPECT_EQ(post_json("/api/open", "{}").error(), NO_LONGER_OPEN);
}

// Each body is paired with the call it must turn into. Some values pass through as sent: a flatten
// distance of "0.01" stays text, and a conversion step may be "2" or 2. Others get a default:
// walls become an empty array, a null, empty or missing profile an empty object, and the save
// format "stl".
TEST_F(PostRoutes, KeysAreReadAsTheRoutesSay) {
  struct Case {
    std::string path;
    std::string body;
    ordered_json call;  // or, for a refusal, the status
  };
  // Whole-number keys drop a fraction toward zero (2.9 gives 2, -1.5 gives -1) and accept text
  // such as "7", but not "7.5", null or true. Without a part, a face pick uses part 0; a pick by
  // normal leaves part and face null. There the offset key has to be present, though it may be
  // null: leaving it out gives 404, while an unusable value such as "inf" gives 400.
  const std::vector<Case> cases = {
      {"/api/pick", R"({"session": "s", "face": 7})", {"pick", "s", 0, 7, nullptr, nullptr, nullptr}},
      {"/api/pick", R"({"session": "s", "part": "3", "face": "7"})", {"pick", "s", 3, 7, nullptr, nullptr, nullptr}},
      {"/api/pick", R"({"session": "s", "part": -1.5, "face": 2.9})", {"pick", "s", -1, 2, nullptr, nullptr, nullptr}},
      {"/api/pick", R"({"session": "s", "face": null})", 400},
      {"/api/pick", R"({"session": "s", "face": "7.5"})", 400},
      {"/api/pick", R"({"session": "s", "face": true})", 400},
      {"/api/pick", R"({"session": "s"})", 404},
      {"/api/pick", R"({"face": 1})", 404},
      {"/api/pick", R"({"session": "s", "normal": [0, 0, 1], "offset": 2.5})",
       {"pick", "s", nullptr, nullptr, {0.0, 0.0, 1.0}, 2.5, nullptr}},
      {"/api/pick", R"({"session": "s", "normal": [0, 0, 1], "offset": null, "point": [1, 2, 3]})",
       {"pick", "s", nullptr, nullptr, {0.0, 0.0, 1.0}, nullptr, {1.0, 2.0, 3.0}}},
      {"/api/pick", R"({"session": "s", "normal": [0, 0, 1], "offset": " 1e1 "})",
       {"pick", "s", nullptr, nullptr, {0.0, 0.0, 1.0}, 10.0, nullptr}},
      {"/api/pick", R"({"session": "s", "normal": [0, 0, 1], "offset": "inf"})", 400},
      {"/api/pick", R"({"session": "s", "normal": [0, 0, 1]})", 404},
      {"/api/pick", R"({"session": "s", "normal": [0, 1], "offset": 1})", 400},
      {"/api/walls", R"({"session": "s", "part": 2.9, "face": 4})", {"set_walls", "s", 2, 4, ordered_json::array()}},
      {"/api/walls", R"({"session": "s", "face": 4, "walls": [[0, 1]]})", {"set_walls", "s", 0, 4, {{0, 1}}}},
      {"/api/convert", R"({"session": "s", "part": 2.9, "face": 4, "profile": null, "selection": {"a": 1}})",
       {"start_job", "s", 2, 4, ordered_json::object(), {{"a", 1}}}},
      {"/api/convert", R"({"session": "s", "face": 4, "profile": ""})",
       {"start_job", "s", 0, 4, ordered_json::object(), ordered_json::object()}},
      {"/api/cancel", R"({"job": "j"})", {"cancel_job", "j"}},
      {"/api/cancel", R"({})", 404},
      {"/api/rebuild", R"({"session": "s", "job": "j"})", {"accept_rebuild", "s", "j"}},
      {"/api/repair", R"({"session": "s", "object": "1"})", {"repair_model", "s", 1}},
      {"/api/gap", R"({"session": "s", "object": 1, "choice": "close"})", {"set_gap", "s", 1, "close"}},
      {"/api/gap", R"({"session": "s", "object": 0})", {"set_gap", "s", 0, nullptr}},
      {"/api/flatten", R"({"session": "s", "object": "1", "normal": [0, 0, 2], "offset": 3, "distance": "0.01", "choice": "include"})",
       {"set_flat", "s", 1, {0, 0, 2}, 3, "0.01", "include"}},
      {"/api/flatten", R"({"session": "s", "object": 0, "normal": [0, 0, 1], "offset": 3, "distance": 0.5})",
       {"set_flat", "s", 0, {0, 0, 1}, 3, 0.5, nullptr}},
      {"/api/flatten", R"({"object": 1, "normal": [0, 0, 1], "offset": 3, "distance": 0.5, "choice": "leave"})", 404},
      {"/api/flatten", R"({"session": "s", "object": 1, "normal": [0, 0, 1], "offset": 3, "choice": "leave"})", 404},
      {"/api/history", R"({"session": "s", "to": "x"})", 400},
      {"/api/history", R"({"session": "s", "to": 3})", {"move", "s", 3}},
      {"/api/conversion", R"({"session": "s", "step": "2", "action": "undo"})",
       {"conversion_action", "s", "2", "undo"}},
      {"/api/conversion", R"({"session": "s", "step": 2})", {"conversion_action", "s", 2, nullptr}},
      {"/api/save", R"({"session": "s"})", {"save", "s", "stl", nullptr}},
      {"/api/save", R"({"session": "s", "format": "3mf", "target": "/x/y.3mf"})", {"save", "s", "3mf", "/x/y.3mf"}},
  };
  for (const Case& c : cases) {
    const Answer answer = post_json(c.path, c.body);
    // A number in the call column is the expected refusal status; an array is the expected answer
    // to a 200.
    if (c.call.is_number()) {
      EXPECT_EQ(answer.status, c.call.get<int>()) << c.path << " " << c.body << " " << answer.body;
      if (answer.status == 404) {
        EXPECT_EQ(answer.error(), NO_LONGER_OPEN);
      }
    } else {
      EXPECT_EQ(answer.status, 200) << c.path << " " << c.body << " " << answer.body;
      // JSON numbers compare by value, so 10.0 here would also match an integer 10, but the text
      // "0.01" never matches the number 0.01.
      EXPECT_EQ(answer.json(), c.call) << c.path << " " << c.body;
    }
  }
}

TEST_F(PostRoutes, ActionWordsStateAndReveal) {
  // The session name "fails" makes start_job throw, which must be answered with the wording for
  // "convert".
  const Answer convert = post_json("/api/convert", R"({"session": "fails", "face": 1})");
  EXPECT_EQ(convert.status, 400);
  EXPECT_EQ(convert.error(), messages::explain(std::runtime_error("x"), "convert"));

  EXPECT_EQ(post_json("/api/state", "").error(), "Unknown setting");
  EXPECT_EQ(post_json("/api/state", R"({"key": 5, "value": 1})").error(), "Unknown setting");
  const Answer saved = post_json("/api/state", R"({"key": "guides", "value": {"step": 2}})");
  // Compared as text rather than parsed, so the blanks after the colons count, here and in the
  // state file below.
  EXPECT_EQ(saved.body, R"({"ok": true})");
  EXPECT_EQ(read_file(server_.settings().STATE_FILE), R"({"guides": {"step": 2}})");

  EXPECT_EQ(post_json("/api/reveal", "").error(), "Nothing to open");
  EXPECT_EQ(post_json("/api/reveal", R"({"url": 0})").error(), "Nothing to open");
  // A url of 0 is answered like a missing one, while 5 gets past that check and ends in the
  // general message, built without an action word.
  const Answer number = post_json("/api/reveal", R"({"url": 5})");
  EXPECT_EQ(number.status, 400);
  EXPECT_EQ(number.error(), messages::explain(std::runtime_error("x")));
}

}  // namespace
}  // namespace wexbay::server
