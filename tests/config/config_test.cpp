/*
 * Checks how profile text becomes settings: parse turns it into a key map, applyProfile and
 * loadEnv put such values into the process environment, and get reads them back. The environment
 * outlives each test, so a test sets the variables it relies on first.
 */
#include "config/config.h"

#include <cstdlib>

#include "embed/embed.h"
#include "support.h"

TEST(ConfigParse, ProfileFormat) {
  // Line endings are mixed on purpose. Of the six lines the commented and the blank one drop out,
  // leaving four keys.
  auto kv = config::parse(
      "APP_NAME=Corvex2\r\n#APP_LANG=en-US\r\n\r\nCXS_ADDR=Europe|https://"
      "a.b|a.b:2121,\r\nAPP_LANGS=English|en-US,Türkçe|tr-TR\nAPP_VERSION=1.1(2025/11/28)");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->size(), 4u);
  EXPECT_EQ(kv->at("APP_NAME"), "Corvex2");
  EXPECT_EQ(kv->at("CXS_ADDR"), "Europe|https://a.b|a.b:2121,");
  EXPECT_EQ(kv->at("APP_LANGS"), "English|en-US,Türkçe|tr-TR");
  EXPECT_EQ(kv->at("APP_VERSION"), "1.1(2025/11/28)");
  EXPECT_FALSE(kv->count("APP_LANG"));
}

TEST(ConfigParse, UnparsableProfiles) {
  // One broken line rejects the whole text, even after a valid one; an empty key and a key with a
  // blank count as broken.
  for (const char* bad : {"APP_NAME=x\nthis line has no equals\n", "=value\n", "BAD KEY=1\n"})
    EXPECT_FALSE(config::parse(bad)) << bad;
}

TEST(ConfigEnv, ProfileWinsAndOthersSurvive) {
  ::setenv("APP_NAME", "FromOutside", 1);
  ::setenv("CXS_API_LOG", "0", 1);
  config::applyProfile("APP_NAME=Corvex2\r\nAPP_LOCALE=GLOBAL\r\n");
  EXPECT_EQ(config::get("APP_NAME"), "Corvex2");
  EXPECT_EQ(config::get("CXS_API_LOG"), "0");
  EXPECT_EQ(config::get("NO_SUCH_KEY_AT_ALL"), "");

  // An unparsable profile sets nothing at all, not even its valid lines.
  ::setenv("APP_LOCALE", "before", 1);
  config::applyProfile("APP_LOCALE=CN\r\nbroken\r\n");
  EXPECT_EQ(config::get("APP_LOCALE"), "before");
}

TEST(ConfigEnv, ActiveProfileIsEmbeddedWithCrLf) {
  auto active = embed::file("envs/.env");
  ASSERT_TRUE(active);
  auto global = embed::file("envs/global/.env");
  auto cn = embed::file("envs/cn/.env");
  ASSERT_TRUE(global && cn);
  // The active profile must be an exact copy of one of the two regional ones.
  EXPECT_TRUE(*active == *global || *active == *cn);
  EXPECT_NE(global->find("#APP_LANG=en-US\r\n"), std::string_view::npos);
  EXPECT_NE(cn->find("APP_LANGS=简体中文|zh-CN\r\n"), std::string_view::npos);
  ASSERT_TRUE(config::loadEnv().empty());
  EXPECT_EQ(config::get("APP_NAME"), "Corvex2");
  EXPECT_FALSE(config::get("CXS_ADDR").empty());
}
