#include "dtuftp/dtuftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "xlog/xlog.h"

namespace dtuftp {

namespace fs = std::filesystem;

namespace {

const char* kNoConnection = "NG_CONNECT";

std::string sysErr(const std::string& op, const std::string& path, int e = errno) {
  return op + " " + path + ": " + std::strerror(e);
}

base::Err mkdirAll(const std::string& dir) {
  if (dir.empty()) return "mkdir : no such file or directory";
  std::error_code ec;
  fs::create_directories(dir, ec);  // missing parents too, 0777 less the umask
  if (ec) return "mkdir " + dir + ": " + ec.message();
  if (!fs::is_directory(dir, ec)) return "mkdir " + dir + ": not a directory";
  return {};
}

base::Err writeAll(int fd, const char* p, std::size_t n, const std::string& path) {
  if (int e = base::writeAll(fd, std::string_view(p, n))) return sysErr("write", path, e);
  return {};
}

// Flags a cancel from the UI's event; shared with the listener, which may
// still be running while the transfer ends.
using Flag = std::shared_ptr<std::atomic<bool>>;

}  // namespace

bool Ticker::pending() {
  auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  // Ticks missed while nobody looked collapse into this one.
  auto behind = (now - next_) / period_;
  next_ += period_ * (behind + 1);
  return true;
}

// A new file beside path, named after it, that nothing else uses: the
// download's bytes go there until they are complete.
base::Result<std::pair<int, std::string>> openBeside(const std::string& path) {
  using R = base::Result<std::pair<int, std::string>>;
  static std::atomic<unsigned> seq{0};
  const fs::path p(path);
  for (int attempt = 0;; ++attempt) {
    std::string temp = (p.parent_path() / ("." + p.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                           std::to_string(seq++) + ".part"))
                           .string();
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return R::Ok({fd, temp});
    if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
    return R::Fail(sysErr("open", path));
  }
}

base::Err writeLocal(host::Context& ctx, const std::string& localPath, iox::Reader& stream, std::uint64_t total,
                     std::stop_token stop, const std::function<base::Err()>& confirm) {
  auto opened = openBeside(localPath);
  if (!opened.ok()) return opened.err;
  const int fd = opened.value.first;
  const std::string temp = opened.value.second;

  Flag cancelled = std::make_shared<std::atomic<bool>>(false);
  auto unlisten = ctx.on("ftp:get:cancel", [cancelled](const host::Json&) {
    xlog::debug("FTP get canceling.");
    cancelled->store(true);
  });
  Ticker ticker(kTick);
  std::uint64_t written = 0;
  std::vector<char> buf(kChunk);
  // The chunks reach the file through a buffer of its own: one system call
  // per chunk would cost more than the transfer. It is emptied before any
  // way out, so a cancelled download leaves every byte it took.
  std::vector<char> pending;
  pending.reserve(kWriteBuffer);
  auto flush = [&]() -> base::Err {
    auto e = writeAll(fd, pending.data(), pending.size(), localPath);
    pending.clear();
    return e;
  };
  base::Err err;
  bool wasCancelled = false;
  while (true) {
    iox::ReadResult r = stream.read(buf);
    if (r.n > 0) {
      if (cancelled->load() || stop.stop_requested()) {
        xlog::debug("FTP get canceled.");
        wasCancelled = true;
        break;
      }
      if (pending.size() + r.n > kWriteBuffer) {
        err = flush();
        if (!err.empty()) break;
      }
      pending.insert(pending.end(), buf.data(), buf.data() + r.n);
      written += r.n;
      if (ticker.pending()) ctx.emit("ftp:get", host::Json::array({host::Json::array({written, total})}));
    }
    if (r.eof) break;
    if (!r.err.empty()) {
      err = r.err;
      break;
    }
  }
  if (auto e = flush(); err.empty()) err = e;
  if (::close(fd) != 0 && err.empty()) err = sysErr("close", temp);
  if (err.empty() && !wasCancelled && confirm) err = confirm();
  // Only a whole download takes the final name; whatever was there before
  // stays until then, and stays for good after a cancel or a failure.
  if (err.empty() && !wasCancelled && ::rename(temp.c_str(), localPath.c_str()) != 0) err = sysErr("rename", localPath);
  if (!err.empty() || wasCancelled) ::unlink(temp.c_str());
  if (err.empty()) ctx.emit("ftp:get:end", host::Json::array({localPath}));
  unlisten();
  return err;
}

base::Result<std::string> localTarget(const std::string& localDir, const std::string& remoteName) {
  using R = base::Result<std::string>;
  // Only the last part of the remote name names the local file, so neither
  // a folder part, a root nor ".." can place it outside the chosen folder.
  std::string base =
      remoteName.substr(remoteName.find_last_of("/\\") == std::string::npos ? 0 : remoteName.find_last_of("/\\") + 1);
  if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string::npos) return R::Fail("NG_PARAM");
  return R::Ok((fs::path(localDir) / base).string());
}

// ---- the connection slot ---------------------------------------------------

template <typename F>
auto Browser::withClient(F&& f) -> decltype(f(std::declval<ftpx::Client&>())) {
  using Ret = decltype(f(std::declval<ftpx::Client&>()));
  std::lock_guard lock(mu_);
  if (!client_) {
    if constexpr (std::is_same_v<Ret, base::Err>) {
      return kNoConnection;
    } else {
      return Ret::Fail(kNoConnection);
    }
  }
  return f(*client_);
}

Browser::~Browser() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.request_stop();
  tasks.clear();  // joins
  Disconnect();
}

void Browser::spawn(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(tasksMu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it = tasks_.erase(it);  // already finished: the join is immediate
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), done](std::stop_token st) {
                          fn(st);
                          done->store(true);
                        })});
}

base::Err Browser::Connect(const std::string& addr, const std::string& user, const std::string& password) {
  std::lock_guard lock(mu_);
  if (addr.empty()) return kNoConnection;
  if (client_) {
    client_->Close();
    client_.reset();
  }
  auto c = ftpx::NewClient(addr, kDialTimeout);
  if (!c) return kNoConnection;
  if (auto e = c->Login(user, password); !e.empty()) {
    xlog::error("Login ftp failed.", "err", e, "ftpAddr", addr, "usr", user);
    c->Close();
    return "NG_AUTH";
  }
  client_ = std::move(c);
  xlog::debug("Connect ftp ok");
  return {};
}

void Browser::Disconnect() {
  std::lock_guard lock(mu_);
  if (client_) {
    client_->Close();
    client_.reset();
  }
}

bool Browser::connected() {
  std::lock_guard lock(mu_);
  return client_ != nullptr;
}

base::Result<ftpx::Dir> Browser::CurrentDir() {
  return withClient([](ftpx::Client& c) { return c.GetCurrentDir(); });
}

base::Err Browser::EnterDir(const std::string& basePath, const std::string& name) {
  return withClient([&](ftpx::Client& c) { return c.ChangeDir(ftpx::joinPath(basePath, name)); });
}

base::Err Browser::EnterParentDir() {
  return withClient([](ftpx::Client& c) { return c.ChangeToParentDir(); });
}

base::Err Browser::NewDir(const std::string& name) {
  return withClient([&](ftpx::Client& c) { return c.NewDir(name); });
}

base::Err Browser::DeleteFile(const std::string& name) {
  return withClient([&](ftpx::Client& c) { return c.Delete(name); });
}

base::Err Browser::DeleteDir(const std::string& name) {
  return withClient([&](ftpx::Client& c) { return c.DeleteDir(name); });
}

// ---- transfers ---------------------------------------------------------------

base::Err Browser::PullIntoLocal(host::Context& ctx, const std::string& localDir, const std::string& remoteName,
                                 std::stop_token stop) {
  auto target = localTarget(localDir, remoteName);
  if (!target.ok()) {
    xlog::error("write local file failed.", "name", remoteName, "err", target.err);
    return target.err;
  }
  return withClient([&](ftpx::Client& c) -> base::Err {
    auto size = c.Size(remoteName);
    if (!size.ok()) {
      xlog::error("Get file size failed.", "name", remoteName, "err", size.err);
      return size.err;
    }
    // The local folder is made before the transfer opens: a transfer
    // abandoned before its first byte leaves some servers without a reply.
    if (auto e = mkdirAll(localDir); !e.empty()) return e;
    auto stream = c.Retr(remoteName);
    if (!stream.ok()) {
      xlog::error("download file failed.", "name", remoteName, "err", stream.err);
      return stream.err;
    }
    // The server's word that the transfer is complete: a server that goes
    // away mid-transfer ends the data like a whole file would.
    auto err = writeLocal(ctx, target.value, *stream.value, size.value, stop, [&] { return stream.value->close(); });
    if (!err.empty()) xlog::error("write local file failed.", "name", remoteName, "err", err);
    stream.value->close();
    return err;
  });
}

base::Err Browser::Upload(host::Context& ctx, const std::string& localPath, std::stop_token stop) {
  auto file = std::make_shared<iox::File>();
  if (auto e = file->open(localPath); !e.empty()) {
    xlog::error("Open file error:", "err", e, "file", localPath);
    return e;
  }
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    auto e = sysErr("stat", localPath);
    xlog::error("Stat file error:", "err", e, "file", localPath);
    return e;
  }
  std::string name = fs::path(localPath).filename().string();

  Flag cancelRequested = std::make_shared<std::atomic<bool>>(false);
  auto unlisten = ctx.on("ftp:put:cancel", [cancelRequested](const host::Json&) {
    xlog::debug("FTP put canceling.");
    cancelRequested->store(true);
  });
  Ticker ticker(kTick);
  bool cancelled = false;
  iox::ProgressReader reader(*file, st.st_size, [&](std::int64_t progress, std::int64_t total) {
    if (cancelRequested->load() || stop.stop_requested()) {
      // The next read then fails, which ends the store.
      cancelled = true;
      file->close();
    } else if (ticker.pending()) {
      ctx.emit("ftp:put", host::Json::array({host::Json::array({progress, total})}));
    }
  });

  bool stored = false;
  base::Err err = withClient([&](ftpx::Client& c) -> base::Err {
    stored = true;
    return c.Put(name, reader);
  });
  if (stored) {
    if (!err.empty()) xlog::error("FTP put error:", "err", err, "file", localPath);
    ctx.emit("ftp:put:end", host::Json::array({err.empty() && !cancelled ? localPath : std::string()}));
    xlog::info("FTP put end.");
  }
  unlisten();
  file->close();
  return err;
}

}  // namespace dtuftp
