/*
 * Gives the tests polling, process lookup, temporary folders, file helpers and an in-memory host
 * context. Sandbox moves the process into a fresh folder and back again, and LoggedSandbox adds a
 * default logger rooted there. In FakeContext the code under test emits events and opens dialogs,
 * while the test queues answers, fires listeners with uiEmit and reads back what was recorded. Its
 * state is guarded by mu_, so other threads may emit while a test polls.
 */
#include "support.h"

#include "xlog/xlog.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

// The condition is tried at least once, even with a zero timeout, and runs on the calling thread.
// A slow condition can overrun the deadline, which is checked only between tries.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Plain read(): the stream library throws on the ESRCH a process collected
// between open and read gives.
bool procState(int pid, ProcState& out) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (comm) state parent ...": comm may itself hold ")" and spaces.
  std::string stat(buf, static_cast<size_t>(n));
  auto end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size()) return false;
  // The last ")" ends comm, and two more characters skip it and the space: "42 (a) b) S 7" leaves
  // "S 7", so the state is S and the parent 7.
  std::istringstream rest(stat.substr(end + 2));
  return static_cast<bool>(rest >> out.state >> out.parent);
}

fs::path makeTempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL. The caller has
  // to remove the folder.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(buf.data());
}

void Sandbox::SetUp() {
  prev_ = fs::current_path();
  dir = makeTempDir();
  fs::current_path(dir);
}

void Sandbox::TearDown() {
  // Leaves the folder before deleting it, so the process isn't left in a directory that is gone.
  fs::current_path(prev_);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void LoggedSandbox::SetUp() {
  Sandbox::SetUp();
  // Needs dir, which Sandbox::SetUp has just set.
  xlog::SetDefault(std::make_shared<xlog::Logger>(dir.string(), "app"));
}

void LoggedSandbox::TearDown() {
  // The default logger is dropped before the folder it was given is removed.
  xlog::SetDefault(nullptr);
  Sandbox::TearDown();
}

std::string LoggedSandbox::log() const { return readFile(dir / "logs" / "app.log"); }

std::string md5Hex(const std::string& s, HexCase c) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_md5(), nullptr);
  const char* digits = c == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0x3f gives "3" and then "f".
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// A file that can't be opened reads as an empty string, so callers can poll a log before it
// exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Only records the event; listeners are run by uiEmit, which in turn records nothing.
void FakeContext::emit(const std::string& name, host::Json values) {
  std::lock_guard lock(mu_);
  events_.push_back({name, std::move(values)});
}

std::function<void()> FakeContext::on(const std::string& name, host::Listener listener) {
  std::lock_guard lock(mu_);
  int id = nextId_++;
  listeners_[name][id] = std::move(listener);
  // The returned function removes this one listener and does nothing if off has already dropped
  // the name. It holds this, so it must not be called after the context is gone.
  return [this, name, id] {
    std::lock_guard l(mu_);
    auto it = listeners_.find(name);
    if (it != listeners_.end()) it->second.erase(id);
  };
}

void FakeContext::off(const std::string& name) {
  std::lock_guard lock(mu_);
  listeners_.erase(name);
}

std::string FakeContext::openFileDialog(const std::string& title, const std::vector<host::FileFilter>& filters) {
  std::lock_guard lock(mu_);
  titles_.push_back(title);
  filters_.push_back(filters);
  // Both kinds of dialog take answers from the same queue, oldest first; an empty queue gives "".
  if (answers_.empty()) return "";
  auto a = answers_.front();
  answers_.pop_front();
  return a;
}

std::string FakeContext::chooseFolderDialog(const std::string& title) {
  std::lock_guard lock(mu_);
  // No filter entry is added here, so after a folder dialog the indexes of titles_ and filters_ no
  // longer match.
  titles_.push_back(title);
  if (answers_.empty()) return "";
  auto a = answers_.front();
  answers_.pop_front();
  return a;
}

void FakeContext::quit() {
  std::lock_guard lock(mu_);
  ++quits_;
}

void FakeContext::uiEmit(const std::string& name, host::Json values) {
  // Listeners are copied under the lock and called without it, so they may themselves call emit,
  // on or off, which lock mu_. One removed meanwhile still runs from the copy.
  std::vector<host::Listener> ls;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(name);
    if (it != listeners_.end())
      for (auto& [id, l] : it->second) ls.push_back(l);
  }
  for (auto& l : ls) l(values);
}

void FakeContext::queueDialogAnswer(std::string answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<FakeContext::Event> FakeContext::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<FakeContext::Event> FakeContext::events(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool FakeContext::waitEvent(const std::string& name, std::chrono::milliseconds timeout) const {
  // An event emitted before the call counts too. The lock is taken anew for each poll, which lets
  // emitters in between.
  return waitFor([&] { return !events(name).empty(); }, timeout);
}

std::size_t FakeContext::listenerCount(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(name);
  // A name whose listeners were all removed one by one keeps an empty entry, which counts 0 just
  // like an unknown name.
  return it == listeners_.end() ? 0 : it->second.size();
}

int FakeContext::quitCalls() const {
  std::lock_guard lock(mu_);
  return quits_;
}

std::vector<std::string> FakeContext::dialogTitles() const {
  std::lock_guard lock(mu_);
  return titles_;
}

std::vector<std::vector<host::FileFilter>> FakeContext::dialogFilters() const {
  std::lock_guard lock(mu_);
  return filters_;
}

}  // namespace testsupport
