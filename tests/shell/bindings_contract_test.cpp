// The bound methods the back end offers and the ones the UI calls are one
// list: every method of the UI's runtime/methods.ts is bound under the same
// name with the same argument kinds, and every binding has its function
// there (the UI calls none past it).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/app.h"

namespace {

std::string kindName(app::Arg a) {
  switch (a) {
    case app::Arg::Text:
      return "Text";
    case app::Arg::Int:
      return "Int";
    case app::Arg::TextList:
      return "TextList";
    case app::Arg::Object:
      return "Object";
    case app::Arg::FilterList:
      return "FilterList";
    case app::Arg::Any:
      return "Any";
  }
  return "?";
}

// The kind a parameter's TypeScript type asks the bridge for.
std::string kindOf(std::string type) {
  static const std::map<std::string, std::string> kinds = {{"string", "Text"},
                                                           {"number", "Int"},
                                                           {"string[]", "TextList"},
                                                           {"Record<string, unknown>", "Object"},
                                                           {"FileFilter[]", "FilterList"},
                                                           {"unknown", "Any"}};
  auto it = kinds.find(type);
  return it == kinds.end() ? "unknown type " + type : it->second;
}

// "a: string, b: Record<string, unknown>" -> the kinds, commas inside <> kept.
std::vector<std::string> kindsOf(const std::string& params) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  auto flush = [&] {
    auto colon = cur.find(':');
    if (colon != std::string::npos) {
      std::string t = cur.substr(colon + 1);
      t.erase(0, t.find_first_not_of(' '));
      t.erase(t.find_last_not_of(' ') + 1);
      out.push_back(kindOf(t));
    }
    cur.clear();
  };
  for (char c : params) {
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == ',' && depth == 0) {
      flush();
      continue;
    }
    cur += c;
  }
  flush();
  return out;
}

TEST(BindingContract, TheUisMethodsAreTheBackEndsBindings) {
  std::ifstream f(FRONTEND_METHODS);
  ASSERT_TRUE(f) << FRONTEND_METHODS;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string ts = ss.str();

  std::map<std::string, std::vector<std::string>> ui;
  const std::regex fn(R"(export const (\w+) = \(([^)]*)\) =>\s*call<.*>\('(\w+)'(.*)\);)");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), fn); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    EXPECT_EQ(m[1].str(), m[3].str()) << "the function is named after its method";
    ui[m[3].str()] = kindsOf(m[2].str());
  }
  ASSERT_GT(ui.size(), 40u) << "methods.ts no longer reads as expected";

  std::map<std::string, std::vector<std::string>> bound;
  for (auto& b : app::bindings()) {
    std::vector<std::string> kinds;
    for (auto a : b.args) kinds.push_back(kindName(a));
    bound[b.name] = kinds;
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (auto& k : v) out += (out.empty() ? "" : ",") + k;
    return "(" + out + ")";
  };
  std::vector<std::string> differ;
  // A binding that takes Any checks that argument itself (the watch ids):
  // whatever the UI declares there is its to read.
  auto agree = [](const std::vector<std::string>& uiKinds, const std::vector<std::string>& boundKinds) {
    if (uiKinds.size() != boundKinds.size()) return false;
    for (std::size_t i = 0; i < uiKinds.size(); ++i)
      if (boundKinds[i] != "Any" && boundKinds[i] != uiKinds[i]) return false;
    return true;
  };
  for (auto& [name, kinds] : ui)
    if (!bound.count(name))
      differ.push_back(name + " is not bound");
    else if (!agree(kinds, bound[name]))
      differ.push_back(name + ": UI " + join(kinds) + ", bound " + join(bound[name]));
  for (auto& [name, kinds] : bound)
    if (!ui.count(name)) differ.push_back(name + " is not in methods.ts");
  EXPECT_EQ(differ, std::vector<std::string>{});
}

TEST(BindingContract, ParametersReadAsTheirKinds) {
  EXPECT_EQ(kindsOf("filters: FileFilter[], title: string"), (std::vector<std::string>{"FilterList", "Text"}));
  EXPECT_EQ(kindsOf("values: Record<string, unknown>"), (std::vector<std::string>{"Object"}));
  EXPECT_EQ(kindsOf("period: number, names: string[]"), (std::vector<std::string>{"Int", "TextList"}));
  EXPECT_EQ(kindsOf(""), (std::vector<std::string>{}));
}

}  // namespace
