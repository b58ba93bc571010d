#pragma once
// The loopback HTTP shell: the same router and bridge as the window, served
// to a browser for development and end-to-end tests. Its contract is in
// README.md beside this file.
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace shell {

// Runs until SIGINT, SIGTERM or a quit; then shutdown runs and it returns.
base::Err runHttp(const Options& opts);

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
