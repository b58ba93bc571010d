#pragma once
// The application window: a GTK 3 window around a WebKitGTK web view that
// shows the embedded UI from the private origin corvex://app.
#include <optional>

#include "base/result.h"
#include "shell/shell.h"

namespace shell {

// Runs the window until it closes and shutdown has run. Answers nothing when
// no window can be opened here (no display), so that the caller can fall
// back to the HTTP shell.
std::optional<base::Err> runGtk(const Options& opts);

}  // namespace shell
