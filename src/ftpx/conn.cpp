/*
 * Speaks the client side of FTP over blocking sockets. Conn::dial connects and reads the greeting,
 * login learns the server's features, and after that each command is one line sent and one reply
 * read. Listings and transfers go through openData, which connects a passive data socket before
 * sending the command; when the data ends, that socket is closed and a second reply is read from
 * the control connection. Skipping that reply would make the next command take it for its own
 * answer. A failed send or read or a malformed reply closes the control connection, and later
 * commands then fail.
 */
#include "ftpx/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace ftpx {

using namespace std::chrono;

namespace {

// A hostile or broken server must not make the client hold unbounded text.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxReply = 1024 * 1024;
constexpr std::size_t kMaxListing = 64 * 1024 * 1024;
constexpr std::size_t kChunk = 128 * 1024;

std::string sysErr(const std::string& what) { return what + ": " + std::strerror(errno); }

// With lingering on and a zero time, close discards unsent data and resets the connection instead
// of ending it normally, so the peer can tell a broken-off transfer from a complete one.
void abortiveClose(int fd) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

// One read from a connected socket (blocking, with the I/O time-out set on
// it); got = 0 means the peer closed its side.
base::Err recvSome(int fd, char* buf, std::size_t cap, std::size_t& got) {
  got = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf, cap, 0);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN on a blocking socket, so this is the time-out and
    // not a cue to retry.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return "read: i/o timeout";
    return sysErr("read");
  }
}

// Hands out a download's bytes from a buffer of its own, so that small reads do not each cost a
// system call. It owns fd_ and borrows conn_, which must still exist when the stream closes; no
// command may run on conn_ before then, since close reads the reply that ends the transfer.
class RetrStream : public DataStream {
 public:
  RetrStream(int fd, Conn& conn) : fd_(fd), conn_(conn), buf_(kChunk) {}
  // A stream left open is closed here, which may wait on the server for the final reply and drops
  // its error. Callers that need the outcome call close themselves.
  ~RetrStream() override { close(); }

  iox::ReadResult read(std::span<char> out) override {
    if (closed_) return {0, false, "read: data stream closed"};
    if (out.empty()) return {};
    // Equal positions mean the buffer is used up. A caller reading 4096 bytes at a time gets 32
    // reads out of one full 128 KiB buffer before recv runs again.
    if (pos_ == len_) {
      if (eof_) return {0, true, {}};
      std::size_t got = 0;
      if (auto e = recvSome(fd_, buf_.data(), buf_.size(), got); !e.empty()) return {0, false, e};
      if (got == 0) {
        // The end is noticed by a read that brings no bytes, so a caller that stops right after
        // the last expected byte leaves eof_ false, and close then resets the connection.
        eof_ = true;
        return {0, true, {}};
      }
      pos_ = 0;
      len_ = got;
    }
    std::size_t n = std::min(out.size(), len_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return {n, false, {}};
  }

  base::Err close() override {
    if (closed_) return {};
    // Set before the reply is read, so that a second close, such as the destructor's, neither
    // waits for another reply nor closes the descriptor again. That second call answers success
    // even when the first one failed.
    closed_ = true;
    // Closing before the end tells the server to stop sending; it then
    // answers the transfer with a failure code, which is read all the same
    // so that the control connection stays in step.
    if (eof_) {
      ::close(fd_);
    } else {
      abortiveClose(fd_);
    }
    fd_ = -1;
    auto r = conn_.readReply();
    if (!r.ok()) return r.err;
    if (r.value.code != 226 && r.value.code != 250) return r.value.text();
    return {};
  }

 private:
  int fd_;
  Conn& conn_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool closed_ = false;
};

bool digits3(std::string_view s) {
  return s.size() >= 3 && std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::isdigit(static_cast<unsigned char>(s[1])) && std::isdigit(static_cast<unsigned char>(s[2]));
}

// "Entering Extended Passive Mode (|||6446|)"
bool parseEpsv(const std::string& msg, int& port) {
  // The delimiter is whatever character follows the bracket; it must stand three times before the
  // port and once after it. In "(|||6446|)" the digits start at open + 4 and give 6446.
  auto open = msg.find('(');
  if (open == std::string::npos || open + 4 >= msg.size()) return false;
  char d = msg[open + 1];
  if (msg[open + 2] != d || msg[open + 3] != d) return false;
  std::size_t i = open + 4;
  long v = 0;
  std::size_t n = 0;
  while (i < msg.size() && std::isdigit(static_cast<unsigned char>(msg[i])) && n < 6) {
    v = v * 10 + (msg[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0 || i >= msg.size() || msg[i] != d || v < 1 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

// "Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
bool parsePasv(const std::string& msg, int& port) {
  // Tries each digit as a possible start, because the words and brackets around the numbers vary
  // between servers. "(10,0,0,5,19,137)" gives 19 * 256 + 137 = 5001. A start not followed by six
  // comma-separated numbers of at most 255 is dropped for the next one.
  for (std::size_t start = 0; start < msg.size(); ++start) {
    if (!std::isdigit(static_cast<unsigned char>(msg[start]))) continue;
    int nums[6];
    std::size_t i = start;
    int k = 0;
    for (; k < 6; ++k) {
      long v = 0;
      std::size_t n = 0;
      while (i < msg.size() && std::isdigit(static_cast<unsigned char>(msg[i])) && n < 4) {
        v = v * 10 + (msg[i] - '0');
        ++i;
        ++n;
      }
      if (n == 0 || v > 255) break;
      nums[k] = static_cast<int>(v);
      if (k < 5) {
        if (i >= msg.size() || msg[i] != ',') break;
        ++i;
      }
    }
    if (k == 6) {
      port = nums[4] * 256 + nums[5];
      return port > 0;
    }
  }
  return false;
}

}  // namespace

std::string Reply::text() const { return std::to_string(code) + " " + msg; }

// ---- socket helpers -------------------------------------------------------

namespace net {

bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  if (addr.empty()) return false;
  if (addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos) return false;
    host = addr.substr(1, close - 1);
    if (close + 1 == addr.size()) {
      port = "21";
    } else if (addr[close + 1] == ':') {
      port = addr.substr(close + 2);
    } else {
      return false;
    }
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) {
      host = addr;
      port = "21";
    } else {
      if (addr.find(':') != colon) return false;  // a bare IPv6 address needs brackets
      host = addr.substr(0, colon);
      port = addr.substr(colon + 1);
    }
  }
  if (host.empty() || port.empty()) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // The length is checked first, so that stoi cannot overflow on a long run of digits.
  return port.size() <= 5 && std::stoi(port) <= 65535;
}

base::Err waitFd(int fd, short events, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (true) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() < 0) left = milliseconds(0);
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // Also reached on POLLERR or POLLHUP, so success does not mean the descriptor is healthy;
    // connectTimeout therefore checks SO_ERROR afterwards.
    if (r > 0) return {};
    if (r == 0) return "i/o timeout";
    if (errno != EINTR) return sysErr("poll");
  }
}

// Tries the resolved addresses in order until one connects. The attempts share one deadline, so a
// slow first address leaves less time for the next. On failure the text describes the latest
// attempt; on success the caller owns the socket.
base::Result<int> connectTimeout(const std::string& host, const std::string& port, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return base::Result<int>::Fail("lookup " + host + ": " + ::gai_strerror(gai));
  std::string lastErr = "connect " + host + ":" + port + ": no address";
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      lastErr = sysErr("socket");
      continue;
    }
    int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS is the normal answer of a non-blocking connect. The attempt is decided once the
    // socket turns writable, and SO_ERROR then tells whether it worked.
    if (r < 0 && errno == EINPROGRESS) {
      auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
      base::Err e = waitFd(s, POLLOUT, std::max(left, milliseconds(0)));
      if (!e.empty()) {
        lastErr = "connect " + host + ":" + port + ": " + e;
        ::close(s);
        continue;
      }
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr != 0) {
        lastErr = "connect " + host + ":" + port + ": " + std::strerror(soerr);
        ::close(s);
        continue;
      }
      r = 0;
    }
    if (r < 0) {
      lastErr = "connect " + host + ":" + port + ": " + std::strerror(errno);
      ::close(s);
      continue;
    }
    // Connected: plain blocking I/O from here on, one system call per read
    // or write, with the kernel enforcing the time-out.
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
    timeval tv{static_cast<time_t>(kIoTimeout.count()), 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    fd = s;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return base::Result<int>::Fail(lastErr);
  return base::Result<int>::Ok(fd);
}

base::Err sendAll(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    // The kernel may take just part of the data, so the loop moves on by n. MSG_NOSIGNAL turns a
    // write to a connection the peer has closed into an error instead of a SIGPIPE, which by
    // default would end the process.
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "write: i/o timeout";
    return sysErr("write");
  }
  return {};
}

}  // namespace net

// ---- control connection ---------------------------------------------------

base::Result<std::unique_ptr<Conn>> Conn::dial(const std::string& addr, milliseconds timeout) {
  using R = base::Result<std::unique_ptr<Conn>>;
  auto start = steady_clock::now();
  std::string host, port;
  if (!net::splitHostPort(addr, host, port)) return R::Fail("address " + addr + ": missing or bad port");
  auto fd = net::connectTimeout(host, port, timeout);
  if (!fd.ok()) return R::Fail(fd.err);
  int one = 1;
  ::setsockopt(fd.value, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // From here the Conn owns the socket, so the failing returns below close it.
  std::unique_ptr<Conn> c(new Conn(fd.value, timeout));
  // The whole greeting counts against the dial's time-out: a peer that
  // accepts but never speaks, or stops halfway through its greeting, is as
  // unreachable as one that does not answer.
  c->readDeadline_ = start + timeout;
  auto greet = c->readReply();
  c->readDeadline_.reset();
  if (!greet.ok()) return R::Fail("read greeting: " + greet.err);
  if (greet.value.code != 220) return R::Fail(greet.value.text());
  return R::Ok(std::move(c));
}

Conn::~Conn() { shut(); }

void Conn::shut() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

base::Err Conn::send(std::string_view line) {
  if (fd_ < 0) return "FTP connection closed";
  std::string out(line);
  out += "\r\n";
  auto e = net::sendAll(fd_, out.data(), out.size());
  // After a failed send the server may hold half a line, so the connection cannot be used further.
  if (!e.empty()) shut();
  return e;
}

// Takes one line out of inbuf_, which keeps bytes received past it for the next call, and reads
// more while no newline is there. Both "\r\n" and a bare "\n" end a line.
base::Result<std::string> Conn::readLine() {
  using R = base::Result<std::string>;
  while (true) {
    auto nl = inbuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = inbuf_.substr(0, nl);
      inbuf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return R::Ok(std::move(line));
    }
    if (inbuf_.size() > kMaxLine) {
      shut();
      return R::Fail("FTP reply line too long");
    }
    if (fd_ < 0) return R::Fail("FTP connection closed");
    // Without a deadline just the socket's own time-out applies, and it starts afresh with each
    // recv. A peer sending a byte now and then could stretch the greeting without end, which the
    // fixed deadline prevents.
    if (readDeadline_) {
      auto left = duration_cast<milliseconds>(*readDeadline_ - steady_clock::now());
      if (auto e = net::waitFd(fd_, POLLIN, std::max(left, milliseconds(0))); !e.empty()) {
        shut();
        return R::Fail(e);
      }
    }
    char buf[4096];
    std::size_t got = 0;
    auto e = recvSome(fd_, buf, sizeof buf, got);
    if (!e.empty()) {
      shut();
      return R::Fail(e);
    }
    if (got == 0) {
      shut();
      return R::Fail("FTP connection closed by the server");
    }
    inbuf_.append(buf, got);
  }
}

base::Result<Reply> Conn::readReply() {
  using R = base::Result<Reply>;
  auto first = readLine();
  if (!first.ok()) return R::Fail(first.err);
  const std::string& l = first.value;
  // A line without a reply code means the two sides are out of step, so the connection is dropped
  // rather than read on.
  if (!digits3(l) || (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
    shut();
    return R::Fail("invalid FTP reply: " + l.substr(0, 80));
  }
  Reply r;
  r.code = std::stoi(l.substr(0, 3));
  r.msg = l.size() > 4 ? l.substr(4) : "";
  if (l.size() > 3 && l[3] == '-') {
    // A reply opened by "211-Features" runs until a line that starts with "211 " or is just "211";
    // the lines between are text, even when they begin with other digits. With " MLST" and "211
    // End" following, msg becomes "Features\n MLST\nEnd".
    std::string end = l.substr(0, 3) + " ";
    while (true) {
      auto next = readLine();
      if (!next.ok()) return R::Fail(next.err);
      const std::string& n = next.value;
      if (n.compare(0, 4, end) == 0 || n == l.substr(0, 3)) {
        r.msg += "\n" + (n.size() > 4 ? n.substr(4) : "");
        break;
      }
      r.msg += "\n" + n;
      if (r.msg.size() > kMaxReply) {
        shut();
        return R::Fail("FTP reply too long");
      }
    }
  }
  return R::Ok(std::move(r));
}

// A refused line fails before anything is sent, so the connection stays usable. Otherwise one
// reply is read; a command that opens a transfer is owed a second one, which the caller must read.
base::Result<Reply> Conn::cmd(std::string_view line) {
  // A name holding a line break would smuggle a second command onto the
  // control connection.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return base::Result<Reply>::Fail("NG_PARAM");
  if (auto e = send(line); !e.empty()) return base::Result<Reply>::Fail(e);
  return readReply();
}

base::Err Conn::expect(std::string_view line, std::initializer_list<int> codes) {
  auto r = cmd(line);
  if (!r.ok()) return r.err;
  if (std::find(codes.begin(), codes.end(), r.value.code) == codes.end()) return r.value.text();
  return {};
}

base::Err Conn::login(const std::string& user, const std::string& password) {
  auto r = cmd("USER " + user);
  if (!r.ok()) return r.err;
  // A server that needs no password answers USER with 230, and PASS is then skipped.
  if (r.value.code == 331 || r.value.code == 332) {
    r = cmd("PASS " + password);
    if (!r.ok()) return r.err;
  }
  if (r.value.code != 230 && r.value.code != 202) return r.value.text();

  features_.clear();
  auto feat = cmd("FEAT");
  if (!feat.ok()) return feat.err;
  if (feat.value.code == 211) {
    // Starting at the first line break skips the reply's opening line. Feature lines begin with a
    // space: " MLST type*;size*;" is stored as "MLST".
    std::size_t pos = feat.value.msg.find('\n');
    while (pos != std::string::npos) {
      std::size_t next = feat.value.msg.find('\n', pos + 1);
      std::string line = feat.value.msg.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      pos = next;
      if (line.empty() || line[0] != ' ') continue;  // the closing "End" line
      std::size_t b = line.find_first_not_of(' ');
      if (b == std::string::npos) continue;
      std::string name = line.substr(b, line.find(' ', b) - b);
      for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      features_.insert(name);
    }
  }
  // Binary mode keeps the server from converting line ends, which would damage files that are not
  // text.
  if (auto e = expect("TYPE I", {200}); !e.empty()) return e;
  if (hasFeature("UTF8")) {
    auto u = cmd("OPTS UTF8 ON");
    if (!u.ok()) return u.err;
  }
  return {};
}

base::Result<std::string> Conn::pwd() {
  using R = base::Result<std::string>;
  auto r = cmd("PWD");
  if (!r.ok()) return R::Fail(r.err);
  if (r.value.code != 257) return R::Fail(r.value.text());
  // 257 "<path>" with embedded quotes doubled.
  const std::string& m = r.value.msg;
  auto q = m.find('"');
  if (q == std::string::npos) return R::Fail("unsuitable PWD reply: " + r.value.text());
  std::string path;
  // A doubled quote stands for one quote and a single quote ends the path, so "/a""b" yields /a"b.
  // A reply without the closing quote is refused.
  for (std::size_t i = q + 1; i < m.size(); ++i) {
    if (m[i] == '"') {
      if (i + 1 < m.size() && m[i + 1] == '"') {
        path += '"';
        ++i;
        continue;
      }
      return R::Ok(std::move(path));
    }
    path += m[i];
  }
  return R::Fail("unsuitable PWD reply: " + r.value.text());
}

base::Result<int> Conn::passiveSocket() {
  using R = base::Result<int>;
  int port = 0;
  // A server that has refused EPSV is not asked again on this connection. port stays 0 after the
  // refusal, which is what leads on to PASV; a 229 reply that cannot be parsed fails outright.
  if (!epsvFailed_) {
    auto r = cmd("EPSV");
    if (!r.ok()) return R::Fail(r.err);
    if (r.value.code == 229) {
      if (!parseEpsv(r.value.msg, port)) return R::Fail("unsuitable EPSV reply: " + r.value.text());
    } else {
      epsvFailed_ = true;
    }
  }
  if (port == 0) {
    auto r = cmd("PASV");
    if (!r.ok()) return R::Fail(r.err);
    if (r.value.code != 227) return R::Fail(r.value.text());
    if (!parsePasv(r.value.msg, port)) return R::Fail("unsuitable PASV reply: " + r.value.text());
  }
  // The data connection goes to the host of the control connection whatever
  // address a PASV reply names, so a server cannot point it elsewhere.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return R::Fail(sysErr("getpeername"));
  char host[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  }
  return net::connectTimeout(host, std::to_string(port), dialTimeout_);
}

base::Result<int> Conn::openData(std::string_view command) {
  using R = base::Result<int>;
  // The data socket is connected before the command goes out, as the server needs it to start the
  // transfer. When the command is refused no second reply follows, so closing the socket is
  // enough. On success the caller owns the socket and must read the closing reply once it is done.
  auto fd = passiveSocket();
  if (!fd.ok()) return fd;
  auto r = cmd(command);
  if (!r.ok()) {
    ::close(fd.value);
    return R::Fail(r.err);
  }
  if (r.value.code != 125 && r.value.code != 150) {
    ::close(fd.value);
    return R::Fail(r.value.text());
  }
  return fd;
}

base::Result<std::vector<Entry>> Conn::list(const std::string& path) {
  using R = base::Result<std::vector<Entry>>;
  // Servers announce MLSD in their feature list under the name MLST.
  bool mlsd = hasFeature("MLST");
  std::string command = mlsd ? "MLSD" : "LIST";
  if (!path.empty()) command += " " + path;
  auto fd = openData(command);
  if (!fd.ok()) return R::Fail(fd.err);
  std::string data;
  std::vector<char> buf(kChunk);
  base::Err readErr;
  while (true) {
    std::size_t got = 0;
    readErr = recvSome(fd.value, buf.data(), buf.size(), got);
    if (!readErr.empty() || got == 0) break;
    data.append(buf.data(), got);
    if (data.size() > kMaxListing) {
      readErr = "FTP listing too large";
      break;
    }
  }
  if (readErr.empty()) {
    ::close(fd.value);
  } else {
    abortiveClose(fd.value);
  }
  // Read even after a failed data read, so that the next command does not receive it. Once it has
  // arrived, readErr is reported ahead of its code, since the reset itself can make the server
  // answer with a failure.
  auto r = readReply();
  if (!r.ok()) return R::Fail(r.err);
  if (!readErr.empty()) return R::Fail(readErr);
  if (r.value.code != 226 && r.value.code != 250) return R::Fail(r.value.text());

  std::vector<Entry> out;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    std::string_view line(data.data() + pos, (nl == std::string::npos ? data.size() : nl) - pos);
    pos = nl == std::string::npos ? data.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // A line for which the parser gives no entry is left out and does not fail the whole listing.
    auto e = mlsd ? parseMlsdLine(line) : parseListLine(line, now);
    if (e) out.push_back(std::move(*e));
  }
  return R::Ok(std::move(out));
}

base::Result<std::uint64_t> Conn::size(const std::string& path) {
  using R = base::Result<std::uint64_t>;
  auto r = cmd("SIZE " + path);
  if (!r.ok()) return R::Fail(r.err);
  if (r.value.code != 213) return R::Fail(r.value.text());
  std::string m = r.value.msg;
  while (!m.empty() && m.back() == ' ') m.pop_back();
  if (m.empty() || m.size() > 20 || m.find_first_not_of("0123456789") != std::string::npos)
    return R::Fail("unsuitable SIZE reply: " + r.value.text());
  return R::Ok(std::stoull(m));
}

base::Result<std::unique_ptr<DataStream>> Conn::retr(const std::string& path) {
  using R = base::Result<std::unique_ptr<DataStream>>;
  auto fd = openData("RETR " + path);
  if (!fd.ok()) return R::Fail(fd.err);
  return R::Ok(std::make_unique<RetrStream>(fd.value, *this));
}

base::Err Conn::stor(const std::string& path, iox::Reader& src) {
  auto fd = openData("STOR " + path);
  if (!fd.ok()) return fd.err;
  std::vector<char> buf(kChunk);
  base::Err srcErr, sendErr;
  std::size_t sent = 0;
  while (true) {
    iox::ReadResult r = src.read(buf);
    // Bytes are sent before err and eof are looked at, since one read may bring its last bytes
    // together with either.
    if (r.n > 0) {
      sendErr = net::sendAll(fd.value, buf.data(), r.n);
      if (!sendErr.empty()) break;
      sent += r.n;
    }
    if (!r.err.empty()) {
      srcErr = r.err;
      break;
    }
    if (r.eof) break;
  }
  // A transfer stopped before its first byte ends normally: a server that
  // has answered 150 but not yet taken up the data connection never replies
  // when that connection is reset under it, and the control connection
  // would be lost. What reached the server (nothing) stays there.
  if ((srcErr.empty() && sendErr.empty()) || (sendErr.empty() && sent == 0)) {
    ::close(fd.value);
  } else {
    // Reset rather than finish the data connection, so the server sees
    // that the file is incomplete.
    abortiveClose(fd.value);
  }
  // Read in every case to keep the control connection in step. The source's error is reported
  // first, because a failure code from the server is then usually just its consequence; sendErr
  // comes last and shows when the server nevertheless reported success.
  auto reply = readReply();
  if (!srcErr.empty()) return srcErr;
  if (!reply.ok()) return reply.err;
  if (reply.value.code != 226 && reply.value.code != 250) return reply.value.text();
  return sendErr;
}

base::Err Conn::quit() {
  if (fd_ < 0) return "FTP connection closed";
  auto e = expect("QUIT", {221});
  shut();
  return e;
}

}  // namespace ftpx
