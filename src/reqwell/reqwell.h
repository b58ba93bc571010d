#pragma once
// reqwell: JSON-over-HTTP calls to our own services with one success rule
// (status 200 and nothing else) and one error value for every other status,
// the acknowledgement Ack, whose JSON form {"ok", "result"} is also the
// envelope our servers answer with.
//
//   reqwell::RestOptions o;
//   o.BaseURL = "http://127.0.0.1:9993";
//   o.AuthKey = "X-ZT1-Auth";
//   o.AuthVal = token;                           // "" would learn the value from answers
//   auto c = reqwell::NewRestClient(o);
//   Status st;                                   // anything nlohmann::json can fill
//   if (auto err = c->Get("/status", &st)) {     // err.text(): "401", or the transport's text
//     ...
//   }
//   c->Post("/network/abc", nullptr, &net);      // nullptr: no body
//   c->Form("/login", {{"user", "u"}}, &ret);    // POST, form-encoded
//   c->Del("/network/abc");
//   c->SetMoreOption([&](reqwell::HttpClient& h) { h.setHeader("K-Token", sid); });
//
// A client is safe for concurrent use. Errors are values, nothing throws.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "host/http.h"
#include "reqwell/http.h"

namespace reqwell {

struct RestOptions {
  bool Debug = false;   // "debug": trace requests and answers on standard error
  std::string BaseURL;  // "base_url": prefix of every path
  std::string AuthKey;  // "auth_key": authorisation header name; "" = none
  std::string AuthVal;  // never serialised: fixed header value; "" = learn it from the peer
};
void to_json(Json& j, const RestOptions& o);
void from_json(const Json& j, RestOptions& o);

// The acknowledgement: an HTTP status code and a result (the data on
// success, a cause text on failure).
class Ack {
 public:
  Ack(int hsc, Json res) : hsc_(hsc), res_(std::move(res)) {}

  int Code() const { return hsc_; }
  bool IsOK() const { return hsc_ == 200; }
  // The result when OK, else the envelope of this failure.
  Json Data() const { return IsOK() ? res_ : toJson(); }
  // "" when OK, else the cause as text.
  std::string Error() const;
  const Json& result() const { return res_; }
  // {"ok": IsOK(), "result": res}
  Json toJson() const { return Json{{"ok", IsOK()}, {"result", res_}}; }
  // Writes the envelope as the response (status left at 200, Content-Type
  // application/json) and finishes it.
  void JSON(host::ResponseWriter& w) const;

 private:
  int hsc_;
  Json res_;
};

// A failed Ack with status 500; an empty cause becomes "NG_UNKNOWN" (and is
// logged at WARN, since every failure should say why).
Ack ToFailAck(std::string cause);
// Writes v as an application/json response (status 200) and finishes it.
void JSON(host::ResponseWriter& w, const Json& v);

// What a call returns: none, a transport failure, a decoding failure, or a
// failure Ack (a status other than 200 answers ToFailAck("<status>")).
// Tests as true when it is an error.
class Error {
 public:
  enum class Kind { None, Transport, Decode, Status };

  Error() = default;
  // An Ack used as an error (its Error() is the text).
  Error(Ack ack) : kind_(Kind::Status), ack_(std::move(ack)) {}  // NOLINT: an Ack is an error
  static Error Transport(std::string text) { return Error(Kind::Transport, std::move(text)); }
  static Error Decode(std::string text) { return Error(Kind::Decode, std::move(text)); }
  // The peer answered httpStatus (not 200): the Ack is ToFailAck("<httpStatus>").
  static Error Status(int httpStatus);

  explicit operator bool() const { return kind_ != Kind::None; }
  bool ok() const { return kind_ == Kind::None; }
  Kind kind() const { return kind_; }
  // "" for none; the status number ("401") for an answer other than 200;
  // the transport's or decoder's own text otherwise.
  std::string text() const { return ack_ ? ack_->Error() : text_; }
  const std::optional<Ack>& ack() const { return ack_; }
  // The HTTP status the peer answered, 0 when the error is not an answer.
  int status() const { return status_; }

 private:
  Error(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_ = Kind::None;
  std::string text_;
  std::optional<Ack> ack_;
  int status_ = 0;
};

// A result type that wants the raw body of a successful answer instead of
// automatic JSON decoding.
struct RawBodyHolder {
  virtual ~RawBodyHolder() = default;
  virtual void SetBody(std::string body, std::string contentType) = 0;
};

// Where an answer goes: nothing, a RawBodyHolder, or any value that
// nlohmann::json can fill (from_json). Made implicitly from a pointer.
class Into {
 public:
  Into() = default;
  Into(std::nullptr_t) {}  // NOLINT
  template <typename T>
  Into(T* target) {  // NOLINT: pass &value where a result is expected
    if (!target) return;
    if constexpr (std::is_base_of_v<RawBodyHolder, T>) {
      raw_ = target;
    } else {
      decode_ = [target](const Json& j) { j.get_to(*target); };
    }
  }
  bool empty() const { return !raw_ && !decode_; }
  RawBodyHolder* raw() const { return raw_; }
  // Fills the target; answers the decoding error's text, "" on success.
  std::string decode(std::string_view body) const;

 private:
  RawBodyHolder* raw_ = nullptr;
  std::function<void(const Json&)> decode_;
};

class RestClient {
 public:
  explicit RestClient(std::shared_ptr<const RestOptions> opts);

  // A body of null is no body. Paths join the base URL with one "/".
  Error Get(std::string_view path, Into result = {}) { return Req("GET", path, nullptr, result); }
  Error Post(std::string_view path, const Json& body, Into result = {}) { return Req("POST", path, body, result); }
  Error Put(std::string_view path, const Json& body, Into result = {}) { return Req("PUT", path, body, result); }
  Error Del(std::string_view path) { return Req("DELETE", path, nullptr, {}); }
  Error Form(std::string_view path, const std::map<std::string, std::string>& fields, Into result = {});
  // The general call. Method "FORM" sends body (an object of strings; anything
  // else counts as no fields) as form fields with POST.
  Error Req(std::string_view method, std::string_view path, const Json& body, Into result = {});

  // Runs action at once on the shared transport: set a header for every
  // later request, or build a raw request on it.
  void SetMoreOption(const std::function<void(HttpClient&)>& action) { action(http_); }

  const RestOptions& options() const { return *opts_; }
  // The authorisation value learned from the peer ("" until one arrives).
  std::string learnedAuth() const;

 private:
  std::shared_ptr<const RestOptions> opts_;
  HttpClient http_;
  mutable std::mutex authMu_;
  std::string authVal_;
};

std::shared_ptr<RestClient> NewRestClient(RestOptions opts);

}  // namespace reqwell
