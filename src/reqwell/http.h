#pragma once
// The HTTP transport under reqwell's REST client, usable on its own for raw
// requests, streamed uploads and downloads (libcurl underneath).
//
// One HttpClient is safe to use from many threads at once. It keeps a small
// pool of connections, so requests to the same host reuse them. Proxy
// settings come from the environment exactly as libcurl reads them
// (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY, ...); TLS peers are verified
// against the system's trust store unless setCaFile names another bundle.
// A request gives up when its connection is not made within the connect
// time, or when nothing moves either way for the stall time (settings, see
// Timeouts); a caller that needs an end sooner sets a Deadline.
//
//   reqwell::HttpClient http;
//   http.setBaseURL("https://example.net/api");
//   http.setHeader("X-Key", "v");              // every later request
//   auto res = http.newRequest().json({{"a", 1}}).send("POST", "/items");
//   if (!res.ok()) ...res.err...               // transport failure
//   else ...res.value.status, res.value.body...
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace reqwell {

using Json = nlohmann::json;
// Header lines in order, names as written (comparisons ignore case).
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (case-insensitive), if any.
std::optional<std::string> findHeader(const Headers& h, std::string_view name);
// Replaces every header of that name with one line (appends when absent).
void putHeader(Headers& h, std::string name, std::string value);
// Removes every header of that name.
void dropHeader(Headers& h, std::string_view name);
bool sameName(std::string_view a, std::string_view b);

// Writes a header list over the one it held before, line by line: a list
// kept from one request to the next keeps its lines' room, so a stream of
// requests with like headers allocates nothing for them.
class HeaderFill {
 public:
  explicit HeaderFill(Headers& h) : h_(h) {}
  // The next line's value, emptied, for the caller to write.
  std::string& add(std::string_view name) {
    if (n_ == h_.size()) h_.emplace_back();
    auto& [k, v] = h_[n_++];
    k.assign(name);
    v.clear();
    return v;
  }
  void add(std::string_view name, std::string_view value) { add(name).assign(value); }
  // Drops what is left of the old list.
  void done() { h_.resize(n_); }

 private:
  Headers& h_;
  std::size_t n_ = 0;
};

// An answer. body is empty when the request streamed it through onData.
struct Response {
  int status = 0;
  Headers headers;  // the final header block (interim 1xx blocks are skipped)
  std::string body;
  // The first header of that name, "" when absent.
  std::string header(std::string_view name) const;
};

// One part of a multipart body: in-memory data, or a file read while sending.
struct Part {
  std::string name;
  std::string data;         // used when filePath is empty
  std::string filePath;     // streamed from disk
  std::string fileName;     // file name sent with the part; "" = none (data) or base name (file)
  std::string contentType;  // "" = application/octet-stream for files, none for data
};

// How long a request may wait. A server that accepts the connection and
// then says nothing must not hold its caller for ever.
struct Timeouts {
  // To make the connection (name lookup, TCP, TLS handshake).
  std::chrono::milliseconds connect{15000};
  // No byte sent or received for this long, at any stage after the
  // connection (the server thinking over its answer included).
  std::chrono::milliseconds stall{60000};
};
// The program's settings: CORVEX_HTTP_CONNECT_TIMEOUT and
// CORVEX_HTTP_STALL_TIMEOUT in whole seconds, the defaults above when unset
// or not a positive number. Every new client starts with them.
Timeouts settingsTimeouts();
// The CA file servers are checked against: the CORVEX_CA_FILE setting, or
// the build's (none in production, where the system's store serves; the
// local cloud's test CA in a local-cloud build). Every new client starts
// with it.
std::string caFileSetting();

// Every request sent from the calling thread while this lives ends by
// `until` at the latest ("request timed out" or the transport's text), and
// is exempt from stopAll: the program's own last calls on its way out.
// Nested deadlines keep the earlier one.
class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::time_point until);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // The calling thread's deadline, if one is in force.
  static std::optional<std::chrono::steady_clock::time_point> current();

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// The errors of a request's own bounds (Request::maxBody, Request::timeLimit).
inline constexpr const char* kTooLarge = "answer larger than allowed";
inline constexpr const char* kTooLong = "request took longer than allowed";

// The program is closing: every request in flight ends now and every later
// one fails at once ("request stopped"), except those sent under a
// Deadline. stopAll(false) lifts it (tests).
void stopAll(bool on = true);

namespace detail {
struct Core;
}

// A request being built. Made by HttpClient::newRequest(), it starts with a
// copy of the client's headers; setters return *this for chaining. Send it
// once.
class Request {
 public:
  // Adds or replaces a header (one line per name).
  Request& header(std::string name, std::string value);
  // Adds one more line, keeping any of the same name (for passing headers on as they came).
  Request& addHeader(std::string name, std::string value);
  const Headers& headers() const { return headers_; }

  // Body kinds; the last one set wins.
  Request& body(std::string data);
  // JSON-encodes v and sets Content-Type application/json.
  Request& json(const Json& v);
  // Form-encoded fields; sets Content-Type application/x-www-form-urlencoded.
  Request& form(const std::map<std::string, std::string>& fields);
  // A multipart/form-data body (Content-Type with its boundary comes from the
  // transport; a Content-Type set before is dropped).
  Request& part(Part p);
  Request& file(std::string fieldName, std::string path);
  // A body produced while sending: read fills up to n bytes and answers the
  // count, 0 at the end, -1 on failure (the request then fails). With a size
  // the body goes out with Content-Length, without one chunked.
  Request& bodyReader(std::function<long(char* buf, std::size_t n)> read, std::optional<std::uint64_t> size);

  // Streaming the answer: onHead gets the final status and headers before any
  // body byte; onData gets the body in pieces as they arrive (Response::body
  // then stays empty). Either may answer false to abort the transfer.
  Request& onHead(std::function<bool(int status, const Headers& headers)> f);
  Request& onData(std::function<bool(const char* data, std::size_t n)> f);

  // Bounds of this request alone. An answer body of more than `bytes` ends
  // the transfer as soon as it shows, from the announced length or from the
  // count received (kTooLarge); 0: no bound.
  Request& maxBody(std::uint64_t bytes);
  // The whole request, connection to last byte, ends after d (kTooLong);
  // 0: no bound. A Deadline in force still holds when it is sooner.
  Request& timeLimit(std::chrono::milliseconds d);

  // The buffer the answer is read into from the connection (libcurl's
  // default, 16 KiB, when 0): a bulk download makes fewer, larger reads with
  // a larger one. onData still gets pieces of at most 16 KiB.
  Request& receiveBuffer(std::size_t bytes);

  // Trusts only the bundle at path instead of the system store (tests, pinned peers).
  Request& caFile(std::string path);

  // Ends the request, at whatever stage it is, soon after *flag turns true
  // (the error is then "request stopped"). The flag must outlive send().
  Request& stopWhen(const std::atomic<bool>* flag);

  // Sends the request. target is an absolute URL ("https://h/p") or a path
  // joined to the client's base URL with exactly one "/" between them.
  // Any status is an answer; only transport failures (no connection, name
  // lookup, TLS, a callback abort, an unreadable file) are errors, with the
  // transport's own text; a failed connect reads
  // "<METHOD> <url>: <host>:<port>: connect: <system reason>".
  base::Result<Response> send(std::string_view method, std::string_view target);

 private:
  friend class HttpClient;
  explicit Request(std::shared_ptr<detail::Core> core);

  std::shared_ptr<detail::Core> core_;
  Headers headers_;
  enum class BodyKind { None, Data, Multipart, Reader } kind_ = BodyKind::None;
  std::string data_;
  std::vector<Part> parts_;
  std::function<long(char*, std::size_t)> reader_;
  std::optional<std::uint64_t> readerSize_;
  std::function<bool(int, const Headers&)> onHead_;
  std::function<bool(const char*, std::size_t)> onData_;
  std::optional<std::string> caFile_;
  std::uint64_t maxBody_ = 0;
  std::chrono::milliseconds timeLimit_{0};
  std::size_t recvBuffer_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool sent_ = false;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Prefix of relative targets; trailing "/" are removed.
  void setBaseURL(std::string url);
  std::string baseURL() const;

  // Client headers: copied into every request made afterwards.
  void setHeader(std::string name, std::string value);
  Headers headers() const;

  // Writes a trace of every request and answer (method, URL, headers, body,
  // status, time taken) to standard error. Values of credential headers are
  // masked.
  void setDebug(bool on);
  bool debug() const;
  // Adds a header name whose value the trace masks (besides Authorization,
  // Proxy-Authorization, Cookie, Set-Cookie, K-Token, X-ZT1-Auth).
  void maskHeader(std::string name);
  bool masks(std::string_view name) const;

  // Trust only this CA bundle for TLS (default: the system store).
  void setCaFile(std::string path);

  // For requests made afterwards (default: settingsTimeouts()).
  void setTimeouts(Timeouts t);
  Timeouts timeouts() const;

  Request newRequest() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

// Joins base and path with exactly one "/" between them.
std::string joinURL(std::string_view base, std::string_view path);

// A URL's parts as the transport reads it: "" for a part it does not have
// (the port when the scheme's own is meant; the path is "/" at least).
struct UrlParts {
  std::string scheme, host, port, path, query;
};
// Fails with the parser's complaint.
base::Result<UrlParts> parseUrl(const std::string& url);

}  // namespace reqwell
