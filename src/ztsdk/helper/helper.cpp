/*
 * Decides what a call of the helper may do, without changing anything itself. Check accepts two
 * exact argument shapes and names the operation; SettingFor chooses the service folder and
 * environment by effective uid. Check must come first, because main uses args[1] and args[2] on
 * the strength of its answer.
 */
#include "ztsdk/helper/helper.h"

#include "ztsdk/rootfile.h"

namespace ztsdk::helper {

namespace {

constexpr const char* kSystemHome = "/var/lib/zerotier-one";
constexpr const char* kSystemPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool isBase64Text(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return true;
}

}  // namespace

base::Result<Op> Check(const std::vector<std::string>& args) {
  using R = base::Result<Op>;
  if (args.empty()) return R::Fail("no operation");
  if (args[0] == "restart") {
    if (args.size() != 1) return R::Fail("restart takes no arguments");
    return R::Ok(Op::Restart);
  }
  if (args[0] == "root") {
    if (args.size() != 3) return R::Fail("root takes a world id and the content");
    if (!IsWorldId(args[1])) return R::Fail("not a world id");
    const std::string& b64 = args[2];
    if (b64.empty() || b64.size() > kMaxContent || !isBase64Text(b64)) return R::Fail("content is not base64");
    // The character test lets misplaced padding through, such as "AB=C"; decoding catches it here,
    // before any file work.
    auto bytes = DecodeBase64(b64);
    if (!bytes.ok() || bytes.value.empty()) return R::Fail("content is not base64");
    return R::Ok(Op::Root);
  }
  return R::Fail("unknown operation");
}

Setting SettingFor(uid_t euid, const std::vector<std::string>& env) {
  Setting s;
  if (euid == 0) {
    s.ztHome = kSystemHome;
    s.env = {kSystemPath, "LANG=C"};
    return s;
  }
  s.ztHome = kSystemHome;
  // 15 is the length of "CORVEX_ZT_HOME=", so an empty value keeps the system folder; of several
  // entries the last wins.
  for (auto& e : env)
    if (e.starts_with("CORVEX_ZT_HOME=") && e.size() > 15) s.ztHome = e.substr(15);
  s.env = env;
  return s;
}

}  // namespace ztsdk::helper
