/*
 * Sends JSON or form requests over one shared transport and turns each outcome into an Error
 * value. The verb helpers funnel into Req, which adds the authorisation header, sends, checks the
 * status, remembers the peer's authorisation value and then hands the body to the Into target.
 * That remembered value is the one piece of state Req itself changes between calls, so a mutex
 * guards it. Server code uses the JSON writers here to answer with the Ack envelope.
 */
#include "reqwell/reqwell.h"

#include "xlog/xlog.h"

namespace reqwell {

void to_json(Json& j, const RestOptions& o) {
  j = Json{{"debug", o.Debug}, {"base_url", o.BaseURL}, {"auth_key", o.AuthKey}};
}

void from_json(const Json& j, RestOptions& o) {
  // An absent key gives the default, but a key present with the wrong type makes value() throw.
  // AuthVal is not touched and keeps what o already held.
  o.Debug = j.value("debug", false);
  o.BaseURL = j.value("base_url", "");
  o.AuthKey = j.value("auth_key", "");
}

std::string Ack::Error() const {
  if (IsOK()) return "";
  // A string is returned bare, since dump() would add quotes; any other result becomes its JSON
  // text, so {"a":1} reads {"a":1}.
  return res_.is_string() ? res_.get<std::string>() : res_.dump();
}

void JSON(host::ResponseWriter& w, const Json& v) {
  std::string body = v.dump();
  w.writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(body.size())}});
  w.writeBody(body.data(), body.size());
  w.finish();
}

void Ack::JSON(host::ResponseWriter& w) const { reqwell::JSON(w, toJson()); }

Ack ToFailAck(std::string cause) {
  if (cause.empty()) {
    xlog::warn("cause is not given.");
    cause = "NG_UNKNOWN";
  }
  return Ack(500, std::move(cause));
}

Error Error::Status(int httpStatus) {
  // The Ack's code is 500 whatever the peer sent, so the real status is kept separately: for 404,
  // text() is "404", ack()->Code() is 500 and status() is 404.
  Error e(ToFailAck(std::to_string(httpStatus)));
  e.status_ = httpStatus;
  return e;
}

std::string Into::decode(std::string_view body) const {
  if (!decode_) return "";
  try {
    decode_(Json::parse(body));
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

RestClient::RestClient(std::shared_ptr<const RestOptions> opts) : opts_(std::move(opts)) {
  http_.setBaseURL(opts_->BaseURL);
  http_.setHeader("Content-Type", "application/json");
  http_.setDebug(opts_->Debug);
  if (!opts_->AuthKey.empty()) {
    // Masked even without a fixed value, because a learned one may travel under this header later
    // and Req logs response headers.
    http_.maskHeader(opts_->AuthKey);
    if (!opts_->AuthVal.empty()) http_.setHeader(opts_->AuthKey, opts_->AuthVal);
  }
}

std::shared_ptr<RestClient> NewRestClient(RestOptions opts) {
  return std::make_shared<RestClient>(std::make_shared<const RestOptions>(std::move(opts)));
}

std::string RestClient::learnedAuth() const {
  std::lock_guard lock(authMu_);
  return authVal_;
}

Error RestClient::Form(std::string_view path, const std::map<std::string, std::string>& fields, Into result) {
  return Req("FORM", path, Json(fields), result);
}

namespace {

std::map<std::string, std::string> formFields(const Json& body) {
  std::map<std::string, std::string> out;
  if (!body.is_object()) return out;
  for (auto& [k, v] : body.items()) {
    // One non-string value drops all the fields, not just its own: {"a":"1","b":2} yields an empty
    // map.
    if (!v.is_string()) return {};
    out[k] = v.get<std::string>();
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

Error RestClient::Req(std::string_view method, std::string_view path, const Json& body, Into result) {
  Request req = http_.newRequest();

  if (opts_->AuthVal.empty() && !opts_->AuthKey.empty()) {
    std::string learned = learnedAuth();
    // Set on this request alone, so the shared transport's headers stay unchanged and a newer
    // learned value applies from the next call.
    if (!learned.empty()) req.header(opts_->AuthKey, std::move(learned));
  }

  std::string m(method);
  if (m == "FORM") {
    // A form call always goes out as POST, with or without fields.
    m = "POST";
    req.form(formFields(body));
  } else if (!body.is_null()) {
    req.body(body.dump());
  }

  auto sent = req.send(m, path);
  if (!sent.ok()) return Error::Transport(sent.err);
  Response& res = sent.value;

  if (res.status != 200) {
    Json hdrs = Json::object();
    // Each name maps to an array, so repeated headers are all logged.
    for (auto& [k, v] : res.headers) hdrs[k].push_back(http_.masks(k) ? "***" : v);
    // A peer's header is not always valid UTF-8; its bad bytes are replaced
    // rather than failing the log line (and with it the caller).
    xlog::debug("request failed", "status", res.status, "headers",
                hdrs.dump(-1, ' ', false, Json::error_handler_t::replace), "body", res.body);
    return Error::Status(res.status);
  }

  if (!opts_->AuthKey.empty()) {
    // Reached only after a 200, so a failed call never replaces the learned value. With concurrent
    // calls the last to store wins.
    if (auto v = findHeader(res.headers, opts_->AuthKey); v && !v->empty()) {
      std::lock_guard lock(authMu_);
      authVal_ = *v;
    }
  }

  if (result.empty()) return {};
  std::string ct = res.header("Content-Type");
  if (auto* raw = result.raw()) {
    raw->SetBody(std::move(res.body), std::move(ct));
    return {};
  }
  // The text is still parsed as JSON, and unlike the branch below an empty body is a decode error
  // here.
  if (contains(ct, "text/plain")) {
    if (auto e = result.decode(res.body); !e.empty()) return Error::Decode(e);
    return {};
  }
  // JSON answers fill the result; an empty body leaves it as it was.
  if (contains(ct, "json") && !res.body.empty()) {
    if (auto e = result.decode(res.body); !e.empty()) return Error::Decode(e);
  }
  return {};
}

}  // namespace reqwell
