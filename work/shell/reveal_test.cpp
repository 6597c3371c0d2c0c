/*
 * Calls reveal directly, with no server in between, against a session folder built on disk and an
 * opener that writes down what it is given. The fixture lays out files inside the session and one
 * beside it, and refusal turns a thrown UserError into text to compare. The tests look at the
 * answer and at the recorder, because a refusal must also leave nothing opened.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "work/shell/reveal.hpp"
#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using testing_http::fake_session;
using testing_http::write_file;

// The callbacks hold this, so the recorder has to outlive the openers it hands out and must stay
// in place meanwhile.
struct OpenerRecorder {
  std::vector<std::string> files;
  std::vector<std::string> urls;
  platform::Opener opener() {
    return platform::Opener{[this](const fs::path& path) { files.push_back(path.string()); },
                            [this](const std::string& url) { urls.push_back(url); }};
  }
};

class Reveal : public testing::Test {
protected:
  // The process id keeps test programs running side by side apart; clearing first drops what an
  // earlier run with the same id left behind.
  Reveal() : root_(fs::temp_directory_path() / ("reveal-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    folder_ = root_ / "sessions" / "20240101-000000-part-ab12";
    sid_ = fake_session(folder_);
    write_file(folder_ / "part_000.stl", "part");
    write_file(folder_ / "my part.steps.json", "{}");
    write_file(folder_ / "versions" / "v003" / "joined_converted.json", "{}");
    write_file(root_ / "sessions" / "secret.txt", "outside");
  }
  ~Reveal() override { fs::remove_all(root_); }

  // The text of the refusal, or "" when it opened something.
  std::string refusal(const std::optional<std::string>& url) {
    try {
      reveal(url, recorder_.opener());
      return "";
    } catch (const UserError& error) {
      return error.what();
    }
  }

  fs::path root_;
  fs::path folder_;
  std::string sid_;
  OpenerRecorder recorder_;
};

TEST_F(Reveal, LinksGoToTheBrowserUnchanged) {
  EXPECT_EQ(refusal(std::nullopt), "Nothing to open");
  EXPECT_EQ(refusal(""), "Nothing to open");
  const std::string link = "http://example.com/a b?x=1#y";
  EXPECT_EQ(reveal(link, recorder_.opener()), (nlohmann::ordered_json{{"opened", link}}));
  reveal("https://example.com", recorder_.opener());
  EXPECT_EQ(recorder_.urls, (std::vector<std::string>{link, "https://example.com"}));
  // The scheme match is exact, so capitals send the text on to the file branch, which refuses it.
  EXPECT_EQ(refusal("HTTP://x"), "Unknown file");
  EXPECT_EQ(refusal("ftp://x/y"), "Unknown file");
  EXPECT_TRUE(recorder_.files.empty());
}

TEST_F(Reveal, SessionFilesOpenWithTheDesktopsApplication) {
  const std::string base = "/files/" + sid_ + "/";
  struct Case {
    std::string url;
    fs::path file;
  };
  // The fourth link has one slash after "http:", so it misses the browser prefix and is read as a
  // session file link. In the fifth, %20 stands for the blank in the file's name.
  const std::vector<Case> cases = {
      {base + "part_000.stl", folder_ / "part_000.stl"},
      {base + "part_000.stl?download=1", folder_ / "part_000.stl"},
      {base + "part_000.stl#top", folder_ / "part_000.stl"},
      {"http:" + base + "part_000.stl", folder_ / "part_000.stl"},
      {base + "my%20part.steps.json", folder_ / "my part.steps.json"},
      {base + "versions/v003/joined_converted.json", folder_ / "versions" / "v003" / "joined_converted.json"},
  };
  for (const Case& c : cases) {
    recorder_.files.clear();
    const nlohmann::ordered_json answer = reveal(c.url, recorder_.opener());
    // The answer carries the path built from the session folder, while the opener gets the
    // canonical one; they differ if the temporary folder is reached through a link.
    EXPECT_EQ(answer, (nlohmann::ordered_json{{"opened", c.file.string()}})) << c.url;
    EXPECT_EQ(recorder_.files, (std::vector<std::string>{fs::canonical(c.file).string()})) << c.url;
  }
}

TEST_F(Reveal, EveryRefusalIsTheOneUnknownFile) {
  std::string upper = sid_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::create_symlink(root_ / "sessions" / "secret.txt", folder_ / "planted.txt");
  const std::string base = "/files/" + sid_ + "/";
  // Decoded, %2F followed by the secret's path without its first slash is an absolute path again,
  // and joining that to a folder would replace the folder. The planted link lies inside the
  // session but leads out of it.
  const std::vector<std::string> refused = {
      "/files/" + upper + "/part_000.stl",
      base + "other/part_000.stl",
      base + "versions/v/joined_converted.json",
      base,
      base + "missing.stl",
      base + "versions",
      base + "..%2Fsecret.txt",
      base + "%2e%2e%2fsecret.txt",
      base + "%2F" + (root_ / "sessions" / "secret.txt").string().substr(1),
      base + "planted.txt",
      base + "part_000.stl%00.txt",
      "/files/aaaaaaaaaaaa/part_000.stl",
      (root_ / "sessions" / "secret.txt").string(),
      "file://" + (root_ / "sessions" / "secret.txt").string(),
  };
  for (const std::string& url : refused) EXPECT_EQ(refusal(url), "Unknown file") << url;
  EXPECT_TRUE(recorder_.files.empty());
  EXPECT_TRUE(recorder_.urls.empty());
}

}  // namespace
}  // namespace wexbay::server
