#include "hxp/ini.h"

#include <gtest/gtest.h>

namespace {

// One layout: the text before the two set calls and the exact text expected after them.
struct SetCase {
  const char* name;
  std::string before;
  std::string after;
};

// Setting the two keys the launcher writes, on the layouts a settings file
// comes in; everything that is not set must come back byte for byte.
TEST(Ini, SetKeepsEverythingElse) {
  const std::vector<SetCase> cases = {
      {"section missing", "; tool settings\r\n[General]\r\nLang=ENG\r\n",
       "; tool "
       "settings\r\n[General]\r\nLang=ENG\r\n\r\n[CommunicationParam]\r\nCommunicationType=Network\r\nIP=10.1.2.3\r\n"},
      {"empty file", "", "[CommunicationParam]\r\nCommunicationType=Network\r\nIP=10.1.2.3\r\n"},
      {"values replaced in place, spelling and spacing kept",
       "[General]\nLang=ENG\n\n[communicationparam]\n; how to reach the HMI\nCommunicationType = "
       "USB\nBaud=115200\nip=192.168.0.5\n\n[Other]\nIP=1.1.1.1\n",
       "[General]\nLang=ENG\n\n[communicationparam]\n; how to reach the HMI\nCommunicationType = "
       "Network\nBaud=115200\nip=10.1.2.3\n\n[Other]\nIP=1.1.1.1\n"},
      {"keys added at the end of the section, before its blank lines",
       "[CommunicationParam]\r\nBaud=9600\r\n\r\n[Next]\r\nA=1",
       "[CommunicationParam]\r\nBaud=9600\r\nCommunicationType=Network\r\nIP=10.1.2.3\r\n\r\n[Next]\r\nA=1"},
      {"byte-order mark and lines that are no key kept",
       "\xEF\xBB\xBF[CommunicationParam]\r\nsome junk line\r\nIP=\r\n",
       "\xEF\xBB\xBF[CommunicationParam]\r\nsome junk line\r\nIP=10.1.2.3\r\nCommunicationType=Network\r\n"},
      {"only the first of two like-named keys changes", "[CommunicationParam]\nIP=1\nIP=2\nCommunicationType=Network\n",
       "[CommunicationParam]\nIP=10.1.2.3\nIP=2\nCommunicationType=Network\n"},
  };
  for (auto& c : cases) {
    auto ini = hxp::Ini::parse(c.before);
    ini.set("CommunicationParam", "CommunicationType", "Network");
    ini.set("CommunicationParam", "IP", "10.1.2.3");
    EXPECT_EQ(ini.str(), c.after) << c.name;
    auto again = hxp::Ini::parse(ini.str());
    EXPECT_EQ(again.get("CommunicationParam", "IP"), "10.1.2.3") << c.name;
    EXPECT_EQ(again.get("CommunicationParam", "CommunicationType"), "Network") << c.name;
  }
}

TEST(Ini, ReadsSectionsAndKeys) {
  auto ini = hxp::Ini::parse("top=1\n[A]\n k = v w \n#c=d\n[ B ]\nk=x\n");
  EXPECT_EQ(ini.get("", "top"), "1");
  // The line " k = v w " gives the key "k" and the value "v w": outer blanks go, inner ones stay.
  // Section and key are both found in the other case.
  EXPECT_EQ(ini.get("a", "K"), "v w");
  EXPECT_EQ(ini.get("B", "k"), "x");
  // The line "#c=d" is a comment, so there is no key c. A missing key and a missing section both
  // give nullopt, not an empty string.
  EXPECT_EQ(ini.get("A", "c"), std::nullopt);
  EXPECT_EQ(ini.get("C", "k"), std::nullopt);
  // The nameless part above the first header, where "top" lives, is not listed.
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"A", "B"}));
  // Unchanged text is written back unchanged.
  EXPECT_EQ(ini.str(), "top=1\n[A]\n k = v w \n#c=d\n[ B ]\nk=x\n");
}

}  // namespace
