/*
 * Turns transport events and received bytes into calls on the caller's receiver. Bytes enter
 * through onMessage, where the reassembly buffer cuts them into frames and calls back onFrame or
 * onDropped on this same object. A frame leaves as JSON text or as an error, and the text lives
 * only until the receiver returns.
 */
#include "watcher.h"

namespace hxpwatch {

Watcher::Watcher(U32 id, std::string host, MsgReceiver receiver)
    : id_(id), host_(std::move(host)), receiver_(receiver) {}

void Watcher::report(S32 code, const char* text) {
  if (receiver_) receiver_(code, text);
}

void Watcher::onConnected() { report(MSG_CONNECTED, "connected!"); }

// A string_view need not end in a zero byte, hence the copy before c_str().
void Watcher::onDisconnect(std::string_view reason) { report(MSG_DISCONNECT, std::string(reason).c_str()); }

void Watcher::onError(std::string_view reason) { report(MSG_ERROR, std::string(reason).c_str()); }

std::size_t Watcher::onMessage(const std::uint8_t* data, std::size_t n) {
  rx_.feed(data, n, *this);
  return rx_.carried();
}

void Watcher::parseMsg(std::uint16_t type, const std::uint8_t* payload, std::size_t len) {
  const int code = replyCode(type);
  if (code < 0) return;
  std::string text, err;
  if (replyText(payload, len, text, err))
    report(code, text.c_str());
  else
    report(MSG_ERROR, err.c_str());
}

void Watcher::onFrame(std::uint16_t type, const std::uint8_t* payload, std::size_t len) {
  parseMsg(type, payload, len);
}

void Watcher::onDropped(std::string_view reason) { onError(reason); }

}  // namespace hxpwatch
