#pragma once
// Real FTP servers on loopback for the file-transfer tests: pyftpdlib
// (offers MLSD) and vsftpd (LIST only), each serving a fresh folder, started
// by the test and stopped (with every session it forked) when destroyed.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

enum class FtpKind { Pyftpdlib, Vsftpd };

// Names a case of a suite run against both servers after its server.
struct FtpKindName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param == FtpKind::Pyftpdlib ? "pyftpdlib" : "vsftpd";
  }
};

class FtpServer {
 public:
  struct Options {
    // pyftpdlib only: list "." and ".." in every folder.
    bool dotEntries = false;
    // pyftpdlib only: refuse EPSV so that clients use PASV.
    bool noEpsv = false;
    // File data at most this many bytes a second (0: as fast as it goes).
    long rate = 0;
  };

  // Starts a server; nullptr (with the reason in why) if it did not start.
  static std::unique_ptr<FtpServer> start(FtpKind kind, std::string& why, Options opts);
  // Whether why says the server cannot run on this machine at all (not
  // installed, or it needs root), which skips a test; any other failure to
  // start fails it.
  static bool cannotRunHere(const std::string& why);
  static std::unique_ptr<FtpServer> start(FtpKind kind, std::string& why) { return start(kind, why, Options{}); }
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  FtpKind kind;
  std::string addr;  // "127.0.0.1:<port>"
  std::string user;
  std::string password;
  fs::path dir;          // the temporary folder holding everything of this server
  fs::path home;         // on disk: the folder the account may write to
  std::string homePath;  // the same folder as the FTP account sees it ("/" or "/pub")
  std::string name() const { return kind == FtpKind::Pyftpdlib ? "pyftpdlib" : "vsftpd"; }

  // Makes a file in the writable folder as the server's account would own it.
  void put(const std::string& rel, const std::string& content) const;
  void mkdir(const std::string& rel) const;
  // What the server wrote while starting and running (why it did not start).
  std::string log() const;
  // Whether the server has received this command line ("MKD /x"), from any
  // client: both servers log every command.
  bool received(const std::string& command) const;

 private:
  FtpServer() = default;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that accepts connections but never says anything,
// or says only the start of something (the first line of a greeting that
// never ends) and then nothing more.
class SilentPort {
 public:
  explicit SilentPort(std::string says = "");
  ~SilentPort();
  std::string addr;

 private:
  int fd_ = -1;
  std::thread talker_;
};

// A port on 127.0.0.1 that nobody listens on.
std::string closedPortAddr();

}  // namespace testsupport
