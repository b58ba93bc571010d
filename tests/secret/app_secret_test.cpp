// The bound methods as the UI calls them: through the method table.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "base/proc.h"
#include "support.h"

namespace {

class AppSecretTest : public testsupport::Sandbox {};

TEST_F(AppSecretTest, ProtectAndUnprotectThroughTheTable) {
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  app::App a("Corvex-Test");
  const app::Binding* protect = app::findBinding("ProtectText");
  const app::Binding* unprotect = app::findBinding("UnprotectText");
  ASSERT_NE(protect, nullptr);
  ASSERT_NE(unprotect, nullptr);
  EXPECT_FALSE(app::argsMatch(*protect, app::Json::array({42})));

  app::Json sealed = protect->call(a, app::Json::array({"Corvex123!"}));
  ASSERT_EQ(sealed["err"], "");
  ASSERT_TRUE(sealed["data"].is_string());
  EXPECT_EQ(sealed["data"].get<std::string>().find("Corvex123!"), std::string::npos);
  struct stat st {};
  // The key lies in the per-user data folder named after the running program.
  ASSERT_EQ(::stat((dir / base::exeName() / "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  app::Json plain = unprotect->call(a, app::Json::array({sealed["data"]}));
  EXPECT_EQ(plain["err"], "");
  EXPECT_EQ(plain["data"], "Corvex123!");

  // Clear text that was never protected is refused, not echoed.
  app::Json refused = unprotect->call(a, app::Json::array({"Corvex123!"}));
  EXPECT_EQ(refused["err"], "NG_SEALED");
  EXPECT_TRUE(refused["data"].is_null());
}

}  // namespace
