/*
 * Checks the start-up steps without opening a real window: choosing the mode and model, drawing
 * the token, finding the page folder, filling the settings, writing the log and converting dialog
 * results. Tests that need files work in a Scratch folder, which is also the working folder, so
 * relative names on a command line resolve there. The dialog test uses a FakeWindow that records
 * the request and returns a prepared result.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/server_state.hpp"
#include "work/shell/dialogs.hpp"
#include "work/shell/log_setup.hpp"
#include "work/shell/startup.hpp"

namespace wexbay::shell {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards; the working folder is
// moved into it for the scope.
class Scratch {
public:
  Scratch() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable array and not a
    // literal.
    char name[] = "/tmp/wexbay-startup-XXXXXX";
    root_ = fs::path(::mkdtemp(name));
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  // Leaves the folder before deleting it, so the process is not left in a working folder that no
  // longer exists.
  ~Scratch() {
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  const fs::path& root() const { return root_; }
  // Creates the parent folders too, so a name such as bin/ui/index.html makes its own tree, and
  // returns the full path.
  fs::path file(const std::string& name, const std::string& text = "x") const {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }

private:
  fs::path root_;
  fs::path previous_;
};

TEST(ChooseMode, WorkerOnlyWithAJobAfterConvert) {
  struct Case {
    std::vector<std::string> command_line;
    bool worker;
    std::string job;
    std::vector<std::string> items;
  };
  // Worker mode depends on position: the third case is the program, --convert and a job, so the
  // two later items are dropped; in the fourth, --convert stands one place too late and the items
  // all go to the window.
  const std::vector<Case> cases = {
      {{"wexbay"}, false, "", {}},
      {{"wexbay", "--convert"}, false, "", {"--convert"}},
      {{"wexbay", "--convert", "job.json", "more", "--convert"}, true, "job.json", {}},
      {{"wexbay", "model.stl", "--convert", "job.json"}, false, "", {"model.stl", "--convert", "job.json"}},
      {{"wexbay", "-convert", "job.json"}, false, "", {"-convert", "job.json"}},
  };
  for (const Case& c : cases) {
    const ModeChoice choice = choose_mode(c.command_line);
    EXPECT_EQ(choice.worker, c.worker) << c.command_line.size();
    EXPECT_EQ(choice.job, c.job);
    EXPECT_EQ(choice.items, c.items);
  }
}

TEST(ChooseModel, FirstExistingModelFileNotBeginningWithADash) {
  Scratch scratch;
  scratch.file("notes.txt");
  const fs::path model = scratch.file("Model.STL");
  const fs::path second = scratch.file("second.3mf");
  // This file exists, so in its case the leading dash alone makes it be passed over.
  scratch.file("-dash.stl");
  fs::create_directories(scratch.root() / "folder.3mf");
  fs::create_symlink(model, scratch.root() / "link.stl");
  const fs::path real = fs::canonical(model);

  struct Case {
    std::vector<std::string> items;
    std::optional<fs::path> open;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--convert"}, std::nullopt},
      {{"-dash.stl", "Model.STL"}, real},
      {{"notes.txt", "Model.STL"}, real},
      {{"folder.3mf"}, std::nullopt},
      {{"missing.3mf"}, std::nullopt},
      {{"Model.STL", "second.3mf"}, real},
      {{"second.3mf", "Model.STL"}, fs::canonical(second)},
      {{"./sub/../Model.STL"}, real},
      {{"link.stl"}, real},
      {{model.string()}, real},
  };
  // "./sub/../Model.STL" is walked step by step by the system, so sub must exist for the path to
  // lead anywhere.
  fs::create_directories(scratch.root() / "sub");
  for (const Case& c : cases) {
    const auto chosen = choose_model(c.items);
    EXPECT_EQ(chosen, c.open) << (c.items.empty() ? "(none)" : c.items.front());
    if (chosen) {
      EXPECT_TRUE(chosen->is_absolute());
    }
  }
}

TEST(Token, ThirtyTwoUrlSafeCharactersNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = draw_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
  }
  // With 192 random bits in a token, a chance repeat among twenty is practically impossible, so a
  // repeat means the bytes are not being drawn afresh.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(page_address(51234, "abc"), "http://127.0.0.1:51234/?t=abc");
}

TEST(Resources, ProgramFolderFirstThenItsParent) {
  Scratch scratch;
  const fs::path program = scratch.root() / "app" / "bin";
  fs::create_directories(program);
  // The inner catch checks the message and then throws again, so that EXPECT_THROW can still check
  // the type.
  EXPECT_THROW(
      {
        try {
          resources(program);
        } catch (const MissingPathError& error) {
          EXPECT_STREQ(error.what(), "ui/index.html not found");
          throw;
        }
      },
      MissingPathError);
  // A "ui" without the page does not count.
  fs::create_directories(program / "ui");
  scratch.file("app/ui/index.html");
  EXPECT_EQ(resources(program), scratch.root() / "app" / "ui");
  fs::create_directories(program / "ui" / "index.html");  // an entry of any kind
  EXPECT_EQ(resources(program), program / "ui");
}

TEST(StartupSettings, FilledFromTheDataFolderTheProgramAndTheCommandLine) {
  Scratch scratch;
  const fs::path program = scratch.root() / "bin" / "wexbay";
  scratch.file("bin/wexbay");
  scratch.file("bin/ui/index.html");
  const fs::path model = scratch.file("part.3mf");
  const fs::path data = scratch.root() / "data" / "Tolvane" / "Wexbay";

  // "-v" begins with a dash and is skipped; part.3mf is relative and is found because Scratch
  // changed the working folder. None of the data path exists yet, so startup_settings has to
  // create its levels.
  const server::Settings settings = startup_settings({"-v", "part.3mf"}, program, data);
  EXPECT_EQ(settings.INDEX, scratch.root() / "bin" / "ui" / "index.html");
  EXPECT_EQ(settings.VENDOR, scratch.root() / "bin" / "ui" / "vendor");
  EXPECT_EQ(settings.SESSIONS_DIR, data / "sessions");
  EXPECT_TRUE(fs::is_directory(data / "sessions"));
  EXPECT_EQ(settings.STATE_FILE, data / "wexbay-state.json");
  EXPECT_EQ(settings.WORKER, (std::vector<std::string>{program.string(), "--convert"}));
  EXPECT_EQ(settings.TOKEN.size(), 32u);
  EXPECT_EQ(dumps(settings.APP), R"({"name": "Tolvane Wexbay", "desktop": true, "version": "1.0.11", "open": ")" +
                                     fs::canonical(model).string() + "\"}");
  // Another call on the same folders succeeds, since creating an existing folder is no error, and
  // draws a new token.
  EXPECT_NE(startup_settings({}, program, data).TOKEN, settings.TOKEN);

  publish_settings(settings);
  EXPECT_EQ(server::SESSIONS_DIR, settings.SESSIONS_DIR);
  EXPECT_EQ(server::WORKER, settings.WORKER);
  EXPECT_EQ(dumps(startup_settings({}, program, data).APP["open"]), "null");
}

TEST(Log, EveryStartAppendsItsBanner) {
  Scratch scratch;
  const fs::path folder = scratch.root() / "deep" / "Wexbay";
  // The second start opens the same log; truncating it would leave one banner, not two.
  for (int start = 0; start < 2; ++start) {
    std::FILE* log = open_log(folder);
    std::fputs("a line of this start\n", log);
    std::fclose(log);
  }
  std::ifstream in(folder / "wexbay.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t banners = 0;
  for (std::size_t at = text.find("\n--- "); at != std::string::npos; at = text.find("\n--- ", at + 1)) ++banners;
  EXPECT_EQ(banners, 2u) << text;
  // rfind with position 0 matches just at the start, so this asks that the file begin with a
  // banner.
  EXPECT_EQ(text.rfind("\n--- ", 0), 0u);
  // 2026-12-18 12:00:00 (local time); "\n--- " + 19 characters + " start\n".
  const std::string banner = start_banner(0);
  // 5 + 19 + 7 makes 31 characters. Length and ending are checked and the clock text is not, as it
  // depends on the local time zone.
  EXPECT_EQ(banner.size(), 5u + 19u + 7u) << banner;
  EXPECT_EQ(banner.substr(banner.size() - 7), " start\n");
}

TEST(Log, OutputGoesToTheLogUnlessItIsATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_TRUE(log_takes_output(pipe_fds[1]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(log_takes_output(pipe_fds[1]));  // closed: missing
  int controller = -1;
  int terminal = -1;
  // openpty gives a real terminal without needing the test to run in one.
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(log_takes_output(terminal));
  ::close(controller);
  ::close(terminal);
}

// A window whose dialogs give back what the test asks for.
class FakeWindow : public platform::Window {
public:
  // Set by the test before a call; the three fields below are filled by the call for checking
  // afterwards.
  platform::DialogResult result;
  platform::FileDialog kind{};
  std::vector<std::string> file_types;
  std::string save_filename;

  platform::DialogResult create_file_dialog(platform::FileDialog k, const std::vector<std::string>& types,
                                            const std::string& name) override {
    kind = k;
    file_types = types;
    save_filename = name;
    return result;
  }
  void start() override {}
};

TEST(Dialogs, FiltersByExactKindAndResultsTakenWholeOrFirst) {
  FakeWindow window;
  Api api;
  api._window = &window;

  window.result = std::vector<std::string>{"/m/a.stl", "/m/b.stl"};
  EXPECT_EQ(api.open_file(), "/m/a.stl");
  EXPECT_EQ(window.kind, platform::FileDialog::OPEN);
  EXPECT_EQ(window.file_types, (std::vector<std::string>{"3D models (*.stl;*.3mf)", "All files (*.*)"}));

  struct Case {
    std::optional<std::string> kind;
    std::string filter;
  };
  // Kinds match in exact case, so "3MF" gets the same catch-all filter as "obj" or no kind.
  for (const Case& c : std::vector<Case>{{"stl", "STL model (*.stl)"},
                                         {"3mf", "3MF model (*.3mf)"},
                                         {"3MF", "All files (*.*)"},
                                         {std::nullopt, "All files (*.*)"},
                                         {"obj", "All files (*.*)"}}) {
    window.result = std::string("/m/out.3mf");
    EXPECT_EQ(api.save_file("plate.3mf", c.kind), "/m/out.3mf");  // a single text whole
    EXPECT_EQ(window.kind, platform::FileDialog::SAVE);
    EXPECT_EQ(window.file_types, std::vector<std::string>{c.filter}) << c.kind.value_or("null");
    EXPECT_EQ(window.save_filename, "plate.3mf");
  }

  // No value, an empty list and an empty text all stand for a cancelled dialog, and both calls
  // must turn them into nullopt.
  for (const platform::DialogResult& cancelled :
       {platform::DialogResult{}, platform::DialogResult{std::vector<std::string>{}}, platform::DialogResult{std::string()}}) {
    window.result = cancelled;
    EXPECT_EQ(api.open_file(), std::nullopt);
    EXPECT_EQ(api.save_file("a.stl", "stl"), std::nullopt);
  }
  window.result = std::vector<std::string>{"/m/first.stl", "/m/second.stl"};
  EXPECT_EQ(api.save_file("a.stl", "stl"), "/m/first.stl");

  // With no window set, open_file must throw rather than return nothing, which would look like a
  // cancelled dialog.
  Api unattached;
  EXPECT_THROW(unattached.open_file(), Error);
}

}  // namespace
}  // namespace wexbay::shell
