#pragma once
// What the back end may ask of the window shell, whichever shell runs
// (the GTK window or the loopback HTTP shell). Packages receive a Context*
// and never know the concrete shell.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

using Json = nlohmann::json;

// One entry of an open-file dialog's type list; Pattern is ";"-separated
// wildcards ("*.xls;*.xlsx"), matched regardless of letter case; an empty
// Pattern means all files. Files of the listed content types (for example
// "application/x-executable", which carries no name extension) are offered
// as well.
struct FileFilter {
  std::string displayName;
  std::string pattern;
  std::vector<std::string> mimeTypes;
};

// Receives the values of an event (always a JSON array).
using Listener = std::function<void(const Json& values)>;

class Context {
 public:
  virtual ~Context() = default;

  // Sends an event to the UI; values is the event's list of values.
  // Safe from any thread.
  virtual void emit(const std::string& name, Json values) = 0;
  // Listens to an event the UI emits; the answer removes this one listener.
  virtual std::function<void()> on(const std::string& name, Listener listener) = 0;
  // Removes every listener of the event.
  virtual void off(const std::string& name) = 0;

  // Native dialogs; they block the calling thread until the user answers and
  // give "" when the user cancels.
  virtual std::string openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) = 0;
  virtual std::string chooseFolderDialog(const std::string& title) = 0;

  // Closes the window the way the user would; shutdown then runs.
  virtual void quit() = 0;
};

}  // namespace host
