#pragma once
// What a case of the program's update runs in: its own folder with the app
// log, the object store's stand-in serving the release bucket, and the
// update's dependencies pointed at both.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "aoss/update.h"
#include "signer.h"
#include "standin.h"
#include "support.h"
#include "xlog/xlog.h"

class UpdateSandbox : public testsupport::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store = testsupport::makeTempDir("corvex-oss-");
    srv = std::make_unique<standin::OssStandIn>(store / "data");
    srv->start();
    ::setenv("OSS_BUCKET", "r7-cx-app", 1);
    ::setenv("OSS_PREFIX", "Ostrel/", 1);
    xlog::SetDefault(std::make_shared<xlog::Logger>(dir.string(), "app"));
    deps.bucket = [this] { return aoss::Bucket::make({srv->endpoint(), standin::kKeyId, secret}, "r7-cx-app"); };
    deps.watchdog = std::chrono::milliseconds(200);
    deps.releaseKey = signer::publicKey(maker);
    // The watchdog thread may outlive the test: it holds its own flag.
    deps.forceExit = [f = forced] { *f = true; };
  }
  void TearDown() override {
    xlog::SetDefault(nullptr);
    srv.reset();
    std::error_code ec;
    std::filesystem::remove_all(store, ec);
    Sandbox::TearDown();
  }

  // Stores a release and, beside it, the maker's signature of it.
  void publish(const std::string& key, const std::string& content, std::time_t mtime = 0) {
    srv->put("r7-cx-app", key, content, mtime);
    srv->put("r7-cx-app", key + aoss::kSigSuffix, signer::sign(maker, key, content), mtime);
  }

  signer::Key maker = signer::testKey();
  std::filesystem::path store;
  std::unique_ptr<standin::OssStandIn> srv;
  std::string secret = standin::kSecret;  // the key the program signs with
  aoss::Deps deps;
  std::shared_ptr<std::atomic<bool>> forced = std::make_shared<std::atomic<bool>>(false);
};
