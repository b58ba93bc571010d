// Handing out the DTU import template of the edition.
#include "app/app.h"
#include "config/config.h"
#include "xlog/xlog.h"
#include "xls/xls.h"

namespace app {

Ack App::DownloadDtuPUTXls(const std::string& name) {
  xlog::info("[APP] Downloading DTU xls file...", "fileName,", name);
  host::Context* c = ctx();
  const std::string folder = c ? c->chooseFolderDialog("") : std::string();
  // A cancelled dialog means the user changed his mind: nothing is written,
  // and in particular nothing lands in the working directory.
  if (folder.empty()) {
    xlog::info("[APP] Downloading DTU xls file cancelled");
    return AckOk();
  }
  return AckFail(xls::WriteDtuTemplate(config::get("APP_LOCALE"), folder, name));
}

}  // namespace app
