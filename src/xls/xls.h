#pragma once
// The DTU import templates carried inside the executable and handing one out.
#include <string>
#include <string_view>

#include "base/result.h"

namespace xls {

// Embedded path of the edition's template: English for APP_LOCALE "GLOBAL",
// Chinese for every other locale.
std::string TemplatePath(std::string_view appLocale);

// Writes the edition's template unchanged to <folder>/<name>.xlsx, replacing
// a file of that name; of name only what follows its last "/" or "\\" is
// taken (the template's own name when nothing does). Answers the read or
// write error.
base::Err WriteDtuTemplate(std::string_view appLocale, const std::string& folder, const std::string& name);

}  // namespace xls
