#pragma once
// The bridge between the page and the back end, the same for every shell:
// bound-method calls checked against the method table, events both ways,
// the shell's runtime operations (window, clipboard, log, open address),
// and the Context the packages get.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"
#include "xlog/xlog.h"

namespace app {
class App;
}

namespace shell {

// The shell implements the host's contract; its code names the contract's
// types as its own.
using host::Context;
using host::FileFilter;
using host::Json;
using host::Listener;

// What only the concrete shell can do.
class Host {
 public:
  virtual ~Host() = default;
  // Carries an event to the page(s); called from any thread.
  virtual void deliver(const std::string& name, const Json& values) = 0;
  // Native dialogs; block the calling thread, "" when cancelled.
  virtual std::string openFile(const std::string& title, const std::vector<FileFilter>& filters) = 0;
  virtual std::string chooseFolder(const std::string& title) = 0;
  // Closes the way the user closes the window.
  virtual void close() = 0;
  // Window and clipboard operations; nothing when this shell has no such
  // operation (the bridge then answers "not offered").
  virtual std::optional<Json> windowOp(const std::string& op, const Json& args) = 0;
};

// Answer of a call: HTTP-like status (200, 400, 404, 500) and the JSON answer
// (on 200 the method's answer; otherwise {"error": text}).
struct Reply {
  int status = 200;
  Json body;
};

// Background work may hold the Context after the shell has closed, so a
// shell detaches its bridge and leaves it allocated (see leakBridge).
class Bridge : public Context {
 public:
  Bridge(app::App* app, xlog::FileLogger* logger, Host& host);

  // A bound-method call; args is the JSON text of the argument array.
  Reply call(std::string_view method, std::string_view argsText);
  Reply call(std::string_view method, const Json& args);
  // A runtime operation of the shell (names in README.md).
  Reply runtime(std::string_view op, const Json& args);
  // An event the page emitted: every listener of the name gets its values.
  void uiEvent(const std::string& name, const Json& values);

  // After this the bridge no longer reaches its shell: events are dropped,
  // dialogs are cancelled, quit does nothing. Waits for deliveries in flight.
  void detach();

  // Context
  void emit(const std::string& name, Json values) override;
  std::function<void()> on(const std::string& name, Listener listener) override;
  void off(const std::string& name) override;
  std::string openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::string chooseFolderDialog(const std::string& title) override;
  void quit() override;

 private:
  app::App* app_;
  xlog::FileLogger* logger_;
  Host& host_;
  std::atomic<bool> detached_{false};
  std::shared_mutex hostMu_;  // deliveries in flight against detach
  std::mutex mu_;
  std::map<std::string, std::map<int, Listener>> listeners_;
  int nextId_ = 1;
};

// Detaches the bridge and lets it outlive the shell on purpose: a task that
// still holds the context then finds a bridge that does nothing.
void leakBridge(std::unique_ptr<Bridge> b);

// Normalises event values: a missing value is no values, a single value
// becomes a list of one.
Json eventValues(const Json& data);

// Opens an http, https or mailto address with the desktop's handler
// (xdg-open); other schemes are refused so that a page cannot start local
// programs. Answers "" or the error.
std::string openURL(const std::string& url);

// Compares secrets in time independent of where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace shell
