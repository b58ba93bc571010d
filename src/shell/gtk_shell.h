#pragma once
// The application window: a GTK 3 window around a WebKitGTK web view that
// shows the embedded UI from the private origin corvex://app.
//
// The window is a module of its own (shell/window), carried inside the
// executable and loaded only when a window opens: the HTTP shell, and a start
// that falls back to it, never loads GTK and WebKit (most of what a start
// costs in time and memory).
#include <optional>

#include "base/result.h"
#include "shell/shell.h"

namespace shell {

// Runs the window until it closes and shutdown has run. Answers nothing when
// no window can be opened here (no display), so that the caller can fall
// back to the HTTP shell. Defined in the window module.
std::optional<base::Err> runGtk(const Options& opts);

// Loads the window module and runs the window as runGtk does. Answers
// nothing as well when the module or the libraries it needs cannot be
// loaded (the reason is logged).
std::optional<base::Err> openWindow(const Options& opts);

// The module's entry: true when a window ran (err then holds its result).
using WindowEntry = bool (*)(const Options* opts, base::Err* err);
inline constexpr const char* kWindowEntry = "corvex_window_run";
inline constexpr const char* kWindowModule = "window/libcorvex-window.so";

}  // namespace shell
