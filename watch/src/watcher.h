#pragma once
// Clients of the HMI host. A Watcher reports to its caller through the
// MsgReceiver; the two kinds differ in transport and threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ctypedef.h"
#include "dsocket.h"
#include "protocol.h"
#include "webclient.h"

namespace hxpwatch {

inline constexpr std::uint16_t kNativePort = 2025;
inline constexpr std::uint16_t kWebPort = 2026;

// Bits of Watcher::state.
enum : int { kStateClosing = 2, kStateRecvEnded = 4, kStateSendEnded = 8 };

class Watcher : protected FrameSink {
 public:
  Watcher(U32 id, std::string host, MsgReceiver receiver);
  ~Watcher() override = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // True when the client may be deleted; starts closing on the first call.
  virtual bool tryClose() = 0;
  // Called before the disconnecting call returns, on the caller's thread:
  // from then on the client starts no new dial. It reports nothing and never
  // waits; the reaper's tryClose does the rest.
  virtual void stopDialing() {}
  virtual void disConnect() = 0;
  virtual bool isWebSrv() const { return false; }
  // Takes the message and sends or queues it.
  virtual void request(std::unique_ptr<MessageCmd> msg) = 0;

  U32 id() const { return id_; }
  const std::string& host() const { return host_; }
  int state() const { return state_.load(); }

  void onConnected();
  void onDisconnect(std::string_view reason);
  void onError(std::string_view reason);
  // Adds received bytes to the reassembly buffer and reports every complete
  // frame; answers how many bytes wait for the rest of their frame.
  std::size_t onMessage(const std::uint8_t* data, std::size_t n);
  // One reply frame to the receiver as JSON text, or code 5 when its
  // payload cannot be read.
  void parseMsg(std::uint16_t type, const std::uint8_t* payload, std::size_t len);

 protected:
  void report(S32 code, const char* text);
  void onFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t len) override;
  void onDropped(std::string_view reason) override;

  std::atomic<int> state_{0};
  const U32 id_;
  const std::string host_;
  const MsgReceiver receiver_;
  Reassembler rx_;
};

// Native mode: TCP to port 2025 with a receiving and a sending thread.
class NtvWatcher final : public Watcher {
 public:
  NtvWatcher(U32 id, std::string host, MsgReceiver receiver, std::uint16_t port = kNativePort);
  ~NtvWatcher() override;

  bool tryClose() override;
  void disConnect() override;
  void stopDialing() override;
  void request(std::unique_ptr<MessageCmd> msg) override;

 private:
  void receiveLoop();
  void sendLoop();
  void ensureConnected();
  void drain(std::uint8_t* buf);
  void heartbeat();
  void wakeSender();

  DSocket::TcpClient sock_;
  std::mutex queueMu_;
  std::list<std::unique_ptr<MessageCmd>> queue_;
  std::mutex signalMu_;
  std::condition_variable signal_;
  unsigned pending_ = 0;
  std::uint8_t heartbeat_[kHeaderLen];
  bool closeReported_ = false;  // the reaper's alone
};

// Web mode: a web socket to ws://host:2026 on the transport's own thread.
class WebWatcher final : public Watcher {
 public:
  WebWatcher(U32 id, std::string host, MsgReceiver receiver, std::uint16_t port = kWebPort,
             DSocket::WebOptions options = {});
  ~WebWatcher() override;

  bool tryClose() override;
  void disConnect() override;
  bool isWebSrv() const override { return true; }
  void request(std::unique_ptr<MessageCmd> msg) override;

 private:
  enum : int { kFlagClosing = 1, kFlagConnected = 2 };
  std::atomic<int> flags_{0};
  std::unique_ptr<DSocket::WebClient> client_;
  std::mutex sendMu_;
  std::vector<std::uint8_t> sendBuf_;  // grows to the longest frame and is reused
};

}  // namespace hxpwatch
