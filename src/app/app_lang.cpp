// Bound methods of the UI language.
#include "app/app.h"
#include "lang/lang.h"

namespace app {

std::string App::GetAppLang() { return lang::Default().get(); }

Ack App::SetAppLang(const std::string& code) {
  if (auto err = lang::Default().set(code); !err.empty()) return AckErr(err);
  return AckOk();
}

std::string App::GetAppLangs() { return lang::Langs(); }

}  // namespace app
