// The file dialogs of the built program in the HTTP shell, answered from the
// dialog answers file as an end-to-end test drives them.
#include <utility>

#include "corvex_build.h"
#include "shell/shell_client.h"
#include "support/support.h"

namespace {

using namespace shelltest;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kToken = "0badc0de0badc0de0badc0de0badc0de";

class DialogsProgramTest : public testsupport::Sandbox {};

TEST_F(DialogsProgramTest, AnswersAndCancels) {
  // One line per dialog, in call order; an empty line cancels, and so does a
  // dialog with no line left.
  writeFile(dir / "answers.txt", "/home/eng/import/dtus.xlsx\n\n/home/eng/tools\n");
  unsigned short port = freePort();
  Program prog(std::string(CORVEX_BINARY_DIR) + "/" + CORVEX_EXE_NAME, dir.string(),
               {{"CORVEX_SHELL", "http"},
                {"CORVEX_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)},
                {"CORVEX_BRIDGE_TOKEN", kToken},
                {"CORVEX_DIALOG_ANSWERS", (dir / "answers.txt").string()},
                {"XDG_RUNTIME_DIR", dir.string()},
                {"CORVEX_ZT_HOME", (dir / "zt").string()},
                {"HOME", dir.string()}});
  ASSERT_TRUE(prog.started());
  ASSERT_TRUE(prog.waitLine("listening on http://")) << prog.output();

  auto ack = [&](const std::string& method, const std::string& args) {
    auto r = call(port, kToken, method, args);
    EXPECT_EQ(r.status, 200) << method << " " << r.body;
    return host::Json::parse(r.body);
  };
  const std::string excel = R"js([[{"DisplayName":"Excel (*.xls;*.xlsx)","Pattern":"*.xls;*.xlsx"}],"Import DTUs"])js";
  EXPECT_EQ(ack("GetFilePath", excel), host::Json::parse(R"({"data":"/home/eng/import/dtus.xlsx","err":""})"));
  EXPECT_EQ(ack("GetFilePath", R"js([[{"DisplayName":"Recipe File(*)","Pattern":""}],"Please Select File"])js"),
            host::Json::parse(R"({"data":"","err":""})"));
  EXPECT_EQ(ack("ChooseFPath", "[]"), host::Json::parse(R"({"data":"/home/eng/tools","err":""})"));
  EXPECT_EQ(ack("ChooseFPath", "[]"), host::Json::parse(R"({"data":"","err":""})"));
  EXPECT_EQ(ack("GetBinPath", "[]"), host::Json::parse(R"({"data":"","err":""})"));

  // A filter list of the wrong shape is refused by the bridge.
  EXPECT_EQ(call(port, kToken, "GetFilePath", R"([[{"Pattern":3}],"x"])").status, 400);

  ::kill(prog.pid(), SIGTERM);
  EXPECT_EQ(prog.wait(), 0);
  auto log = readFile(dir / "logs" / "app.log");
  EXPECT_NE(log.find("msg=\"[APP] get file path\""), std::string::npos) << log;
  EXPECT_NE(log.find("*.xls;*.xlsx"), std::string::npos) << log;
  // Cancels are answers, not failures.
  EXPECT_EQ(log.find("App Err ack"), std::string::npos) << log;
}

}  // namespace
