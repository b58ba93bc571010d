#include "shell/bridge.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "base/process.h"

namespace shell {

// 5 becomes [5], while [1, 2] is taken as two values, so a payload that is itself an array must be
// wrapped once more to arrive as one.
Json eventValues(const Json& data) {
  if (data.is_null()) return Json::array();
  if (data.is_array()) return data;
  return Json::array({data});
}

// Differences are collected over the full length, so the time taken does not show where the first
// mismatch is. An empty b matches nothing, not even an empty a.
bool sameSecret(std::string_view a, std::string_view b) {
  if (b.empty() || a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string openURL(const std::string& url) {
  if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:"))) return "NG_URL";
  base::Command cmd;
  cmd.argv = {"xdg-open", url};
  cmd.searchPath = true;
  cmd.group = base::Group::Session;
  // A session of its own: the browser it hands the address to may outlive
  // the program.
  int startErrno = 0;
  auto pid = base::spawnDetached(cmd, &startErrno);
  if (!pid.ok()) return startErrno ? std::strerror(startErrno) : pid.err;
  return "";
}

Bridge::Bridge(app::App* app, xlog::FileLogger* logger, Host& host) : app_(app), logger_(logger), host_(host) {}

Reply Bridge::call(std::string_view method, std::string_view argsText) {
  Json args = Json::parse(argsText, nullptr, false);
  // An unknown method answers 404 even when its arguments are broken as well.
  if (args.is_discarded()) {
    if (!app::findBinding(method)) return {404, {{"error", "unknown method"}}};
    return {400, {{"error", "arguments are not JSON"}}};
  }
  return call(method, args);
}

Reply Bridge::call(std::string_view method, const Json& args) {
  const app::Binding* b = app::findBinding(method);
  if (!b) return {404, {{"error", "unknown method"}}};
  if (!app::argsMatch(*b, args)) return {400, {{"error", "arguments do not match"}}};
  try {
    return {200, b->call(*app_, args)};
  } catch (const std::exception& e) {
    // Bound methods fold their errors into the answer; reaching here is a
    // defect of the method, which must not take the bridge down.
    if (logger_)
      logger_->logger().log(xlog::Level::Error, "bridge call failed",
                            {{"name", std::string(method)}, {"err", e.what()}});
    return {500, {{"error", e.what()}}};
  }
}

Reply Bridge::runtime(std::string_view op, const Json& args) {
  auto text = [&](std::size_t i) -> std::optional<std::string> {
    if (!args.is_array() || args.size() <= i || !args[i].is_string()) return std::nullopt;
    return args[i].get<std::string>();
  };
  if (op.starts_with("Log")) {
    auto m = text(0);
    if (!m) return {400, {{"error", "a log call takes one text"}}};
    if (!logger_) return {200, nullptr};
    // The shell logs at debug level: everything passes but trace lines.
    if (op == "LogPrint")
      logger_->Print(*m);
    else if (op == "LogTrace") {
    } else if (op == "LogDebug")
      logger_->Debug(*m);
    else if (op == "LogInfo")
      logger_->Info(*m);
    else if (op == "LogWarning")
      logger_->Warning(*m);
    else if (op == "LogError")
      logger_->Error(*m);
    else
      return {404, {{"error", "unknown operation"}}};
    return {200, nullptr};
  }
  if (op == "BrowserOpenURL") {
    auto u = text(0);
    if (!u) return {400, {{"error", "an address is needed"}}};
    auto err = openURL(*u);
    if (!err.empty() && logger_) logger_->logger().log(xlog::Level::Error, "open url error", {{"err", err}});
    return {200, nullptr};
  }
  if (op == "Quit") {
    quit();
    return {200, nullptr};
  }
  auto r = host_.windowOp(std::string(op), args.is_array() ? args : Json::array());
  if (!r) return {404, {{"error", "operation not offered by this shell"}}};
  return {200, *r};
}

void Bridge::uiEvent(const std::string& name, const Json& values) {
  // Listeners are copied and then run with mu_ released, so one may itself call on() or off(). One
  // removed in the meantime can still run this once.
  std::vector<Listener> ls;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    if (it != listeners_.end())
      for (auto& [id, l] : it->second) ls.push_back(l);
  }
  Json v = eventValues(values);
  for (auto& l : ls) l(v);
}

void Bridge::emit(const std::string& name, Json values) {
  // The shared lock is held across deliver(): emitters run side by side, while detach() waits for
  // those under way. deliver() must therefore not call detach() itself.
  std::shared_lock lock(hostMu_);
  if (detached_) return;
  host_.deliver(name, eventValues(values));
}

void Bridge::detach() {
  std::unique_lock lock(hostMu_);
  detached_ = true;
}

void leakBridge(std::unique_ptr<Bridge> b) {
  if (!b) return;
  b->detach();
  // Kept, and still known, for the rest of the process.
  static auto* detached = new std::vector<std::unique_ptr<Bridge>>;
  static std::mutex mu;
  std::lock_guard lock(mu);
  detached->push_back(std::move(b));
}

std::function<void()> Bridge::on(const std::string& name, Listener listener) {
  std::lock_guard lock(mu_);
  int id = nextId_++;
  listeners_[name][id] = std::move(listener);
  // Ids are not reused, so calling this twice, or after off(), cannot remove a later listener. It
  // captures this, so the bridge must still exist when it runs.
  return [this, name, id] {
    std::lock_guard l(mu_);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
  };
}

void Bridge::off(const std::string& name) {
  std::lock_guard lock(mu_);
  listeners_.erase(name);
}

std::string Bridge::openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) {
  if (detached_) return "";
  return host_.openFile(title, filters);
}

std::string Bridge::chooseFolderDialog(const std::string& title) {
  if (detached_) return "";
  return host_.chooseFolder(title);
}

void Bridge::quit() {
  if (detached_) return;
  host_.close();
}

}  // namespace shell
