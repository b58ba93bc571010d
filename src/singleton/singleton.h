#pragma once
// One running instance per edition: a lock file held for the process's life,
// and a socket beside it through which a second start asks the first to
// bring its window to the front.
#include <functional>
#include <string>
#include <utility>

namespace singleton {

// Takes the instance lock. On success answers the release action and "";
// when the instance already runs, raises its window and answers a do-nothing
// action with the error.
std::pair<std::function<void()>, std::string> Use(const std::string& instanceName);

// Asks the running instance with that title to restore and raise its window.
void BringToFront(const std::string& title);

// What the first instance does when a second start asks it to come forward
// (the shell installs this once its window exists).
void OnRaise(std::function<void()> raise);

}  // namespace singleton
