#include <chrono>
#include <cstdio>
#include <thread>

#include "watcher.h"

namespace hxpwatch {
namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
}  // namespace

NtvWatcher::NtvWatcher(U32 id, std::string host, MsgReceiver receiver, std::uint16_t port)
    : Watcher(id, host, receiver), sock_(host, port) {
  // Built once, before the threads start, since sendLoop sends these same bytes each time.
  MessageHeartbeat().makeCmd(heartbeat_);
  try {
    std::thread([this] { receiveLoop(); }).detach();
  } catch (const std::exception& e) {
    // No thread exists to set the ended bits, so both are set here; otherwise tryClose would never
    // answer true.
    state_ |= kStateClosing | kStateRecvEnded | kStateSendEnded;
    std::printf("create thread error:%s in %s,%s,%d\n", e.what(), __FILE__, "NtvWatcher", __LINE__);
    return;
  }
  try {
    std::thread([this] { sendLoop(); }).detach();
  } catch (const std::exception& e) {
    // The receiving thread is running and ends on the closing bit.
    state_ |= kStateClosing | kStateSendEnded;
    sock_.abort();
    std::printf("create thread error:%s in %s,%s,%d\n", e.what(), __FILE__, "NtvWatcher", __LINE__);
  }
}

NtvWatcher::~NtvWatcher() = default;

void NtvWatcher::wakeSender() {
  {
    // Counted under the lock so that the wake cannot fall between the sender's check of pending_
    // and its sleep.
    std::lock_guard lock(signalMu_);
    ++pending_;
  }
  signal_.notify_one();
}

void NtvWatcher::request(std::unique_ptr<MessageCmd> msg) {
  if (!msg) return;
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(std::move(msg));
  }
  wakeSender();
}

void NtvWatcher::heartbeat() {
  if (sock_.state() == DSocket::kConnected) sock_.send(heartbeat_, sizeof heartbeat_);
}

// Packs queued frames into writes of at most kSendBatch bytes. The queue is swapped out first, so
// request does not wait while the socket is slow.
void NtvWatcher::drain(std::uint8_t* buf) {
  if (sock_.state() != DSocket::kConnected) return;  // the queue waits for the connection
  std::list<std::unique_ptr<MessageCmd>> batch;
  {
    std::lock_guard lock(queueMu_);
    batch.swap(queue_);
  }
  if (batch.empty()) {
    heartbeat();
    return;
  }
  std::size_t used = 0;
  for (auto& msg : batch) {
    const std::size_t len = msg->frameLength();
    if (len > kSendBatch) {  // can never fit one write: dropped, what came before goes out
      if (used) sock_.send(buf, used);
      used = 0;
      continue;
    }
    if (used + len > kSendBatch) {
      sock_.send(buf, used);
      used = 0;
    }
    used += msg->makeCmd(buf + used);
  }
  if (used) sock_.send(buf, used);
}

void NtvWatcher::sendLoop() {
  auto buf = std::make_unique<std::uint8_t[]>(kSendBuffer);
  for (;;) {
    if (state_ & kStateClosing) break;
    bool due;
    {
      std::unique_lock lock(signalMu_);
      signal_.wait_for(lock, 1s, [this] { return pending_ != 0 || (state_ & kStateClosing); });
      due = pending_ != 0;
      pending_ = 0;
    }
    if (state_ & kStateClosing) break;
    if (due)
      drain(buf.get());
    else
      heartbeat();
  }
  buf.reset();
  state_ |= kStateSendEnded;  // last touch of this object
}

void NtvWatcher::ensureConnected() {
  if (sock_.state() == DSocket::kConnected) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (state_ & kStateClosing) return;
    if (sock_.connect(1000)) {
      rx_.reset();  // nothing of the last connection belongs to this one
      onConnected();
      // Commands queued while there was no connection go out now; with none waiting, drain sends a
      // heartbeat.
      wakeSender();
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

void NtvWatcher::receiveLoop() {
  auto lastData = Clock::now();
  for (;;) {
    if (state_ & kStateClosing) break;
    const auto passStart = Clock::now();
    ensureConnected();
    bool got = false;
    if (sock_.state() == DSocket::kConnected) {
      const long n = sock_.recv(rx_.tail(), rx_.space(), 1000);
      if (n > 0) {
        rx_.commit(static_cast<std::size_t>(n), *this);
        lastData = Clock::now();
        got = true;
      }
    } else {
      // Refused connections fail at once; a pass still lasts about a
      // second so that "timeout" reports come at the usual pace.
      while (Clock::now() - passStart < 1s && !(state_ & kStateClosing)) std::this_thread::sleep_for(50ms);
    }
    // lastData is not moved by a report, so after 3 s of silence "timeout" repeats on each pass
    // until data arrives.
    if (!got && Clock::now() - lastData >= 3s && !(state_ & kStateClosing)) onError("timeout");
  }
  sock_.close();
  state_ |= kStateRecvEnded;  // last touch of this object
}

void NtvWatcher::disConnect() {
  state_ |= kStateClosing;
  sock_.abort();
  signal_.notify_all();
  onDisconnect("Normal closure");
}

void NtvWatcher::stopDialing() {
  state_ |= kStateClosing;
  sock_.abort();
  signal_.notify_all();
}

bool NtvWatcher::tryClose() {
  // The closing bit may be set already (stopDialing): the closure is still
  // reported, once.
  if (!closeReported_) {
    closeReported_ = true;
    disConnect();
  }
  const int all = kStateClosing | kStateRecvEnded | kStateSendEnded;
  return (state_ & all) == all;
}

}  // namespace hxpwatch
