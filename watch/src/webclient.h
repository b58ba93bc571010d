#pragma once
// Web socket transport of the web mode: one connection to a ws:// address,
// kept up on a thread of its own. Binary messages, no compression, a ping
// every second (a ping left unanswered until the next one is due closes the
// connection with "Ping timeout"), and reconnection after 100, 200, 400,
// 800, 1600 ms and then every 3000 ms until stopped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DSocket {

// The four callbacks, all called on the transport's thread.
struct WebSocket {
  std::function<void()> onOpen;
  std::function<void(std::string_view reason)> onClose;
  std::function<void(std::string_view reason)> onError;
  std::function<void(const std::uint8_t* data, std::size_t n)> onMessage;
};

struct WebOptions {
  std::chrono::milliseconds pingInterval{1000};
  std::chrono::milliseconds maxWait{3000};
  std::chrono::milliseconds minWait{100};
  std::chrono::milliseconds connectTimeout{3000};
};

class WebClient {
 public:
  explicit WebClient(WebSocket callbacks, WebOptions options = {});
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Starts the thread; url is "ws://host:port" (at most 63 characters).
  void start(std::string url);
  // Sends one binary message; false (and nothing sent) when not open.
  bool send(const std::uint8_t* data, std::size_t n);
  // Closes an open connection with "Normal closure", ends reconnection and
  // joins the thread. True when an open connection was closed by it (its
  // close callback has then run).
  bool stop();
  bool isOpen() const;

  // The waits before successive reconnection attempts.
  static std::chrono::milliseconds retryWait(unsigned attempt, const WebOptions& o);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace DSocket
