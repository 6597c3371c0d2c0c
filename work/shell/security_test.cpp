/*
 * Sends raw requests to a test server and checks what it must refuse: requests without the right
 * token, file names that lead out of a session, names that would split a response header, and
 * bodies declared too long. The fixture uses the default services except for the opener, which
 * records instead of opening. Besides the status, the tests look for side effects such as an
 * opened file or an upload folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace testing_http;

class Security : public testing::Test {
protected:
  Security() : server_("security", services()) {
    folder_ = server_.root() / "sessions" / "20240101-000000-part-ab12";
    sid_ = fake_session(folder_);
    write_file(folder_ / "part_000.stl", "part");
    secret_ = server_.root() / "sessions" / "secret.txt";
    write_file(secret_, "outside");
  }

  RouteServices services() {
    RouteServices s = default_services();
    s.opener = platform::Opener{[this](const fs::path& path) {
                                  std::lock_guard hold(mutex_);
                                  opened_.push_back(path.string());
                                },
                                [this](const std::string& url) {
                                  std::lock_guard hold(mutex_);
                                  opened_.push_back(url);
                                }};
    return s;
  }

  // These two must stay above server_: members are built in order of declaration and destroyed in
  // reverse, so the opener's callbacks have a live lock and list for as long as server_ exists.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  TestServer server_;
  fs::path folder_;
  fs::path secret_;
  std::string sid_;
};

TEST_F(Security, EveryRouteRefusesWithoutTheToken) {
  const std::vector<std::string> gets = {"/api/env", "/vendor/app.js", "/api/job/aaaaaaaaaaaa",
                                         "/api/model/" + sid_, "/api/conversions/" + sid_,
                                         "/api/conversion-mesh/" + sid_ + "/1", "/files/" + sid_ + "/part_000.stl",
                                         "/index.html"};
  const std::vector<std::string> posts = {"/api/upload", "/api/open", "/api/pick", "/api/walls", "/api/convert",
                                          "/api/cancel", "/api/rebuild", "/api/repair", "/api/gap", "/api/history",
                                          "/api/conversion", "/api/save", "/api/reveal", "/api/state", "/api/other"};
  // No cookie, the token without its first character, and the token with one character added: a
  // comparison that accepted a mere prefix or suffix would let one of the last two through.
  const std::vector<std::string> credentials = {"", "Cookie: tw_token=" + TOKEN.substr(1) + "\r\n",
                                                "Cookie: tw_token=" + TOKEN + "0\r\n"};
  for (const std::string& headers : credentials) {
    for (const std::string& path : gets) {
      // The correct token is in the query here, and still the answer is 403: on these paths it
      // does not stand in for the cookie.
      const Answer answer = server_.ask(get(path + "?t=" + TOKEN, headers));
      EXPECT_EQ(answer.status, 403) << path << " " << headers;
      EXPECT_EQ(answer.body, R"({"error": "Forbidden"})");
    }
    for (const std::string& path : posts) {
      const Answer answer = server_.ask(post(path + "?t=" + TOKEN, R"({"url": "https://x"})", headers));
      EXPECT_EQ(answer.status, 403) << path << " " << headers;
    }
    EXPECT_EQ(server_.ask(get("/?t=" + TOKEN.substr(1), headers)).status, 403);
  }
  // A refused request must also leave no trace: nothing opened, no upload folder, no state file.
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(fs::exists(server_.settings().SESSIONS_DIR / "_uploads"));
  EXPECT_FALSE(fs::exists(server_.settings().STATE_FILE));
}

TEST_F(Security, SessionFileNamesNeverLeaveTheSessionFolder) {
  fs::create_symlink(secret_, folder_ / "planted.txt");
  const std::string base = "/files/" + sid_ + "/";
  // The third name climbs three levels from versions/v1, past versions and the session folder, to
  // secret.txt in sessions. The fourth decodes to an absolute path, its first slash coming from
  // %2F.
  const std::vector<std::string> escapes = {
      base + "..%2Fsecret.txt",
      base + "%2e%2e%2fsecret.txt",
      base + "versions/v1/..%2F..%2F..%2Fsecret.txt",
      base + "%2F" + secret_.string().substr(1),
      base + "planted.txt",
      base + "part_000.stl%00",
  };
  for (const std::string& url : escapes) {
    const Answer download = server_.ask(get(url));
    EXPECT_EQ(download.status, 404) << url;
    EXPECT_EQ(download.error(), "Not found") << url;
    const Answer reveal = server_.ask(post("/api/reveal", ordered_json{{"url", url}}.dump()));
    EXPECT_EQ(reveal.status, 400) << url;
    EXPECT_EQ(reveal.error(), "Unknown file") << url;
  }
  for (const std::string& outside : {secret_.string(), "file://" + secret_.string()}) {
    EXPECT_EQ(server_.ask(post("/api/reveal", ordered_json{{"url", outside}}.dump())).error(), "Unknown file");
  }
  EXPECT_TRUE(opened_.empty());
  // The same folder's own file still opens.
  EXPECT_EQ(server_.ask(post("/api/reveal", ordered_json{{"url", base + "part_000.stl"}}.dump())).status, 200);
  EXPECT_EQ(opened_, (std::vector<std::string>{fs::canonical(folder_ / "part_000.stl").string()}));
}

TEST_F(Security, DownloadNamesCannotBreakTheirHeader) {
  write_file(folder_ / "say \"hi\" \\ there.stl", "quoted");
  // The decoded name holds quotes and a backslash, which must come back with a backslash before
  // each, or the first quote would end the filename value early.
  const Answer quoted = server_.ask(get("/files/" + sid_ + "/say%20%22hi%22%20%5C%20there.stl"));
  EXPECT_EQ(quoted.status, 200);
  EXPECT_EQ(quoted.header("Content-Disposition"), R"(attachment; filename="say \"hi\" \\ there.stl")");
  EXPECT_EQ(quoted.body, "quoted");

  // This file does exist, so the 404 comes from its name: sent as it stands, the CR and LF would
  // end the header and begin a Set-Cookie line.
  write_file(folder_ / "a\r\nSet-Cookie: x=1.stl", "injected");
  const Answer broken = server_.ask(get("/files/" + sid_ + "/a%0D%0ASet-Cookie:%20x=1.stl"));
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.header("Set-Cookie"), "");
}

TEST_F(Security, BodiesAboveTheLimitsAreRefusedUnread) {
  struct Case {
    std::string path;
    std::string length;
    int status;
  };
  const std::uint64_t upload = server_.settings().UPLOAD_LIMIT;
  const std::uint64_t json = server_.settings().JSON_LIMIT;
  // With the defaults in Settings the first length is 1073741825, one over 1 << 30, and the state
  // body's 16777217. The second has 23 digits, too many for 64 bits, and must count as too large
  // instead of wrapping to a small number.
  const std::vector<Case> cases = {
      {"/api/upload?name=big.stl", std::to_string(upload + 1), 413},
      {"/api/upload?name=big.stl", "99999999999999999999999", 413},
      {"/api/state", std::to_string(json + 1), 413},
      {"/api/nothing", std::to_string(json + 1), 413},
  };
  for (const Case& c : cases) {
    // Only the headers are sent: an answer that waited for the body would never come.
    const Answer answer = server_.ask("POST " + c.path + " HTTP/1.0\r\n" + COOKIE +
                                      "Content-Length: " + c.length + "\r\n\r\n");
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.error().find("too large"), std::string::npos) << answer.body;
  }
  EXPECT_FALSE(fs::exists(server_.settings().SESSIONS_DIR / "_uploads"));
}

}  // namespace
}  // namespace wexbay::server
