#pragma once
// The type list of the window's open-file dialog. GTK matches a pattern's
// letters exactly, while the patterns the UI gives ("*.propkg") are meant
// regardless of case, as on the systems its users come from: each letter is
// turned into a class of both cases before GTK sees it.
#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"

typedef struct _GtkFileFilter GtkFileFilter;

namespace shell {

using host::FileFilter;

// "*.propkg" -> "*.[pP][rR][oO][pP][kK][gG]"; wildcards, classes (their
// letters and letter ranges get the other case added) and escapes keep their
// meaning.
std::string caseFoldPattern(std::string_view glob);

struct FilterRules {
  std::vector<std::string> patterns;   // for gtk_file_filter_add_pattern
  std::vector<std::string> mimeTypes;  // for gtk_file_filter_add_mime_type
};
// The ";"-separated patterns, each folded; a filter with neither patterns
// nor types offers every file.
FilterRules filterRules(const FileFilter& f);

// A new (floating) GTK filter with the filter's name and rules (part of
// the window, shell/window).
GtkFileFilter* newGtkFilter(const FileFilter& f);

}  // namespace shell
