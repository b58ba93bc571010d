// Where a program works: the user's state folder when a package installed
// it, its working directory otherwise.
#include "install/install.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "../shell/shell_client.h"
#include "corvex_build.h"
#include "support.h"

using namespace testsupport;

namespace {

// Sets or unsets variables for one scope.
class EnvScope {
 public:
  // Saves the present value before changing it. An unset variable is kept as nullopt, so the
  // destructor unsets it again and does not leave it set to an empty text. The value is copied
  // into a std::string because the pointer from getenv may be stale after the next setenv.
  void set(const char* k, const std::optional<std::string>& v) {
    const char* old = std::getenv(k);
    saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    if (v)
      ::setenv(k, v->c_str(), 1);
    else
      ::unsetenv(k);
  }
  ~EnvScope() {
    // Undone newest first, so a variable set twice in one scope ends at its value from before the
    // first call. If it starts unset and is set to "1" and then "2", the saved values are nullopt
    // and "1"; restoring "1" first and nullopt last leaves it unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class InstallDirTest : public Sandbox {};

}  // namespace

TEST(InstallTest, StateFolderFollowsTheBaseDirectoryRules) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"/data/state", "/home/ada", "/data/state/Corvex-Ostrel"},
      {std::nullopt, "/home/ada", "/home/ada/.local/state/Corvex-Ostrel"},
      // A relative value is invalid and ignored, as is an empty one.
      {"relative/state", "/home/ada", "/home/ada/.local/state/Corvex-Ostrel"},
      {"", "/home/ada", "/home/ada/.local/state/Corvex-Ostrel"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>"));
    // Made anew for each case, so both variables are back at their outer values before the next
    // case saves them.
    EnvScope env;
    env.set("XDG_STATE_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(install::stateDir("Corvex-Ostrel").string(), c.want);
  }
}

TEST_F(InstallDirTest, PackageNameIsTheMarkersFirstLine) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::string want;
  } cases[] = {
      {"no marker", std::nullopt, ""},
      {"name and line end", "corvex-global\n", "corvex-global"},
      {"surrounding blanks", "  corvex-cn \r\nmore\n", "corvex-cn"},
      {"empty", "", ""},
      {"blank line", "\n", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one sandbox folder, so an earlier marker has to go first; removing a file
    // that is not there is no error.
    fs::remove(dir / install::kMarker);
    // An empty string still writes a file, which keeps "empty" apart from "no marker"; both must
    // give an empty name.
    if (c.content) writeFile(dir / install::kMarker, *c.content);
    // Only the first line counts, trimmed at both ends with its carriage return: "  corvex-cn
    // \r\nmore\n" gives "corvex-cn".
    EXPECT_EQ(install::packageName(dir), c.want);
  }
}

// Copies of the built program, one with the package's marker beside it.
TEST_F(InstallDirTest, InstalledCopyWorksInTheUsersStateFolder) {
  const std::string exe = CORVEX_EXE_NAME;
  struct Case {
    const char* name;
    bool marker;
  } cases[] = {{"copy in a plain folder", false}, {"copy installed by a package", true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own root, so files left by the first run cannot satisfy or upset the
    // checks of the second.
    fs::path root = dir / (c.marker ? "installed" : "plain");
    fs::path progDir = root / "opt", cwd = root / "cwd", home = root / "home";
    fs::create_directories(progDir);
    fs::create_directories(cwd);
    fs::create_directories(home);
    fs::copy_file(fs::path(CORVEX_BINARY_DIR) / exe, progDir / exe);
    if (c.marker) writeFile(progDir / install::kMarker, "corvex-test\n");

    // Port 0 lets the system pick a free port. HOME lies under the root, so the state folder
    // expected below stays inside the sandbox.
    shelltest::Program prog((progDir / exe).string(), cwd.string(),
                            {{"CORVEX_SHELL", "http"},
                             {"CORVEX_HTTP_ADDR", "127.0.0.1:0"},
                             {"XDG_RUNTIME_DIR", root.string()},
                             {"XDG_STATE_HOME", "<unset>"},
                             {"CORVEX_ZT_HOME", (root / "zt").string()},
                             {"HOME", home.string()}});
    ASSERT_TRUE(prog.started());
    ASSERT_TRUE(prog.waitLine("listening on http://")) << prog.output();
    ::kill(prog.pid(), SIGTERM);
    // The files are checked only after the program has ended, so nothing is still being written to
    // them.
    EXPECT_EQ(prog.wait(), 0);

    const fs::path state = home / ".local" / "state" / exe;
    if (c.marker) {
      EXPECT_TRUE(fs::exists(state / "logs" / "app.log"));
      EXPECT_TRUE(fs::exists(state / "logs" / "gui.log"));
      // The mask drops the set-id and sticky bits and leaves the access bits: everything for the
      // owner, nothing for group and others.
      EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms(0700));
      EXPECT_TRUE(fs::is_empty(cwd)) << "wrote into the folder it was started from";
      // The package's copy of the watch library is used, none written.
      EXPECT_FALSE(fs::exists(state / "etc"));
      std::vector<std::string> inProgDir;
      for (auto& e : fs::directory_iterator(progDir)) inProgDir.push_back(e.path().filename().string());
      // A directory is listed in no fixed order. The comparison also needs the program's name to
      // sort before the marker's.
      std::sort(inProgDir.begin(), inProgDir.end());
      EXPECT_EQ(inProgDir, (std::vector<std::string>{exe, install::kMarker}));
    } else {
      EXPECT_TRUE(fs::exists(cwd / "logs" / "app.log"));
      EXPECT_TRUE(fs::exists(cwd / "etc" / "dll" / "libhxpwatchc.so"));
      // Without a marker the state folder must not even be created, although HOME is set just as
      // in the other case.
      EXPECT_FALSE(fs::exists(home / ".local" / "state"));
    }
  }
}
