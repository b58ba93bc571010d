#pragma once
// The request/response shape shared by the shells, the router and the API
// proxy. Bodies are streamed both ways so that large uploads and downloads
// never sit whole in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether a field can be written as one header line: a line break in it
// would end the field and start another of the value's making.
bool fieldWritable(std::string_view name, std::string_view value);

struct HttpRequest {
  std::string method;           // "GET", "POST", ...
  std::string target;           // path and query as received ("/cxs/user?x=1")
  Headers headers;              // in arrival order, names as received
  std::string remoteAddr;       // peer address ("127.0.0.1")
  std::string scheme = "http";  // scheme the client used towards the shell
  // The host (and port) the client addressed: the Host header over HTTP, the
  // origin's host in the window ("app" of corvex://app/).
  std::string host;
  std::optional<std::uint64_t> contentLength;  // when the client declared one
  // Reads up to n bytes of the body into buf; answers the count, 0 at the end
  // of the body, -1 when the client's connection failed.
  std::function<long(char* buf, std::size_t n)> readBody;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// Framing is the shell's: give Content-Length when the length is known;
// without it the body is sent chunked (Transfer-Encoding and Connection
// headers of a handler are dropped).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Must be called once, before any body bytes.
  virtual void writeHead(int status, const Headers& headers) = 0;
  // False when the client has gone away (the caller stops copying).
  virtual bool writeBody(const char* data, std::size_t n) = 0;
  // Ends the response.
  virtual void finish() = 0;
  // Ends a response that broke after its head (the source failed midway):
  // the client must learn that the answer is incomplete, not take the part
  // for the whole. A writer that can say so on its transport does; the
  // default can only end it.
  virtual void abort() { finish(); }
};

// Handles one request on the calling (worker) thread; may block.
using Handler = std::function<void(HttpRequest& req, ResponseWriter& res)>;

}  // namespace host
