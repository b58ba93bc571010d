#pragma once
// The file browser on a DTU's FTP service: one connection at a time, the
// remote current folder kept by the server, and downloads and uploads that
// report progress by events and stop on the UI's cancel events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.h"
#include "ftpx/ftpx.h"
#include "host/context.h"
#include "iox/iox.h"

namespace dtuftp {

inline constexpr std::chrono::seconds kDialTimeout{5};
inline constexpr std::size_t kChunk = 4096;
inline constexpr std::size_t kWriteBuffer = 128 * 1024;
inline constexpr std::chrono::milliseconds kTick{100};

// A ticker read without waiting: pending() is true at most once per period,
// the way a periodic timer's single-slot channel behaves.
class Ticker {
 public:
  explicit Ticker(std::chrono::steady_clock::duration period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}
  bool pending();

 private:
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
};

// Writes what stream yields into localPath in reads of at most kChunk bytes,
// with "ftp:get" progress at most once per tick and "ftp:get:end" at the end
// (also after a cancel by "ftp:get:cancel" or stop). The data goes to a
// temporary file beside localPath that takes its name only once the stream
// has ended: a cancel or a failure leaves a file already at localPath as it
// was, and no partial file under that name. total is the size the server gave.
// confirm, when given, is asked once the stream has ended: a stream that
// merely stopped (the server went away) is no whole file, and only its
// transfer's own end says which it was.
base::Err writeLocal(host::Context& ctx, const std::string& localPath, iox::Reader& stream, std::uint64_t total,
                     std::stop_token stop = {}, const std::function<base::Err()>& confirm = {});

// The local file a download of remoteName into localDir writes: always a
// direct child of localDir, whatever the remote name holds; fails for a name
// that leaves nothing to name the file by.
base::Result<std::string> localTarget(const std::string& localDir, const std::string& remoteName);

class Browser {
 public:
  Browser() = default;
  // Stops running transfers, waits for them and closes the connection.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Replaces the connection: the old one is closed first, even when the new
  // one then fails. "NG_CONNECT" (no address, dial failed), "NG_AUTH".
  base::Err Connect(const std::string& addr, const std::string& user, const std::string& password);
  void Disconnect();
  bool connected();

  base::Result<ftpx::Dir> CurrentDir();
  // Enters basePath and name joined by "/" and cleaned.
  base::Err EnterDir(const std::string& basePath, const std::string& name);
  base::Err EnterParentDir();
  base::Err NewDir(const std::string& name);
  base::Err DeleteFile(const std::string& name);
  base::Err DeleteDir(const std::string& name);

  // The transfers; they hold the connection from their first command to the
  // closing of their data stream.
  base::Err PullIntoLocal(host::Context& ctx, const std::string& localDir, const std::string& remoteName,
                          std::stop_token stop = {});
  base::Err Upload(host::Context& ctx, const std::string& localPath, std::stop_token stop = {});

  // Runs fn as a background task; destroying the browser asks it to stop and
  // waits for it.
  void spawn(std::function<void(std::stop_token)> fn);

 private:
  template <typename F>
  auto withClient(F&& f) -> decltype(f(std::declval<ftpx::Client&>()));

  std::mutex mu_;  // the slot, held for a whole operation on the connection
  std::unique_ptr<ftpx::Client> client_;
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasksMu_;
  std::list<Task> tasks_;
};

}  // namespace dtuftp
