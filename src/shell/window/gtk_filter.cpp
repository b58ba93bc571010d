/*
 * Builds the GTK filter from the folded rules; GTK accepts a file as soon as one pattern or MIME
 * type matches.
 */
#include <gtk/gtk.h>

#include "shell/window/file_filter.h"

namespace shell {

GtkFileFilter* newGtkFilter(const FileFilter& f) {
  GtkFileFilter* ff = gtk_file_filter_new();
  gtk_file_filter_set_name(ff, f.displayName.c_str());
  auto rules = filterRules(f);
  for (auto& p : rules.patterns) gtk_file_filter_add_pattern(ff, p.c_str());
  for (auto& m : rules.mimeTypes) gtk_file_filter_add_mime_type(ff, m.c_str());
  return ff;
}

}  // namespace shell
