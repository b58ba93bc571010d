// The table of bound methods: every method the UI may call, its argument
// kinds and the call. Each area adds its rows; the methods themselves live in
// app_<area>.cpp.
#include "app/app.h"

namespace app {

const std::vector<Binding>& bindings() {
  // One row a method, however long: the table is read across, not down.
  // clang-format off
  static const std::vector<Binding> table = {
      {"Greet", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.Greet(v[0].get<std::string>()); }},
      // Server access.
      {"SetCxsAddr", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.SetCxsAddr(v[0].get<std::string>()).toJson(); }},
      {"GetCxsAddr", {}, [](App& a, const Json&) -> Json { return a.GetCxsAddr().toJson(); }},
      {"PutSid", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.PutSid(v[0].get<std::string>()).toJson(); }},
      {"UploadDtuXls", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.UploadDtuXls(v[0].get<std::string>()); }},
      {"DownloadDtuPUTXls", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.DownloadDtuPUTXls(v[0].get<std::string>()).toJson(); }},
      // Language, manual and dialogs.
      {"GetAppLang", {}, [](App& a, const Json&) -> Json { return a.GetAppLang(); }},
      {"SetAppLang", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.SetAppLang(v[0].get<std::string>()).toJson(); }},
      {"GetAppLangs", {}, [](App& a, const Json&) -> Json { return a.GetAppLangs(); }},
      {"OpenHelpDoc", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.OpenHelpDoc(v[0].get<std::string>()).toJson(); }},
      {"ChooseFPath", {}, [](App& a, const Json&) -> Json { return a.ChooseFPath().toJson(); }},
      {"GetFilePath", {Arg::FilterList, Arg::Text},
       [](App& a, const Json& v) -> Json { return a.GetFilePath(v[0], v[1].get<std::string>()).toJson(); }},
      // Engineering tool and other programs.
      {"OpenHX", {Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json { return a.OpenHX(v[0].get<std::string>(), v[1].get<std::string>()).toJson(); }},
      {"OpenHXView", {Arg::Text, Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json {
         return a.OpenHXView(v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>()).toJson();
       }},
      {"OpenExeBin", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.OpenExeBin(v[0].get<std::string>()).toJson(); }},
      {"GetBinPath", {}, [](App& a, const Json&) -> Json { return a.GetBinPath().toJson(); }},
      {"GetHxpLocales", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.GetHxpLocales(v[0].get<std::string>()).toJson(); }},
      // Variable watch.
      {"ConnectHxpHost", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.ConnectHxpHost(v[0].get<std::string>()).toJson(); }},
      {"DisConnectHxpHost", {}, [](App& a, const Json&) -> Json { return a.DisConnectHxpHost().toJson(); }},
      {"FetchHxpVars", {}, [](App& a, const Json&) -> Json { return a.FetchHxpVars().toJson(); }},
      {"RegisterHxpVars", {Arg::Int, Arg::Any},
       [](App& a, const Json& v) -> Json { return a.RegisterHxpVars(v[0].get<std::int64_t>(), v[1]).toJson(); }},
      {"WriteHxpVars", {Arg::Object}, [](App& a, const Json& v) -> Json { return a.WriteHxpVars(v[0]).toJson(); }},
      // Remote network.
      {"ZnVid", {}, [](App& a, const Json&) -> Json { return a.ZnVid().toJson(); }},
      {"ZnJoin", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.ZnJoin(v[0].get<std::string>()).toJson(); }},
      {"ResetUNet", {}, [](App& a, const Json&) -> Json { return a.ResetUNet().toJson(); }},
      {"RebootZt", {}, [](App& a, const Json&) -> Json { return a.RebootZt().toJson(); }},
      {"MakeZnRoot", {Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json { return a.MakeZnRoot(v[0].get<std::string>(), v[1].get<std::string>()).toJson(); }},
      {"GetZtStatus", {}, [](App& a, const Json&) -> Json { return a.GetZtStatus().toJson(); }},
      {"WatchIpsRtt", {Arg::TextList},
       [](App& a, const Json& v) -> Json { return a.WatchIpsRtt(v[0].get<std::vector<std::string>>()).toJson(); }},
      {"GetIpsRttHistory", {Arg::TextList},
       [](App& a, const Json& v) -> Json { return a.GetIpsRttHistory(v[0].get<std::vector<std::string>>()).toJson(); }},
      {"SaveSupportBundle", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.SaveSupportBundle(v[0].get<std::string>()).toJson(); }},
      {"GetZtPeerPath", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.GetZtPeerPath(v[0].get<std::string>()).toJson(); }},
      // Self-update.
      {"GetNewApp", {}, [](App& a, const Json&) -> Json { return a.GetNewApp().toJson(); }},
      {"PullApp", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.PullApp(v[0].get<std::string>()).toJson(); }},
      {"UpdateApp", {}, [](App& a, const Json&) -> Json { return a.UpdateApp().toJson(); }},
      // DTU file browser and OTA push.
      {"ConnectDtuFtp", {Arg::Text, Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json {
         return a.ConnectDtuFtp(v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>()).toJson();
       }},
      {"DisconnectDtuFtp", {}, [](App& a, const Json&) -> Json { return a.DisconnectDtuFtp(); }},
      {"CurrenDtuFtpDir", {}, [](App& a, const Json&) -> Json { return a.CurrenDtuFtpDir().toJson(); }},
      {"EnterDtuFtpDir", {Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json { return a.EnterDtuFtpDir(v[0].get<std::string>(), v[1].get<std::string>()).toJson(); }},
      {"EnterDtuFtpParentDir", {}, [](App& a, const Json&) -> Json { return a.EnterDtuFtpParentDir().toJson(); }},
      {"NewDtuFtpDir", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.NewDtuFtpDir(v[0].get<std::string>()).toJson(); }},
      {"DeleteDtuFtpFile", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.DeleteDtuFtpFile(v[0].get<std::string>()).toJson(); }},
      {"DeleteDtuFtpDir", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.DeleteDtuFtpDir(v[0].get<std::string>()).toJson(); }},
      {"UploadDtuFtpFile", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.UploadDtuFtpFile(v[0].get<std::string>()).toJson(); }},
      {"DownloadDtuFtpFile", {Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json {
         return a.DownloadDtuFtpFile(v[0].get<std::string>(), v[1].get<std::string>()).toJson();
       }},
      {"FtpPutOta", {Arg::Text, Arg::Text, Arg::Text, Arg::Text},
       [](App& a, const Json& v) -> Json {
         return a.FtpPutOta(v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>(),
                            v[3].get<std::string>())
             .toJson();
       }},
      // The remembered sign-in password.
      {"ProtectText", {Arg::Text}, [](App& a, const Json& v) -> Json { return a.ProtectText(v[0].get<std::string>()).toJson(); }},
      {"UnprotectText", {Arg::Text},
       [](App& a, const Json& v) -> Json { return a.UnprotectText(v[0].get<std::string>()).toJson(); }},
  };
  // clang-format on
  return table;
}

}  // namespace app
