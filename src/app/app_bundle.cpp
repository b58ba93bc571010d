// The support bundle: one zip a user sends to support, written where he
// chooses, with every secret masked.
#include <chrono>
#include <ctime>
#include <filesystem>

#include "aoss/update.h"
#include "app/app.h"
#include "bundle/bundle.h"
#include "config/config.h"
#include "corvex_build.h"
#include "embed/embed.h"
#include "install/install.h"
#include "xlog/xlog.h"
#include "ztsdk/ztsdk.h"

namespace app {

namespace {

std::string bundleName() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "corvex-support-%Y%m%d-%H%M%S.zip", &tm);
  return name;
}

std::string profileSettings() {
  auto text = embed::file("envs/.env");
  auto kv = text ? config::parse(*text) : std::nullopt;
  std::string out;
  if (kv)
    for (auto& [k, v] : *kv) out += k + "=" + v + "\n";
  return out;
}

}  // namespace

Ack App::SaveSupportBundle(const std::string& engine) {
  host::Context* c = ctx();
  const std::string folder = c ? c->chooseFolderDialog("") : std::string();
  if (folder.empty()) return AckOk();  // the user changed his mind
  const std::string path = (std::filesystem::path(folder) / bundleName()).string();
  xlog::info("save support bundle", "path", path);

  bundle::Facts facts;
  facts.version = config::get("APP_VERSION");
  facts.edition = std::string(CORVEX_EDITION) + " (" + config::get("APP_LOCALE") + ")";
  auto md5 = aoss::fileMd5(install::exePath());
  facts.build = std::string(CORVEX_PRODUCT_VERSION) + " md5 " + (md5.ok() ? md5.value : md5.err);
  facts.engine = engine;
  if (znc_) {
    auto st = znc_->Status();
    facts.ztStatus = st.ok() ? Json(st.value).dump() : st.err;
  } else {
    facts.ztStatus = err_;
  }
  facts.settings = profileSettings();

  // What is known to be secret is masked wherever it stands, whatever key
  // (or none) it stands under.
  std::vector<std::string> secrets{sid(), CORVEX_OSS_KEY_ID, CORVEX_OSS_KEY_SECRET};
  if (auto token = ztsdk::ReadAuthKey(); token.ok()) secrets.push_back(token.value);

  auto members = bundle::Collect(std::filesystem::current_path(), facts, secrets);
  auto err = bundle::WriteZip(path, members, [c](std::size_t done, std::size_t total) {
    if (c) c->emit("support:bundle", Json::array({done, total}));
  });
  if (!err.empty()) {
    xlog::error("save support bundle err.", "err", err);
    return AckFail(err);
  }
  return AckOk(path);
}

}  // namespace app
