// The window's open-file dialog: its patterns match regardless of letter
// case, held against GTK's own matcher and shown in a real file chooser on
// a virtual display.
#include "shell/window/file_filter.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "support.h"

extern char** environ;

namespace {

using testsupport::writeFile;
namespace fs = std::filesystem;

bool gtkMatches(const host::FileFilter& f, const std::string& name) {
  GtkFileFilter* ff = shell::newGtkFilter(f);
  g_object_ref_sink(ff);
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name.c_str();
  bool r = gtk_file_filter_filter(ff, &info);
  g_object_unref(ff);
  return r;
}

TEST(FileFilter, PatternsMatchRegardlessOfCaseAndKeepTheirMeaning) {
  struct Case {
    std::string pattern, name;
    bool shown;
  } cases[] = {
      {"*.propkg", "PROJECT.PROPKG", true},
      {"*.propkg", "project.propkg", true},
      {"*.PROPKG", "Project.ProPkg", true},
      {"*.propkg", "project.propkg.bak", false},
      {"*.xls;*.xlsx", "DTUS.XLSX", true},
      {"*.xls;*.xlsx", "dtus.Xls", true},
      {"*.xls;*.xlsx", "dtus.csv", false},
      {"*.exe", "HxpDownloader.EXE", true},
      {"file?.bin", "FILE1.BIN", true},
      {"file?.bin", "file12.bin", false},
      {"[a-c]*.txt", "B.TXT", true},
      {"[a-c]*.txt", "d.txt", false},
      {"[!a]*", "A1", false},
      {"[!a]*", "b1", true},
      {"[]x]y", "]Y", true},
      {"\\*.exe", "*.EXE", true},
      {"\\*.exe", "a.exe", false},
      {"x[", "X[", true},  // an unclosed '[' stands for itself
      {"*.1-2", "A.1-2", true},
      {"", "anything.at.all", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(gtkMatches({"f", c.pattern, {}}, c.name), c.shown)
        << c.pattern << " (" << shell::caseFoldPattern(c.pattern) << ") " << c.name;
}

// A virtual X display for the dialog, unless the test already has one.
class Display {
 public:
  Display() {
    if (std::getenv("DISPLAY")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // Not the test's own output: a test that dies would leave the server
    // holding it, and its runner waiting for it to close.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string x = "/usr/bin/Xvfb", a1 = "-displayfd", a2 = "3", a3 = "-nolisten", a4 = "tcp";
    char* argv[] = {x.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    if (::posix_spawn(&pid_, x.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The number comes with its line end, possibly in two writes; the pipe
    // stays open until both are in (a closed pipe ends the server).
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~Display() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
      ::unsetenv("DISPLAY");
    }
  }

 private:
  pid_t pid_ = -1;
};

// The model column that holds each row's file, or -1.
int fileColumn(GtkTreeModel* m) {
  for (int c = 0; m && c < gtk_tree_model_get_n_columns(m); ++c)
    if (gtk_tree_model_get_column_type(m, c) == G_TYPE_FILE) return c;
  return -1;
}

// The file list of a file chooser: the tree view whose rows are files.
GtkTreeView* fileList(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w) && fileColumn(gtk_tree_view_get_model(GTK_TREE_VIEW(w))) >= 0) return GTK_TREE_VIEW(w);
  GtkTreeView* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    struct Walk {
      GtkTreeView** out;
    } walk{&found};
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) {
          auto* wk = static_cast<Walk*>(data);
          if (!*wk->out) *wk->out = fileList(child);
        },
        &walk);
  }
  return found;
}

std::set<std::string> shownNames(GtkTreeView* view) {
  std::set<std::string> out;
  GtkTreeModel* m = gtk_tree_view_get_model(view);
  const int col = fileColumn(m);
  GtkTreeIter it;
  for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    GFile* f = nullptr;
    gtk_tree_model_get(m, &it, col, &f, -1);
    if (!f) continue;
    char* base = g_file_get_basename(f);
    out.insert(base);
    g_free(base);
    g_object_unref(f);
  }
  return out;
}

class FileDialogTest : public testsupport::Sandbox {};

// The dialog the window opens (GtkFileChooserNative falls back to this one
// on a desktop without a portal) lists the upper-case project file under
// the lower-case pattern, and the PLC software chooser's first entry lists
// native programs beside Windows ones.
TEST_F(FileDialogTest, TheChooserShowsFilesWhateverTheirCase) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0 && !std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  Display display;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  const fs::path folder = dir / "files";
  writeFile(folder / "PROJECT.PROPKG", "pkg");
  writeFile(folder / "recipe.propkg", "pkg");
  writeFile(folder / "notes.txt", "text");
  writeFile(folder / "PLCTOOL.EXE", std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(120, '\0'));
  fs::copy_file("/bin/true", folder / "plcprog");

  GtkWidget* dlg = gtk_file_chooser_dialog_new("Choose", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  const host::FileFilter project{"Project (*.propkg)", "*.propkg", {}};
  const host::FileFilter programs{"Programs",
                                  "*.exe",
                                  {"application/x-executable", "application/x-pie-executable",
                                   "application/x-sharedlib", "application/x-shellscript"}};
  GtkFileFilter* projectFilter = shell::newGtkFilter(project);
  GtkFileFilter* programsFilter = shell::newGtkFilter(programs);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), projectFilter);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), programsFilter);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), folder.c_str());
  gtk_widget_show_all(dlg);

  auto shownWith = [&](GtkFileFilter* filter, const std::set<std::string>& want) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dlg), filter);
    std::set<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (GtkTreeView* view = fileList(dlg)) seen = shownNames(view);
      if (seen == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return seen;
  };
  EXPECT_EQ(shownWith(projectFilter, {"PROJECT.PROPKG", "recipe.propkg"}),
            (std::set<std::string>{"PROJECT.PROPKG", "recipe.propkg"}));
  EXPECT_EQ(shownWith(programsFilter, {"PLCTOOL.EXE", "plcprog"}), (std::set<std::string>{"PLCTOOL.EXE", "plcprog"}));
  gtk_widget_destroy(dlg);
}

}  // namespace
