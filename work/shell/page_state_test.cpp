/*
 * Checks the page state against real files: where it is stored, how damaged or foreign content
 * reads, what a save leaves on disk and how the state enters the page; a separate table covers
 * malformed UTF-8. The fixture gives each test an empty folder tree with settings that point into
 * it. Within a test the steps build on one another through those files and settings, so their
 * order matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/shell/page_state.hpp"
#include "work/shell/testing/http_testing.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing_http::read_file;
using testing_http::write_file;

class PageState : public testing::Test {
protected:
  // The process id keeps test processes running side by side apart. Tests in one process share the
  // name, so leftovers are cleared first. The "data" folder is not made here, which leaves its
  // creation to the first save.
  PageState() : root_(fs::temp_directory_path() / ("page-state-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "sessions");
    settings_.SESSIONS_DIR = root_ / "sessions";
    settings_.STATE_FILE = root_ / "data" / "wexbay-state.json";
    settings_.INDEX = root_ / "index.html";
  }
  ~PageState() override { fs::remove_all(root_); }

  std::string state_text() { return dumps(ui_state(settings_)); }
  // Writes the raw bytes past set_ui_state, so that content a save would never produce can be read
  // back.
  void store(const std::string& bytes) { write_file(settings_.STATE_FILE, bytes); }

  fs::path root_;
  Settings settings_;
};

TEST_F(PageState, ThePathIsTheSettingElseBesideTheSessions) {
  EXPECT_EQ(state_path(settings_), root_ / "data" / "wexbay-state.json");
  // An empty STATE_FILE selects the fallback beside the sessions.
  settings_.STATE_FILE.clear();
  EXPECT_EQ(state_path(settings_), root_ / "sessions" / "wexbay-state.json");
}

TEST_F(PageState, ReturningWhenAnEarlierSessionFolderAndNoGuides) {
  EXPECT_EQ(state_text(), "{}");
  // Neither the staging folder nor plain files count.
  fs::create_directories(root_ / "sessions" / "_uploads");
  write_file(root_ / "sessions" / "notes.txt", "x");
  EXPECT_EQ(state_text(), "{}");
  fs::create_directories(root_ / "sessions" / "20240101-120000-part-ab12");
  EXPECT_EQ(state_text(), R"({"returning": true})");
  // Stored guides, null included, end it.
  store(R"({"guides": null})");
  EXPECT_EQ(state_text(), R"({"guides": null})");
  // No sessions folder at all: no returning user.
  settings_.SESSIONS_DIR = root_ / "missing";
  store("{}");
  EXPECT_EQ(state_text(), "{}");
}

TEST_F(PageState, DamagedFilesReadAsEmptyAndOnlyTheThreeKeysAreKept) {
  // Valid JSON that is not an object, text that is not JSON, and an object whose string holds
  // bytes that are not UTF-8.
  const std::vector<std::string> damaged = {"[1, 2]", "42", "not json", "{\"guides\": \"\xff\xfe\"}", "\"text\""};
  for (const std::string& bytes : damaged) {
    store(bytes);
    EXPECT_EQ(state_text(), "{}") << bytes;
  }
  fs::remove(settings_.STATE_FILE);
  fs::create_directories(settings_.STATE_FILE);  // a folder where the file should be
  EXPECT_EQ(state_text(), "{}");
  fs::remove(settings_.STATE_FILE);

  store(R"({"theme": 1, "settings": {"a": 1}, "returning": false, "guides": [1]})");
  // The file order is kept, with "settings" before "guides". The stored "returning" is dropped
  // like "theme", and none is computed because guides are present.
  EXPECT_EQ(state_text(), R"({"settings": {"a": 1}, "guides": [1]})");
  set_ui_state(settings_, "preferences", ordered_json{{"x", 2}});
  // The save rewrites the file from the filtered entries, so the foreign keys are now gone from
  // disk too.
  EXPECT_EQ(read_file(settings_.STATE_FILE), R"({"settings": {"a": 1}, "guides": [1], "preferences": {"x": 2}})");
}

TEST_F(PageState, SavingKeepsPlacesAddsLastAndRefusesOtherKeys) {
  // The folder of the state file does not exist yet.
  set_ui_state(settings_, "guides", ordered_json{{"seen", true}});
  set_ui_state(settings_, "preferences", 3);
  EXPECT_EQ(set_ui_state(settings_, "settings", ordered_json{{"slope", 45}}), (ordered_json{{"ok", true}}));
  set_ui_state(settings_, "guides", nullptr);
  // Setting guides to null replaced the value in its first place; "settings" comes last because it
  // was stored last.
  const std::string expected = R"({"guides": null, "preferences": 3, "settings": {"slope": 45}})";
  EXPECT_EQ(read_file(settings_.STATE_FILE), expected);
  EXPECT_FALSE(fs::exists(settings_.STATE_FILE.string() + ".tmp"));

  // "returning" is computed and cannot be stored, "Guides" differs in case, and the last entry is
  // no key at all.
  for (const std::optional<std::string>& key : {std::optional<std::string>("returning"),
                                                std::optional<std::string>("Guides"), std::optional<std::string>()}) {
    try {
      set_ui_state(settings_, key, 1);
      ADD_FAILURE() << key.value_or("none");
    } catch (const UserError& error) {
      EXPECT_STREQ(error.what(), "Unknown setting");
    }
  }
  EXPECT_EQ(read_file(settings_.STATE_FILE), expected);
}

TEST_F(PageState, TheStateIsWrittenIntoTheFirstPlaceholderOnly) {
  set_ui_state(settings_, "settings", ordered_json{{"note", "</script><b>caf\xc3\xa9 \xf0\x9f\x98\x80"}});
  // Stored and served with ASCII escapes, the pair for a character beyond 16 bits.
  const std::string stored = R"({"settings": {"note": "</script><b>caf\u00e9 \ud83d\ude00"}})";
  EXPECT_EQ(read_file(settings_.STATE_FILE), stored);
  write_file(settings_.INDEX, "<p>\xc3\xa9</p><script>a = /*WEXBAY_STATE*/null; b = /*WEXBAY_STATE*/null;</script>\r\n");
  // Only "<" directly followed by "/" gains a backslash, so "<b>" stays as it is. The page's own
  // two-byte character and its line ending come through byte for byte.
  EXPECT_EQ(index_page(settings_),
            "<p>\xc3\xa9</p><script>a = {\"settings\": {\"note\": \"<\\/script><b>caf\\u00e9 \\ud83d\\ude00\"}}; "
            "b = /*WEXBAY_STATE*/null;</script>\r\n");

  const std::string plain = "<html>\r\n<body>no placeholder</body>\n";
  write_file(settings_.INDEX, plain);
  // An entry is stored at this point, yet without a placeholder none of it reaches the page.
  EXPECT_EQ(index_page(settings_), plain);

  write_file(settings_.INDEX, "<p>\xff</p>");
  EXPECT_THROW(index_page(settings_), Error);
  fs::remove(settings_.INDEX);
  EXPECT_THROW(index_page(settings_), Error);
}

TEST(Utf8, WellFormedOnly) {
  EXPECT_TRUE(valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // In order: "/" overlong in two and in three bytes, the surrogate 0xD800, 0x110000 just past the
  // last code point, a sequence cut short, a lone continuation byte, and a byte that cannot start
  // a character.
  for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80", "\xfe"}) {
    EXPECT_FALSE(valid_utf8(bad)) << std::strlen(bad);
  }
}

}  // namespace
}  // namespace wexbay::server
