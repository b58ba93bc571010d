// The key kept in the desktop's Secret Service through libsecret.
#include <libsecret/secret.h>

#include <cstdlib>

#include "secret/secret.h"

namespace secret {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.corvex.RememberKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"app", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes over e: the message is copied before the error is freed, and null gives the general text.
std::string takeError(GError* e) {
  std::string text = e && e->message ? e->message : "secret service error";
  if (e) g_error_free(e);
  return text;
}

// The key travels as hex text: the service stores passwords as text.
std::string toHex(const std::string& raw) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // unsigned char keeps c >> 4 within 0 to 15 for bytes above 127. The byte 0xaf becomes "af", and
  // a 32-byte key 64 characters.
  for (unsigned char c : raw) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Accepts only the form toHex() writes, with an even length and lowercase digits: "7f" gives 7 *
// 16 + 15 = 127.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

class SecretServiceStore : public KeyStore {
 public:
  explicit SecretServiceStore(std::string app) : app_(std::move(app)) {}

  Lookup load() override {
    if (!busAnnounced()) return {Lookup::Absent, {}, "no session bus"};
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "app", app_.c_str(), nullptr);
    if (err) {
      // Only a bus that has no such service at all means there is none;
      // anything else (a time-out while the keyring starts at login, a
      // locked or refusing keyring) leaves open what it keeps.
      const bool none = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) ||
                        g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                        g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
      return {none ? Lookup::Absent : Lookup::Failed, {}, takeError(err)};
    }
    if (!pw) return {Lookup::Empty, {}, {}};
    auto key = fromHex(pw);
    secret_password_free(pw);
    if (!key) return {Lookup::Empty, {}, {}};
    return {Lookup::Found, std::move(*key), {}};
  }

  base::Err store(const std::string& key) override {
    if (!busAnnounced()) return "no session bus";
    GError* err = nullptr;
    const std::string label = app_ + " remembered sign-in key";
    const std::string hex = toHex(key);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(), nullptr,
                                             &err, "app", app_.c_str(), nullptr);
    if (err) return takeError(err);
    return ok ? "" : "secret service refused the key";
  }

 private:
  // Without a session bus libsecret would try to start one, which can hang a
  // headless run; such a run uses the key file.
  static bool busAnnounced() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a && *a;
  }
  std::string app_;
};

}  // namespace

std::unique_ptr<KeyStore> secretServiceStore(const std::string& appName) {
  return std::make_unique<SecretServiceStore>(appName);
}

}  // namespace secret
