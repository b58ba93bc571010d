#pragma once
// The back end's side of the variable watch: writes the embedded watch
// library to disk at start, holds the one watch session, and turns the
// library's messages into "event:hxp:watch" events.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dllx/dllx.h"
#include "host/context.h"

namespace hxpvars {

inline constexpr const char* kLibName = "libhxpwatchc.so";
inline constexpr const char* kEvent = "event:hxp:watch";

struct HxpSession {
  std::uint32_t sid = 0;
  std::string host;
};

// Writes "etc/dll/libhxpwatchc.so" (relative to the working directory) from
// the embedded copy and keeps a lazily loading handle for it. Called once at
// start; its error is also what every watch call answers afterwards.
base::Err UseDLL();

// Uses lib as the watch library instead (tests, and a library linked some
// other way); clears any start-up error.
void UseLib(std::shared_ptr<dllx::Dllx> lib);

// Closes the current session first; the returned id only names the client.
base::Result<std::uint32_t> ConnectHxpHost(host::Context* ctx, const std::string& host);
base::Err CloseHxpSession();
// Fetch, register and write do nothing without a session.
base::Err FetchHxpVars();
// ids: a list of integers, or null.
base::Err RegisterHxpVars(std::int64_t freq, const nlohmann::json& ids);
base::Err WriteHxpVars(const nlohmann::json& values);

// For the program's shutdown: closes the session and stops emitting events
// (the window's event channel is going away).
void Shutdown();

// The current session, if any (for logs and tests; never sent to the UI).
bool Session(HxpSession& out);

// The JSON texts handed to the library.
std::string RegisterText(std::int64_t freq, const nlohmann::json& ids);
std::string WriteText(const nlohmann::json& values);

}  // namespace hxpvars
