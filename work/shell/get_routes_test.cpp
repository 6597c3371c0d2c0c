/*
 * Exercises the GET routes through real requests to a TestServer: the page and its cookie, the
 * environment, vendor scripts, JSON reads and session downloads. The GetRoutes fixture replaces
 * four JSON services with recorders that note their arguments in a shared list and mostly echo
 * them back, so both the answer bodies and the list show what a route passed on. GetRoutesReal
 * starts a server without these recorders to see how unknown ids are answered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "work/picking_jobs/jobs.hpp"
#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace testing_http;

// The JSON reads answer what they were called with; an empty id is not in its table.
struct Calls {
  std::mutex mutex;
  std::vector<ordered_json> list;
  void add(ordered_json call) {
    // The recorders run while the server answers requests and the test reads the list from its own
    // thread, so both sides take this lock.
    std::lock_guard hold(mutex);
    list.push_back(std::move(call));
  }
};

// The lambdas hold a reference to calls, so it must outlive every server that uses the returned
// services.
RouteServices recording(Calls& calls) {
  RouteServices s = default_services();
  s.job_status = [&calls](const std::string& job) -> ordered_json {
    // Throwing before the add keeps an empty id out of the list; the count at the end of the JSON
    // test relies on that.
    if (job.empty()) throw UnknownJobError(job);
    calls.add({"job_status", job});
    return {{"job", job}};
  };
  s.model = [&calls](const std::string& sid, const std::optional<std::string>& version) {
    // A missing version becomes JSON null, which lets the test tell "no version" from the text "2"
    // in the echoed array.
    const ordered_json call = {"model", sid, version ? ordered_json(*version) : ordered_json()};
    calls.add(call);
    return call;
  };
  s.conversions = [&calls](const std::string& sid) {
    calls.add({"conversions", sid});
    return ordered_json{{"conversions", ordered_json::array()}};
  };
  s.conversion_mesh = [&calls](const std::string& sid, const std::string& step) {
    calls.add({"conversion_mesh", sid, step});
    return ordered_json{{"step", step}};
  };
  return s;
}

class GetRoutes : public testing::Test {
protected:
  GetRoutes() : server_("get-routes", recording(calls_)) {}
  // Must stay above server_: members are built in this order and destroyed in reverse, so the
  // recorders' reference stays valid for the server's whole life.
  Calls calls_;
  TestServer server_;
};

// Builds the expected page by putting state in place of the 20-character marker, comment and null
// together. Without the marker, find gives npos and replace throws, which fails the test.
std::string page_with(const std::string& state) {
  std::string page = read_file(fs::path(WEXBAY_SOURCE_ROOT) / "tests" / "data" / "ui" / "index.html");
  page.replace(page.find("/*WEXBAY_STATE*/null"), 20, state);
  return page;
}

TEST_F(GetRoutes, ThePageWithItsTokenRule) {
  const std::string cookie = "tw_token=" + TOKEN + "; Path=/; HttpOnly; SameSite=Strict";
  struct Case {
    std::string target;
    std::string headers;
    int status;
  };
  // Either a right token in the query or a right cookie is enough, so a wrong query token with
  // COOKIE still gets 200. The token must match in full: one extra "x" or an empty value gives
  // 403, while a "#top" fragment is not counted as part of it.
  const std::vector<Case> cases = {
      {"/?t=" + TOKEN, "", 200},
      {"/?t=wrong", COOKIE, 200},
      {"/?x=1&t=" + TOKEN + "#top", "", 200},
      {"/?t=" + TOKEN + "x", "", 403},
      {"/?t=", "", 403},
      {"/", "", 403},
      {"/?t=wrong", "Cookie: tw_token=wrong\r\n", 403},
  };
  for (const Case& c : cases) {
    const Answer answer = server_.ask(get(c.target, c.headers));
    ASSERT_EQ(answer.status, c.status) << c.target << " " << answer.raw;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, page_with("{}"));
      EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(answer.header("Set-Cookie"), cookie);
      // The position is checked as well as the value: Cache-Control is the fifth header and
      // Set-Cookie follows it directly.
      EXPECT_EQ(answer.headers[4], (std::pair<std::string, std::string>("Cache-Control", "no-store")));
      EXPECT_EQ(answer.headers[5].first, "Set-Cookie");
    } else {
      EXPECT_EQ(answer.body, R"({"error": "Forbidden"})");
      EXPECT_EQ(answer.header("Set-Cookie"), "");
    }
  }
}

TEST_F(GetRoutes, EnvironmentScriptsAndUnknownPaths) {
  const Answer env = server_.ask(get("/api/env?x=1"));
  EXPECT_EQ(env.status, 200);
  EXPECT_EQ(env.body, R"({"name": "Tolvane Wexbay", "desktop": true, "version": "1.0.11", "open": null})");

  const Answer missing = server_.ask(get("/index.html"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "Not found"})");
  // Empty headers leave out the cookie that get() otherwise sends. The answer is then 403 rather
  // than 404, so the token is checked before the path.
  EXPECT_EQ(server_.ask(get("/index.html", "")).status, 403);

  const fs::path vendor = server_.settings().VENDOR;
  // Needs a file system that tells upper from lower case, since app.js is served beside it. The
  // upper-case extension is also what makes this one text/plain below.
  write_file(vendor / "APP.JS", "upper");
  write_file(vendor / "sub" / "x.txt", "text");
  write_file(server_.root() / "ui" / "outside.js", "secret");
  // One link leads out of the vendor folder and one stays inside it. Only the second is served, so
  // what counts is where a link ends, not where it lies.
  fs::create_symlink(server_.root() / "ui" / "outside.js", vendor / "link.js");
  fs::create_symlink(vendor / "app.js", vendor / "inside.js");
  struct Case {
    std::string path;
    int status;
    std::string kind;
  };
  // A ".." is fine as long as the result stays inside the folder, as in sub/../app.js. Paths that
  // lead outside give 404 whether their dots and slashes are plain or percent-encoded, and so do
  // folders, the empty name and a name with an encoded NUL.
  const std::vector<Case> cases = {
      {"/vendor/app.js", 200, "text/javascript"},
      {"/vendor/APP.JS", 200, "text/plain"},
      {"/vendor/sub/x.txt", 200, "text/plain"},
      {"/vendor/sub/../app.js", 200, "text/javascript"},
      {"/vendor/inside.js", 200, "text/javascript"},
      {"/vendor/../outside.js", 404, ""},
      {"/vendor/%2e%2e/outside.js", 404, ""},
      {"/vendor/%2E%2E%2Foutside.js", 404, ""},
      {"/vendor/" + (server_.root() / "ui" / "outside.js").string(), 404, ""},
      {"/vendor/%2F" + (server_.root() / "ui" / "outside.js").string().substr(1), 404, ""},
      {"/vendor/link.js", 404, ""},
      {"/vendor/", 404, ""},
      {"/vendor/sub", 404, ""},
      {"/vendor/missing.js", 404, ""},
      {"/vendor/app.js%00.txt", 404, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = server_.ask(get(c.path));
    EXPECT_EQ(answer.status, c.status) << c.path;
    if (c.status != 200) {
      EXPECT_EQ(answer.body, R"({"error": "Not found"})") << c.path;
      continue;
    }
    EXPECT_EQ(answer.header("Content-Type"), c.kind) << c.path;
    // Vendor answers carry Cache-Control twice, so all its values are collected in order instead
    // of asking header() for a single one.
    std::vector<std::string> caches;
    for (const auto& [name, value] : answer.headers) {
      if (name == "Cache-Control") caches.push_back(value);
    }
    EXPECT_EQ(caches, (std::vector<std::string>{"no-store", "max-age=86400"})) << c.path;
  }
  EXPECT_EQ(server_.ask(get("/vendor/APP.JS")).body, "upper");
}

TEST_F(GetRoutes, JsonReadsGetTheirIdsAsTheyStandAndNoAction) {
  const Answer empty_job = server_.ask(get("/api/job/"));
  EXPECT_EQ(empty_job.status, 404);
  EXPECT_EQ(empty_job.error(), NO_LONGER_OPEN);
  // Only the text after the last slash arrives as the job id: "a/b" is looked up as "b".
  EXPECT_EQ(server_.ask(get("/api/job/a/b")).body, R"({"job": "b"})");
  EXPECT_EQ(server_.ask(get("/api/model/0123456789ab?version=2")).body, R"(["model", "0123456789ab", "2"])");
  EXPECT_EQ(server_.ask(get("/api/model/0123456789ab")).body, R"(["model", "0123456789ab", null])");
  // An empty version counts as none and reaches the service as null, not as an empty string.
  EXPECT_EQ(server_.ask(get("/api/model/0123456789ab?version=")).body, R"(["model", "0123456789ab", null])");
  EXPECT_EQ(server_.ask(get("/api/conversions/0123456789ab")).status, 200);
  EXPECT_EQ(server_.ask(get("/api/conversion-mesh/0123456789ab/12")).body, R"({"step": "12"})");
  // None of these fits the route: a step that is not a number, an upper-case id, a trailing slash
  // and an empty id. They get the general "Not found" and never reach the recorder.
  for (const char* path : {"/api/conversion-mesh/0123456789ab/x1", "/api/conversion-mesh/0123456789AB/1",
                                 "/api/conversion-mesh/0123456789ab/1/", "/api/conversion-mesh//1"}) {
    const Answer answer = server_.ask(get(path));
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.error(), "Not found") << path;
  }
  std::lock_guard hold(calls_.mutex);
  // One job, three models, one conversions and one mesh make six. The empty job threw before it
  // was recorded.
  EXPECT_EQ(calls_.list.size(), 6u);
  EXPECT_EQ(calls_.list.back(), (ordered_json{"conversion_mesh", "0123456789ab", "12"}));
}

TEST(GetRoutesReal, UnknownIdsGetTheNoLongerOpenAnswer) {
  TestServer real("get-routes-real");
  EXPECT_EQ(real.ask(get("/api/model/aaaaaaaaaaaa")).error(), NO_LONGER_OPEN);
  EXPECT_EQ(real.ask(get("/api/conversions/aaaaaaaaaaaa")).error(), NO_LONGER_OPEN);
  EXPECT_EQ(real.ask(get("/api/job/aaaaaaaaaaaa")).status, 404);
}

TEST_F(GetRoutes, SessionFilesForDownload) {
  const fs::path folder = server_.root() / "sessions" / "20240101-000000-part-ab12";
  const std::string sid = fake_session(folder);
  // The explicit length of 11 keeps the NUL byte and what follows it; a plain literal would end
  // after "solid".
  write_file(folder / "part_000.stl", std::string("solid\0bytes", 11));
  write_file(folder / "versions" / "v003" / "joined_converted.json", R"({"v": 3})");
  write_file(folder / "other" / "x.json", "{}");
  write_file(folder / "My Part \xc3\xa9.stl", "accent");

  const Answer part = server_.ask(get("/files/" + sid + "/part_000.stl"));
  EXPECT_EQ(part.status, 200);
  EXPECT_EQ(part.body, std::string("solid\0bytes", 11));
  EXPECT_EQ(part.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(part.header("Content-Disposition"), "attachment; filename=\"part_000.stl\"");

  const Answer report = server_.ask(get("/files/" + sid + "/versions/v003/joined_converted.json"));
  EXPECT_EQ(report.body, R"({"v": 3})");
  EXPECT_EQ(report.header("Content-Disposition"), "attachment; filename=\"joined_converted.json\"");

  // A percent-encoded "/" names a file in a subfolder.
  EXPECT_EQ(server_.ask(get("/files/" + sid + "/other%2Fx.json")).status, 200);
  const Answer accent = server_.ask(get("/files/" + sid + "/My%20Part%20%C3%A9.stl"));
  EXPECT_EQ(accent.body, "accent");
  // The plain filename has one underscore for the two-byte letter, while filename* carries the
  // exact name as percent-encoded UTF-8.
  EXPECT_EQ(accent.header("Content-Disposition"),
            "attachment; filename=\"My Part _.stl\"; filename*=UTF-8''My%20Part%20%C3%A9.stl");

  // other/x.json exists and was served just above with %2F, yet with a plain slash it is not
  // found. A folder, an empty name and an unknown session get the same answer.
  for (const std::string& path : {"/files/" + sid + "/other/x.json", "/files/" + sid + "/versions/vx/a.json",
                                 "/files/" + sid + "/", "/files/" + sid + "/missing.stl", "/files/" + sid + "/versions",
                                 std::string("/files/aaaaaaaaaaaa/part_000.stl"), "/files/" + sid}) {
    const Answer answer = server_.ask(get(path));
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.error(), "Not found") << path;
  }
}

}  // namespace
}  // namespace wexbay::server
