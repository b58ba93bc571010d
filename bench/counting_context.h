#pragma once
// The host a measured component runs in: its events are counted, not kept,
// since the real shells hand them on as they come; no dialog, no listener.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/context.h"

namespace bench {

class CountingContext : public host::Context {
 public:
  void emit(const std::string&, host::Json) override { ++events; }
  std::function<void()> on(const std::string&, host::Listener) override {
    return [] {};
  }
  void off(const std::string&) override {}
  std::string openFileDialog(const std::string&, const std::vector<host::FileFilter>&) override { return ""; }
  std::string chooseFolderDialog(const std::string&) override { return ""; }
  void quit() override {}
  std::atomic<long> events{0};
};

}  // namespace bench
