#pragma once
// Shared test fixtures: a private working directory per test, polling waits
// and a recording shell context.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/context.h"
#include "host/http.h"

namespace testsupport {

namespace fs = std::filesystem;

// The state letter and parent of a process from /proc/<pid>/stat, or false
// when it is gone (it may be collected while being read).
struct ProcState {
  char state = 0;
  int parent = 0;
};
bool procState(int pid, ProcState& out);

// Polls cond every 10 ms until it holds or timeout passes.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A fresh temporary folder that becomes the working directory for the test
// and is removed afterwards (the previous working directory is restored).
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path dir;

 private:
  fs::path prev_;
};

// A Sandbox whose default logger writes the program's app.log into it.
class LoggedSandbox : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What has been logged so far.
  std::string log() const;
};

// Keeps what a handler answered.
struct RecordingWriter : host::ResponseWriter {
  int status = 0;
  host::Headers headers;
  std::string body;
  bool finished = false;
  void writeHead(int s, const host::Headers& h) override {
    status = s;
    headers = h;
  }
  bool writeBody(const char* d, std::size_t n) override {
    body.append(d, n);
    return true;
  }
  void finish() override { finished = true; }
  // The first header of that name as written, or "".
  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
};

// Makes a temporary folder (removed by the caller or left for inspection).
fs::path makeTempDir(const std::string& prefix = "corvex-test-");

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& content);

// The MD5 digest of s in hex: lower case as FTP records carry it, upper case
// as the program reports a release's digest.
enum class HexCase { Lower, Upper };
std::string md5Hex(const std::string& s, HexCase c = HexCase::Lower);

// Shell context that records emitted events, lets the test emit UI events,
// and answers dialogs from a queue ("" = cancelled when the queue is empty).
class FakeContext : public host::Context {
 public:
  struct Event {
    std::string name;
    host::Json values;
  };

  void emit(const std::string& name, host::Json values) override;
  std::function<void()> on(const std::string& name, host::Listener listener) override;
  void off(const std::string& name) override;
  std::string openFileDialog(const std::string& title, const std::vector<host::FileFilter>& filters) override;
  std::string chooseFolderDialog(const std::string& title) override;
  void quit() override;

  // Test side.
  void uiEmit(const std::string& name, host::Json values = host::Json::array());
  void queueDialogAnswer(std::string answer);
  std::vector<Event> events() const;
  std::vector<Event> events(const std::string& name) const;
  bool waitEvent(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t listenerCount(const std::string& name) const;
  int quitCalls() const;
  std::vector<std::string> dialogTitles() const;
  std::vector<std::vector<host::FileFilter>> dialogFilters() const;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::map<std::string, std::map<int, host::Listener>> listeners_;
  int nextId_ = 1;
  std::deque<std::string> answers_;
  std::vector<std::string> titles_;
  std::vector<std::vector<host::FileFilter>> filters_;
  int quits_ = 0;
};

}  // namespace testsupport
