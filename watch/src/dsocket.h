#pragma once
// Sockets of the native transport. A TcpClient is driven by two threads: the
// receiving thread connects, receives and closes; the sending thread only
// sends. A send that fails shuts the connection down, and the receiving
// thread notices and closes the descriptor itself, so a descriptor number is
// never reused under a thread that still holds it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace DSocket {

// Socket library start and stop; kept for the shape of the interface, POSIX
// sockets need neither.
bool start();
void stop();

enum State { kNone = 0, kConnected = 1, kClosed = 2 };

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int state() const { return state_.load(); }
  // Closes the descriptor; only the owning (receiving) thread calls it.
  void close();
  // From any thread: stops sends that wait, shuts the connection down and
  // refuses further connects, so the owning thread sees the end at once.
  void abort();
  bool aborted() const { return aborted_.load(); }

 protected:
  std::mutex mu_;  // descriptor changes and sends
  std::atomic<int> fd_{-1};
  std::atomic<int> state_{kNone};
  std::atomic<bool> aborted_{false};
};

class Stream : public Socket {
 public:
  // Writes every byte; waits in 100 ms steps while the socket would block.
  // Any other failure shuts the connection down and answers false.
  bool send(const std::uint8_t* data, std::size_t n);
  // Waits at most waitMs for data and reads up to cap bytes: the count read,
  // 0 when nothing came, -1 when the connection ended (it is then closed).
  long recv(std::uint8_t* buf, std::size_t cap, int waitMs);
};

class TcpClient : public Stream {
 public:
  TcpClient(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
  // One attempt, waiting at most waitMs for the connection; the host must
  // be a dotted IPv4 address.
  bool connect(int waitMs);

 private:
  std::string host_;
  std::uint16_t port_;
};

}  // namespace DSocket
