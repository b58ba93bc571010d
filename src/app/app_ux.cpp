// Bound methods around the UI's own work: the user manual and the system's
// file dialogs.
#include "app/app.h"
#include "lang/lang.h"
#include "xlog/xlog.h"

namespace app {

namespace {
// No window context yet: the shell has not started the App.
constexpr const char* kNoContext = "NG_MAIN";

std::vector<host::FileFilter> toFilters(const Json& list) {
  std::vector<host::FileFilter> out;
  if (!list.is_array()) return out;
  for (auto& f : list) {
    host::FileFilter ff;
    if (f.is_object()) {
      ff.displayName = f.value("DisplayName", "");
      ff.pattern = f.value("Pattern", "");
    }
    out.push_back(std::move(ff));
  }
  return out;
}
}  // namespace

// The manual is English only, whatever language the UI passes.
Ack App::OpenHelpDoc(const std::string&) { return Ack{nullptr, lang::OpenManual()}; }

Ack App::ChooseFPath() {
  auto* c = ctx();
  if (!c) return AckErr(kNoContext);
  return AckOk(c->chooseFolderDialog(""));
}

Ack App::GetFilePath(const Json& filters, const std::string& title) {
  xlog::info("[APP] get file path", "filter", filters);
  auto* c = ctx();
  if (!c) return AckFail(kNoContext);
  return AckOk(c->openFileDialog(title, toFilters(filters)));
}

}  // namespace app
