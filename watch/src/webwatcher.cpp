#include <cstdio>

#include "watcher.h"

namespace hxpwatch {

WebWatcher::WebWatcher(U32 id, std::string host, MsgReceiver receiver, std::uint16_t port, DSocket::WebOptions options)
    : Watcher(id, std::move(host), receiver) {
  DSocket::WebSocket cb;
  cb.onMessage = [this](const std::uint8_t* data, std::size_t n) { onMessage(data, n); };
  cb.onOpen = [this] {
    flags_ |= kFlagConnected;
    state_ &= ~kStateClosing;
    rx_.reset();  // a new connection starts on a frame boundary
    onConnected();
  };
  cb.onClose = [this](std::string_view reason) {
    state_ |= kStateClosing;
    flags_ &= ~kFlagConnected;
    onDisconnect(reason);
  };
  cb.onError = [this](std::string_view reason) { onError(reason); };
  client_ = std::make_unique<DSocket::WebClient>(std::move(cb), options);
  // Longer hosts than the address holds are cut, as the address is fixed
  // at 63 characters; the cut address then fails to connect and says so.
  char url[64];
  std::snprintf(url, sizeof url, "ws://%s:%hu", host_.c_str(), port);
  client_->start(url);
}

WebWatcher::~WebWatcher() { client_->stop(); }

void WebWatcher::request(std::unique_ptr<MessageCmd> msg) {
  if (!msg) return;
  std::lock_guard lock(sendMu_);
  const std::size_t len = msg->frameLength();
  if (sendBuf_.size() < len) sendBuf_.resize(len);
  if (msg->makeCmd(sendBuf_.data()) > 0) client_->send(sendBuf_.data(), len);  // lost when not open
}

void WebWatcher::disConnect() {
  const bool closedOpen = client_->stop();
  if (!closedOpen) {
    state_ |= kStateClosing;
    flags_ &= ~kFlagConnected;
    onDisconnect("Normal closure");
  }
}

bool WebWatcher::tryClose() {
  if (!(flags_ & kFlagClosing)) {
    disConnect();
    flags_ |= kFlagClosing;
  }
  return state_ & kStateClosing;
}

}  // namespace hxpwatch
