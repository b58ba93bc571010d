// The remembered sign-in password: the UI keeps only the protected text in
// its local storage and asks for the clear text when it fills the form.
#include "app/app.h"
#include "base/proc.h"
#include "secret/secret.h"
#include "xlog/xlog.h"

namespace app {

namespace {

secret::Vault& vault() {
  static const std::string exe = base::exeName();
  static secret::Vault v(secret::defaultKeyFile(exe), secret::secretServiceStore(exe));
  return v;
}

}  // namespace

Ack App::ProtectText(const std::string& plain) {
  auto r = vault().protect(plain);
  if (!r.ok()) return AckErr(r.err);
  return AckOk(r.value);
}

Ack App::UnprotectText(const std::string& sealed) {
  auto r = vault().unprotect(sealed);
  if (!r.ok()) {
    // A text from another key or machine is expected after a key change:
    // the UI then shows an empty form.
    xlog::warn("[APP] unprotect text", "err", r.err);
    return AckFail(r.err);
  }
  return AckOk(r.value);
}

}  // namespace app
