#pragma once
// The FTP protocol over one control connection: commands and replies,
// passive data connections (EPSV, else PASV), listings, RETR and STOR.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ftpx/ftpx.h"
#include "ftpx/listing.h"
#include "iox/iox.h"

namespace ftpx {

struct Reply {
  int code = 0;
  std::string msg;  // the reply's text; lines of a multi-line reply joined by "\n"
  // "<code> <message>": the error text of an unexpected reply.
  std::string text() const;
};

// How long a silent peer is waited for once connected; the dial has its own
// time-out.
inline constexpr std::chrono::seconds kIoTimeout{30};

class Conn {
 public:
  // Connects to addr ("host:port") and reads the greeting, both within timeout.
  static base::Result<std::unique_ptr<Conn>> dial(const std::string& addr, std::chrono::milliseconds timeout);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends one command line and reads its reply.
  base::Result<Reply> cmd(std::string_view line);
  // Sends a command and answers "" when the reply has one of the codes,
  // else the reply's text.
  base::Err expect(std::string_view line, std::initializer_list<int> codes);

  // USER/PASS, then FEAT, TYPE I and UTF-8 where offered.
  base::Err login(const std::string& user, const std::string& password);
  base::Result<std::string> pwd();
  // MLSD when the server offers it, else LIST.
  base::Result<std::vector<Entry>> list(const std::string& path);
  base::Result<std::uint64_t> size(const std::string& path);
  base::Result<std::unique_ptr<DataStream>> retr(const std::string& path);
  base::Err stor(const std::string& path, iox::Reader& src);
  base::Err quit();

  bool hasFeature(const std::string& name) const { return features_.count(name) > 0; }
  bool closed() const { return fd_ < 0; }

  // Used by the RETR stream: reads the reply that ends a transfer.
  base::Result<Reply> readReply();

 private:
  Conn(int fd, std::chrono::milliseconds dialTimeout) : fd_(fd), dialTimeout_(dialTimeout) {}
  base::Err send(std::string_view line);
  base::Result<std::string> readLine();
  // Opens a passive data connection and sends command on the control
  // connection; answers the data socket once the server has said 1xx.
  base::Result<int> openData(std::string_view command);
  base::Result<int> passiveSocket();
  void shut();

  int fd_;
  std::chrono::milliseconds dialTimeout_;
  // While set, every read of the control connection ends by then (the
  // greeting, which belongs to the dial's time-out).
  std::optional<std::chrono::steady_clock::time_point> readDeadline_;
  std::string inbuf_;
  std::set<std::string> features_;
  bool epsvFailed_ = false;
};

// Socket helpers shared with the data streams.
namespace net {
// Connects to host:port within timeout; answers a blocking socket whose
// reads and writes give up after kIoTimeout, or an error text.
base::Result<int> connectTimeout(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);
// Waits until fd is readable (POLLIN) or writable (POLLOUT); "" or an error.
base::Err waitFd(int fd, short events, std::chrono::milliseconds timeout);
base::Err sendAll(int fd, const char* data, std::size_t len);
// Splits "host:port" and "[v6]:port"; a missing port is 21.
bool splitHostPort(const std::string& addr, std::string& host, std::string& port);
}  // namespace net

}  // namespace ftpx
