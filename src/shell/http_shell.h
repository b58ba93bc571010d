#pragma once
// The loopback HTTP shell: the same router and bridge as the window, served
// to a browser for development and end-to-end tests. Its contract is in
// README.md beside this file.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace shell {

// How long the shell waits for a client, and how many it serves at once.
// A client that holds a connection without using it must not hold a thread
// and a descriptor for ever.
struct HttpLimits {
  // For the first byte of a request (a kept-alive connection's idle time).
  std::chrono::milliseconds idle{60000};
  // From a request's first byte to the end of its header.
  std::chrono::milliseconds header{10000};
  // For each piece of a request body and each write of an answer.
  std::chrono::milliseconds io{60000};
  // Connections served at once; beyond it the connection that has waited
  // longest for a request is closed, and when every one is busy the new
  // one is refused with 503.
  std::size_t maxConns = 256;
  // When the shell closes, answers in flight get this long to finish before
  // their connections are cut.
  std::chrono::milliseconds closeGrace{2000};
  // Then calls still running (a bound method waiting on something that does
  // not answer) get this long to end; after it they are let go, and the
  // shell closes without them.
  std::chrono::milliseconds callsGrace{2000};
};

// Runs until SIGINT, SIGTERM or a quit; then shutdown runs and it returns.
base::Err runHttp(const Options& opts, const HttpLimits& limits = {});

// Parses "host:port" for the HTTP shell; only loopback hosts are accepted.
// Answers the address to bind ("127.0.0.1") and the port, or an error.
struct BindAddr {
  std::string ip;
  unsigned short port = 0;
};
base::Result<BindAddr> parseBindAddr(const std::string& hostPort);

// Dialog answers read line by line from a file (CORVEX_DIALOG_ANSWERS):
// each dialog takes the next unread line, an empty line is a cancel, and
// without the file or with no line left the dialog is cancelled.
class DialogAnswers {
 public:
  explicit DialogAnswers(std::string path) : path_(std::move(path)) {}
  std::string next();

 private:
  std::string path_;
  std::size_t used_ = 0;
  std::mutex mu_;
};

}  // namespace shell
