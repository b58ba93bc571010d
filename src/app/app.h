#pragma once
// The one object the UI calls. Each area keeps its bound methods in its own
// app_<area>.cpp; app_bind.cpp is the single table that binds them by name.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/context.h"

namespace ztsdk {
class ZnClient;
}
namespace dtuftp {
class Browser;
}

namespace app {

using Json = nlohmann::json;

// Answer of most bound methods: {"data": ..., "err": "..."}.
struct Ack {
  Json data = nullptr;
  std::string err;
  Json toJson() const { return Json{{"data", data}, {"err", err}}; }
};

inline Ack AckOk(Json data = nullptr) { return Ack{std::move(data), {}}; }
// Folds an error into an Ack without logging (methods not marked "A").
inline Ack AckFail(std::string err) { return Ack{nullptr, std::move(err)}; }
// Logs "App Err ack" at ERROR with the error, then answers it.
Ack AckErr(const std::string& err);

class App {
 public:
  explicit App(std::string name);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called by the shell once the window exists, before the UI loads.
  void startup(host::Context* ctx);
  // Called by the shell after the window has closed. Its calls to the
  // ZeroTier service and the server end within kShutdownBudget, of which the
  // VPN release keeps kReleaseShare for itself.
  void shutdown(host::Context* ctx);
  static constexpr std::chrono::milliseconds kShutdownBudget{5000};
  static constexpr std::chrono::milliseconds kReleaseShare{2000};

  const std::string& name() const { return name_; }
  host::Context* ctx() const { return ctx_.load(); }

  // The session token last handed over by the UI; replaced whole.
  std::string sid() const;
  void setSid(std::string sid);

  std::string Greet(const std::string& name) const;

  // Server access (app_cxs.cpp, app_xls.cpp).
  Ack SetCxsAddr(const std::string& name);
  Ack GetCxsAddr();
  Ack PutSid(const std::string& sid);
  // An Ack, or null for an empty path.
  Json UploadDtuXls(const std::string& path);
  Ack DownloadDtuPUTXls(const std::string& name);

  // Remote network (app_zt.cpp, app_rtt.cpp).
  Ack ZnVid();
  Ack ZnJoin(const std::string& nwid);
  Ack ResetUNet();
  Ack RebootZt();
  Ack MakeZnRoot(const std::string& wid, const std::string& content);
  Ack GetZtStatus();
  Ack WatchIpsRtt(const std::vector<std::string>& ips);
  Ack GetIpsRttHistory(const std::vector<std::string>& ips);
  Ack GetZtPeerPath(const std::string& node);
  // Asks for a folder and writes the support bundle there; the data is its path.
  Ack SaveSupportBundle(const std::string& engine);

  // Language, manual and dialogs (app_lang.cpp, app_ux.cpp).
  std::string GetAppLang();
  Ack SetAppLang(const std::string& code);
  std::string GetAppLangs();
  Ack OpenHelpDoc(const std::string& code);
  Ack ChooseFPath();
  Ack GetFilePath(const Json& filters, const std::string& title);

  // Engineering tool launcher (app_hxp.cpp).
  Ack OpenHX(const std::string& root, const std::string& ip);
  Ack OpenHXView(const std::string& root, const std::string& ip, const std::string& password);
  Ack OpenExeBin(const std::string& path);
  Ack GetBinPath();
  Ack GetHxpLocales(const std::string& root);

  // Variable watch (app_vars.cpp).
  Ack ConnectHxpHost(const std::string& host);
  Ack DisConnectHxpHost();
  Ack FetchHxpVars();
  Ack RegisterHxpVars(std::int64_t freq, const Json& vars);
  Ack WriteHxpVars(const Json& values);

  // Self-update (app_update.cpp).
  Ack GetNewApp();
  Ack PullApp(const std::string& key);
  Ack UpdateApp();

  // DTU file browser and OTA push (app_ftp.cpp).
  Ack ConnectDtuFtp(const std::string& addr, const std::string& user, const std::string& password);
  Json DisconnectDtuFtp();
  Ack CurrenDtuFtpDir();
  Ack EnterDtuFtpDir(const std::string& basePath, const std::string& name);
  Ack EnterDtuFtpParentDir();
  Ack NewDtuFtpDir(const std::string& name);
  Ack DeleteDtuFtpFile(const std::string& name);
  Ack DeleteDtuFtpDir(const std::string& name);
  Ack UploadDtuFtpFile(const std::string& title);
  Ack DownloadDtuFtpFile(const std::string& name, const std::string& title);
  // Answers once the push has ended: the record sent as "ftp:put:end", or
  // the reason the push failed (then no end event was sent).
  Ack FtpPutOta(const std::string& user, const std::string& password, const std::string& kind, const std::string& path);
  Ack OnFtpPutOta(const std::string& user, const std::string& password, const std::string& kind,
                  const std::string& path);

  // Texts protected for the operating-system user (app_secret.cpp).
  Ack ProtectText(const std::string& plain);
  Ack UnprotectText(const std::string& sealed);

 private:
  std::string name_;
  std::atomic<host::Context*> ctx_{nullptr};
  mutable std::mutex sidMu_;
  std::string sid_;
  // The ZeroTier client made by startup and the error of making it; set
  // before any bound method runs and never replaced.
  std::shared_ptr<ztsdk::ZnClient> znc_;
  std::string err_;
  // The one DTU FTP connection and its transfer tasks, made on first use;
  // destroying it stops and waits for the transfers.
  dtuftp::Browser& dtuFtp();
  std::once_flag dtuOnce_;
  std::shared_ptr<dtuftp::Browser> dtu_;
};

// Argument kinds the bridge checks before a call (a mismatch is a 400).
enum class Arg { Text, Int, TextList, Object, FilterList, Any };

struct Binding {
  std::string name;
  std::vector<Arg> args;
  // Gets the arguments as a JSON array already checked against args; answers
  // the method's JSON answer (an Ack object, a text, or null).
  std::function<Json(App&, const Json& args)> call;
};

// The table of every bound method.
const std::vector<Binding>& bindings();
const Binding* findBinding(std::string_view name);
// True when args is an array whose entries match the binding's kinds.
bool argsMatch(const Binding& b, const Json& args);

}  // namespace app
