// Measures the variable watch library where its speed shows:
//  1. read replies of 20 variables decoded per second (cutting frames out of
//     a byte stream, BSON to the caller's JSON text), against the reference
//     of parsing and printing the same values from JSON text;
//  2. latency from the host writing a reply on loopback to the caller's
//     callback, median and 99th percentile, native and web mode, against a
//     plain reader of the same bytes on the same kind of connection.
// Prints one line per measurement and the ratio to its reference.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "../benchline.h"
#include "chxpwatch.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A typical read reply: 20 variables of mixed types.
json typicalValues(int seed) {
  json j = json::object();
  for (int i = 1; i <= 20; ++i) {
    const std::string key = std::to_string(i * 3);
    switch (i % 5) {
      case 0:
        j[key] = (i + seed) % 2 == 0;
        break;
      case 1:
        j[key] = 1000 + i * seed;
        break;
      case 2:
        j[key] = 12.5 + i * 0.25 + seed;
        break;
      case 3:
        j[key] = "state " + std::to_string(i + seed);
        break;
      default:
        j[key] = static_cast<std::int64_t>(1) << 40;
        break;
    }
  }
  return j;
}

std::vector<std::uint8_t> replyFrame(const json& values, std::uint64_t stamp = 0) {
  json v = values;
  if (stamp) v["t"] = static_cast<std::int64_t>(stamp);
  const auto payload = json::to_bson(v);
  hxpwatch::Message h;
  h.type = hxpwatch::kRead;
  h.payloadLen = static_cast<std::uint32_t>(payload.size());
  h.length = static_cast<std::int32_t>(16 + ((payload.size() + 3) & ~std::size_t{3}));
  std::vector<std::uint8_t> f(static_cast<std::size_t>(h.length), 0);
  h.write(f.data());
  std::memcpy(f.data() + 16, payload.data(), payload.size());
  return f;
}

struct DecodeSink : hxpwatch::FrameSink {
  std::size_t frames = 0, bytes = 0;
  void onFrame(std::uint16_t, const std::uint8_t* p, std::size_t n) override {
    std::string text, err;
    if (hxpwatch::replyText(p, n, text, err)) {
      ++frames;
      bytes += text.size();
    }
  }
  void onDropped(std::string_view) override {}
};

void benchDecode() {
  // One 64 KiB-ish receive after another, as from a busy connection.
  std::vector<std::uint8_t> stream;
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) {
    const auto f = replyFrame(typicalValues(i));
    stream.insert(stream.end(), f.begin(), f.end());
    texts.push_back(typicalValues(i).dump());
  }
  const double seconds = 1.5;
  hxpwatch::Reassembler rx;
  DecodeSink sink;
  auto t0 = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    for (std::size_t at = 0; at < stream.size(); at += 1500)  // receive sizes of one packet
      rx.feed(stream.data() + at, std::min<std::size_t>(1500, stream.size() - at), sink);
  }
  const double lib = sink.frames / std::chrono::duration<double>(Clock::now() - t0).count();

  std::size_t refFrames = 0, refBytes = 0;
  t0 = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    for (auto& t : texts) {
      refBytes += json::parse(t).dump(4, ' ', false).size();
      ++refFrames;
    }
  }
  const double ref = refFrames / std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "decode  20-variable read replies: %10.0f frames/s | reference JSON text parse+print: %10.0f /s | ratio %.2f\n",
      lib, ref, lib / ref);
  bench::line("watch decode of 20-variable replies", bench::fmt("%.0f frames/s", lib),
              bench::fmt("%.0f /s JSON parse+print", ref), lib / ref, "-", sink.bytes && refBytes ? "info" : "failed");
  if (!sink.bytes || !refBytes) std::printf("decode: nothing decoded\n");
}

struct Stats {
  double median, p99;
};
Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// The callback reads the host's send time out of the reply text.
std::atomic<int> gReplies{0};
std::vector<double>* gLat = nullptr;
void onMsg(S32 code, const char* text) {
  if (code != MSG_READ) return;
  const auto t1 = nowNs();
  const auto j = json::parse(text);
  gLat->push_back((t1 - j["t"].get<std::uint64_t>()) / 1000.0);
  gReplies++;
}

constexpr int kSamples = 2000;

// Sends kSamples stamped replies through send(frame), one at a time, each
// after the previous one reached its reader. A reply that does not arrive
// ends the measure: waiting out every later one would hold the whole
// benchmark table for hours.
template <class Send, class Wait>
void run(Send send, Wait waitDone) {
  const json values = typicalValues(1);
  for (int i = 0; i < kSamples; ++i) {
    send(replyFrame(values, nowNs()));
    if (!waitDone(i + 1)) {
      std::printf("latency: reply %d of %d did not arrive within 5 s\n", i + 1, kSamples);
      return;
    }
  }
}

bool waitCount(std::atomic<int>& n, int want) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (n.load() < want && Clock::now() < deadline) std::this_thread::yield();
  return n.load() >= want;
}

int listenOn(const char* addr, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, addr, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void sendAll(int fd, const std::vector<std::uint8_t>& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t k = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (k <= 0) return;
    at += static_cast<std::size_t>(k);
  }
}

void report(const char* what, const std::vector<double>& lib, const std::vector<double>& ref) {
  if (lib.size() < kSamples || ref.size() < kSamples) {
    std::printf("latency %-6s: %zu and %zu of %d replies arrived\n", what, lib.size(), ref.size(), kSamples);
    bench::line(std::string("watch latency ") + what + " host to callback, median (lower is better)", "-", "-", 0, "-",
                "failed");
    return;
  }
  const Stats a = stats(lib), b = stats(ref);
  std::printf(
      "latency %-6s host->callback: median %7.1f us, p99 %7.1f us | reference plain reader: median %7.1f us, p99 %7.1f "
      "us | ratio %.2f / %.2f\n",
      what, a.median, a.p99, b.median, b.p99, a.median / b.median, a.p99 / b.p99);
  bench::line(std::string("watch latency ") + what + " host to callback, median (lower is better)",
              bench::fmt("%.1f us", a.median), bench::fmt("%.1f us plain reader", b.median), a.median / b.median, "-",
              "info");
}

void benchNative() {
  const char* addr = "127.0.79.1";
  const int lfd = listenOn(addr, 2025);
  std::vector<double> lib;
  gLat = &lib;
  gReplies = 0;
  const U32 id = HxpWatch_ConnectHost(addr, onMsg, 0);
  const int conn = ::accept(lfd, nullptr, nullptr);
  int one = 1;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run([&](const std::vector<std::uint8_t>& f) { sendAll(conn, f); }, [](int n) { return waitCount(gReplies, n); });
  HxpWatch_DisConnectHost(id);
  ::close(conn);
  // The library's client can still dial the host once while it closes, so
  // the reference gets a listener of its own: accepting on this one could
  // take that late connection for the reference's.
  ::close(lfd);
  const int rfd = listenOn(addr, 0);

  // Reference: a thread blocked in recv() on the same kind of connection,
  // reading the stamp straight out of the frame's bytes.
  const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(portOf(rfd)));
  ::inet_pton(AF_INET, addr, &a.sin_addr);
  ::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int srv = ::accept(rfd, nullptr, nullptr);
  ::setsockopt(srv, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<double> ref;
  std::atomic<int> got{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    for (int i = 0; i < kSamples; ++i) {
      std::size_t have = 0, need = 16;
      while (have < need) {
        const ssize_t k = ::recv(cfd, buf.data() + have, buf.size() - have, 0);
        if (k <= 0) return;
        have += static_cast<std::size_t>(k);
        if (have >= 16) need = static_cast<std::size_t>(hxpwatch::Message::read(buf.data()).length);
      }
      const auto t1 = nowNs();
      // The stamp is the document's last element, an int64 before the terminator.
      const auto m = hxpwatch::Message::read(buf.data());
      std::int64_t t0;
      std::memcpy(&t0, buf.data() + 16 + m.payloadLen - 9, 8);
      ref.push_back((t1 - static_cast<std::uint64_t>(t0)) / 1000.0);
      got++;
    }
  });
  run([&](const std::vector<std::uint8_t>& f) { sendAll(srv, f); }, [&](int n) { return waitCount(got, n); });
  ::shutdown(cfd, SHUT_RDWR);  // a reader still waiting for a lost reply returns
  reader.join();
  ::close(srv);
  ::close(cfd);
  ::close(rfd);
  report("native", lib, ref);
}

void benchWeb() {
  const char* addr = "127.0.79.2";
  asio::io_context ioc;
  asio::ip::tcp::acceptor acc(ioc, {asio::ip::make_address(addr), 2026});
  std::vector<double> lib;
  gLat = &lib;
  gReplies = 0;
  const U32 id = HxpWatch_ConnectHost(addr, onMsg, 1);
  {
    websocket::stream<asio::ip::tcp::socket> ws(ioc);
    acc.accept(ws.next_layer());
    ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws.accept();
    ws.binary(true);
    // Pings of the client are answered while the host reads.
    std::thread pinger([&] {
      beast::flat_buffer b;
      beast::error_code ec;
      while (!ec) ws.read(b, ec), b.clear();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run([&](const std::vector<std::uint8_t>& f) { ws.write(asio::buffer(f)); },
        [](int n) { return waitCount(gReplies, n); });
    HxpWatch_DisConnectHost(id);
    pinger.join();
  }
  // A listener of its own for the reference, as in the native measure.
  acc.close();
  asio::ip::tcp::acceptor racc(ioc, {asio::ip::make_address(addr), 0});
  const auto rport = racc.local_endpoint().port();

  // Reference: a plain blocking web socket reader of the same frames.
  std::vector<double> ref;
  std::atomic<int> got{0};
  std::thread client([&] {
    asio::io_context cio;
    websocket::stream<asio::ip::tcp::socket> ws(cio);
    beast::error_code ec;
    ws.next_layer().connect({asio::ip::make_address(addr), rport}, ec);
    if (!ec) ws.next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
    if (!ec) ws.handshake(std::string(addr) + ":" + std::to_string(rport), "/", ec);
    beast::flat_buffer b;
    for (int i = 0; i < kSamples && !ec; ++i) {
      ws.read(b, ec);
      if (ec) break;
      const auto t1 = nowNs();
      const auto* p = static_cast<const std::uint8_t*>(b.cdata().data());
      const auto m = hxpwatch::Message::read(p);
      std::int64_t t0;
      std::memcpy(&t0, p + 16 + m.payloadLen - 9, 8);
      ref.push_back((t1 - static_cast<std::uint64_t>(t0)) / 1000.0);
      b.clear();
      got++;
    }
  });
  websocket::stream<asio::ip::tcp::socket> ws(ioc);
  racc.accept(ws.next_layer());
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  ws.accept();
  ws.binary(true);
  run([&](const std::vector<std::uint8_t>& f) { ws.write(asio::buffer(f)); }, [&](int n) { return waitCount(got, n); });
  beast::error_code sec;
  ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, sec);  // a reader still waiting returns
  client.join();
  report("web", lib, ref);
}

}  // namespace

int main() {
  benchDecode();
  benchNative();
  benchWeb();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the closing clients finish
  return 0;
}
