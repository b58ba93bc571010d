#pragma once
// The engineering tool installed beside this program: starting its
// downloader and viewer against a device, and reading its UI texts.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "binx/binx.h"

namespace hxp {

inline constexpr const char* kDownloader = "HxpDownloader.exe";
inline constexpr const char* kViewer = "Hxpview.exe";
inline constexpr const char* kSettings = "Config/CommunicationParameter.ini";
inline constexpr const char* kTextTable = "SysRegAddr.ge";

// Writes ip into the tool's settings, then starts the downloader unless it
// already runs ("NG_RUNNING"; the settings are then left alone).
base::Err OpenHX(const std::string& root, const std::string& ip, std::chrono::milliseconds limit = binx::kOpenLimit);
// Starts the viewer with "--ip=" and, only with a password, "--pw=".
base::Err OpenHXView(const std::string& root, const std::string& ip, const std::string& password,
                     std::chrono::milliseconds limit = binx::kOpenLimit);
// Sets CommunicationType=Network and IP=ip in section CommunicationParam of
// the settings file, which must exist; the rest of the file is kept.
base::Err WriteIP(const std::string& root, const std::string& ip);

struct Locale {
  long long ID = 0;
  std::string Name;
  std::string Value;
};
struct Locales {
  std::vector<Locale> CHs;
  std::vector<Locale> ENs;
};
// Decodes the text table; malformed XML or an ID that is not an integer is
// an error.
base::Result<Locales> ParseLocales(std::string_view xml);
// The tool's texts by name in the edition's language (ENG for the global
// edition, CHS otherwise); a later entry of the same name wins.
base::Result<std::map<std::string, std::string>> GetHxpLocales(const std::string& root);

}  // namespace hxp
