/*
 * Pushes one local file to an FTP server under a random name and reports it by events. The bytes
 * are pulled through a chain: the client reads from Md5Tee, which reads from the progress reader,
 * which reads from the open file, so one pass serves sending, progress and hashing. The digest is
 * computed on a worker thread and is ready only after that thread has been joined. FtpPutOta then
 * combines it with the size and time taken before the upload.
 */
#include "cxftp/cxftp.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "xlog/xlog.h"

namespace cxftp {

namespace {

// Feeds every byte read through it into an MD5 digest. The digest runs on
// a thread of its own, a few chunks behind the upload: on a fast link MD5
// costs more than sending, and this way the two overlap instead of adding
// up. The queue is bounded, so memory stays flat whatever the file size.
class Md5Tee : public iox::Reader {
 public:
  explicit Md5Tee(iox::Reader& src) : src_(src), md_(EVP_MD_CTX_new()) {
    if (md_) EVP_DigestInit_ex(md_, EVP_md5(), nullptr);
    // The thread starts last, when every member it uses is set. If md_ is null the bytes still
    // pass through, and hexDigest answers "".
    hasher_ = std::thread([this] { run(); });
  }
  ~Md5Tee() override {
    // The worker uses md_, and a std::thread must not be destroyed while joinable, so it is joined
    // before anything is freed.
    finish();
    EVP_MD_CTX_free(md_);
  }

  iox::ReadResult read(std::span<char> buf) override {
    iox::ReadResult r = src_.read(buf);
    if (r.n > 0) push(buf.data(), r.n);
    return r;
  }

  // Waits until every byte read so far is hashed; the digest in hex.
  std::string hexDigest() {
    // No read may follow: with the worker gone nothing drains the queue, and the fifth push would
    // wait forever.
    finish();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!md_ || EVP_DigestFinal_ex(md_, out, &len) != 1) return {};
    return base::hexLower(out, len);
  }

 private:
  static constexpr std::size_t kDepth = 4;

  void push(const char* p, std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return full_.size() < kDepth; });
    std::vector<char> chunk;
    // A new buffer is made only when no spare is left; with three queued and one being hashed,
    // that makes five at most.
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.assign(p, p + n);
    full_.push_back(std::move(chunk));
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return !full_.empty() || done_; });
      // done_ alone does not end the loop: chunks still queued are hashed first.
      if (full_.empty()) return;
      std::vector<char> chunk = std::move(full_.front());
      full_.pop_front();
      // Hashing without the lock is what lets push go on meanwhile; the chunk is the worker's
      // alone by now.
      lock.unlock();
      if (md_) EVP_DigestUpdate(md_, chunk.data(), chunk.size());
      lock.lock();
      spare_.push_back(std::move(chunk));
      cv_.notify_all();
    }
  }

  void finish() {
    {
      // Set under the lock, or the worker could test done_, miss the notification and sleep
      // forever.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // The destructor's call after hexDigest finds nothing left to join.
    if (hasher_.joinable()) hasher_.join();
  }

  iox::Reader& src_;
  EVP_MD_CTX* md_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<char>> full_;
  std::vector<std::vector<char>> spare_;
  bool done_ = false;
  std::thread hasher_;
};

}  // namespace

nlohmann::json PutReq::toJson() const {
  return nlohmann::json{{"id", id},
                        {"name", name},
                        {"size", size},
                        {"mod_time", ftpx::rfc3339(modTime, modTimeOffset)},
                        {"md5_hash", md5Hash},
                        {"kind", kind}};
}

std::string newUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  // Only the top bits are fixed: 0xab becomes 0x4b here, and 0xff becomes 0xbf in the next step.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string h = base::hexLower(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::unique_ptr<ftpx::Client> FtpCtx::NewFtpClient() const {
  if (ftpAddr.empty()) {
    xlog::error("env:FTP_ADDR is empty.");
    return nullptr;
  }
  xlog::debug("use cxs ftp addr", "addr", ftpAddr);
  return ftpx::NewClient(ftpAddr, kDialTimeout);
}

FtpCtx::Stored FtpCtx::Put(const std::string& remoteName, iox::Reader& src) const {
  auto c = NewFtpClient();
  if (!c) return {{}, ftpAddr.empty() ? "NG_CXS_ADDR" : "NG_CONNECT"};
  if (auto e = c->Login(user, password); !e.empty()) {
    xlog::error("FTP login error:", "err", e);
    c->Close();
    return {{}, e};
  }
  Md5Tee tee(src);
  base::Err err = c->Put(remoteName, tee);
  std::string md5 = tee.hexDigest();
  c->Close();
  return {md5, err};
}

base::Result<PutReq> FtpPutOta(const FtpCtx& fc, const std::string& localPath, const std::string& kind) {
  using R = base::Result<PutReq>;
  iox::File file;
  if (auto e = file.open(localPath); !e.empty()) {
    xlog::error("Open file error:", "err", e, "file", localPath);
    return R::Fail(e);
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so size and time belong to the very file being sent
  // even if the path is replaced meanwhile.
  if (::fstat(file.fd(), &st) != 0) {
    std::string e = std::strerror(errno);
    xlog::error("Stat file error:", "err", e, "file", localPath);
    return R::Fail(e);
  }
  std::string id = newUuid();
  if (id.empty()) {
    xlog::error("Generate random uuid error:", "err", "random source failed");
    return R::Fail("NG_UUID");
  }
  iox::ProgressReader reader(file, st.st_size, [&](std::int64_t progress, std::int64_t total) {
    if (fc.ctx) fc.ctx->emit("ftp:put", host::Json::array({host::Json::array({progress, total})}));
  });
  auto stored = fc.Put(id, reader);
  if (!stored.err.empty()) {
    xlog::error("FTP put error:", "err", stored.err, "file", localPath);
    return R::Fail(stored.err);
  }
  PutReq req;
  req.id = id;
  req.name = std::filesystem::path(localPath).filename().string();
  req.size = st.st_size;
  req.modTime = ftpx::Stamp{st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  std::tm tm{};
  // The offset is the one in force at the file's time, not now: in a zone one hour ahead in winter
  // and two in summer, a file changed in January and pushed in July gets 3600. If the conversion
  // fails it stays 0.
  time_t sec = st.st_mtim.tv_sec;
  if (::localtime_r(&sec, &tm)) req.modTimeOffset = static_cast<int>(tm.tm_gmtoff);
  req.md5Hash = stored.md5;
  req.kind = kind;
  auto j = req.toJson();
  xlog::debug("ftp:put:end", "id", req.id, "name", req.name, "size", req.size, "md5_hash", req.md5Hash, "mod_time",
              j["mod_time"]);
  if (fc.ctx) fc.ctx->emit("ftp:put:end", host::Json::array({j}));
  return R::Ok(std::move(req));
}

}  // namespace cxftp
