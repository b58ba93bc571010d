#include <cstdint>
#include <memory>

#include "ftpx/conn.h"
#include "ftpx/ftpx.h"
#include "xlog/xlog.h"

namespace ftpx {

namespace {

// Deep enough for any real device's folders, and an end to the walk should a
// server list a folder inside itself.
constexpr int kMaxTreeDepth = 64;

// The client over one control connection (and the data connections it opens).
class ConnClient : public Client {
 public:
  explicit ConnClient(std::unique_ptr<Conn> c) : c_(std::move(c)) {}
  ~ConnClient() override = default;

  base::Err ChangeDir(const std::string& path) override { return c_->expect("CWD " + path, {250}); }
  base::Err ChangeToParentDir() override { return c_->expect("CDUP", {250}); }

  // The socket is dropped whatever the server answers to QUIT, so later commands on this client
  // fail and a second Close logs an error.
  void Close() override {
    if (auto e = c_->quit(); e.empty()) {
      xlog::info("FTP disconnected.");
    } else {
      xlog::error("FTP disconnect error:", "err", e);
    }
  }

  base::Err Delete(const std::string& name) override {
    auto p = at(name);
    if (!p.ok()) return p.err;
    return c_->expect("DELE " + p.value, {250});
  }

  base::Err DeleteDir(const std::string& name) override {
    auto p = at(name);
    if (!p.ok()) return p.err;
    return removeTree(p.value, 0);
  }

  base::Result<std::string> Get(const std::string& path) override {
    using R = base::Result<std::string>;
    auto s = c_->retr(path);
    if (!s.ok()) return R::Fail(s.err);
    std::string all;
    std::vector<char> buf(64 * 1024);
    base::Err err;
    while (true) {
      auto r = s.value->read(buf);
      all.append(buf.data(), r.n);
      if (!r.err.empty()) {
        err = r.err;
        break;
      }
      if (r.eof) break;
    }
    // The closing reply is read even after a failed read, to keep the control connection in step.
    // It matters after a normal end too: a closed data connection alone does not prove that the
    // whole file was sent.
    auto closeErr = s.value->close();
    if (!err.empty()) return R::Fail(err);
    if (!closeErr.empty()) return R::Fail(closeErr);
    return R::Ok(std::move(all));
  }

  base::Result<Dir> GetCurrentDir() override {
    using R = base::Result<Dir>;
    auto cur = c_->pwd();
    if (!cur.ok()) return R::Fail(cur.err);
    auto entries = c_->list(cur.value);
    if (!entries.ok()) return R::Fail(entries.err);
    Dir d;
    d.path = cur.value;
    d.dirFile.reserve(entries.value.size());
    for (auto& e : entries.value) d.dirFile.push_back(toDirFile(e));
    return R::Ok(std::move(d));
  }

  base::Err Login(const std::string& user, const std::string& password) override { return c_->login(user, password); }

  base::Err NewDir(const std::string& name) override {
    auto p = at(name);
    if (!p.ok()) return p.err;
    return c_->expect("MKD " + p.value, {257});
  }

  base::Err Put(const std::string& name, iox::Reader& src) override { return c_->stor(name, src); }

  // The stream refers to this client's Conn and reads the transfer's last reply when it closes, so
  // it must be closed before the next command and while the client still exists.
  base::Result<std::unique_ptr<DataStream>> Retr(const std::string& name) override {
    auto p = at(name);
    if (!p.ok()) return base::Result<std::unique_ptr<DataStream>>::Fail(p.err);
    return c_->retr(p.value);
  }

  base::Result<std::uint64_t> Size(const std::string& name) override {
    auto p = at(name);
    if (!p.ok()) return base::Result<std::uint64_t>::Fail(p.err);
    return c_->size(p.value);
  }

 private:
  // The current remote folder joined with name.
  base::Result<std::string> at(const std::string& name) {
    auto cur = c_->pwd();
    if (!cur.ok()) return cur;
    return base::Result<std::string>::Ok(joinPath(cur.value, name));
  }

  // Empties path (files deleted, sub-folders emptied and removed) and
  // removes it, addressing everything by full path so that the connection's
  // current folder stays where it was.
  base::Err removeTree(const std::string& path, int depth) {
    // The top folder is depth 0, so 65 nested levels (0 to 64) are handled and the next one fails.
    // Whatever was deleted before a failure stays deleted.
    if (depth > kMaxTreeDepth) return "folder tree too deep: " + path;
    auto entries = c_->list(path);
    if (!entries.ok()) return entries.err;
    for (auto& e : entries.value) {
      // Following "." or ".." would turn the deletion on the folder itself or its parent, and a
      // name with a slash could address something outside path.
      if (e.selfOrParent || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos) continue;
      std::string child = joinPath(path, e.name);
      base::Err err = e.type == EntryType::Folder ? removeTree(child, depth + 1) : c_->expect("DELE " + child, {250});
      if (!err.empty()) return err;
    }
    return c_->expect("RMD " + path, {250});
  }

  std::unique_ptr<Conn> c_;
};

}  // namespace

std::unique_ptr<Client> NewClient(const std::string& addr, std::chrono::milliseconds timeout) {
  auto c = Conn::dial(addr, timeout);
  if (!c.ok()) {
    xlog::error("FTP connect error:", "err", c.err);
    return nullptr;
  }
  return std::make_unique<ConnClient>(std::move(c.value));
}

}  // namespace ftpx
