#pragma once
// A named native library whose procedures are called by name with machine
// words, loaded on the first call and kept for the life of the process.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dllx {

using Word = std::uintptr_t;

struct CallResult {
  Word r1 = 0;  // the procedure's result word (meaningless for a procedure without one)
  Word r2 = 0;  // a second result word; always 0 on this platform's calls
  std::string err;
};

class Dllx {
 public:
  virtual ~Dllx() = default;
  // Calls the procedure with up to four word arguments. err is the loader's
  // text when the library or the procedure cannot be had (nothing is
  // called), else the system's text for the errno the procedure left, or
  // empty when it left 0.
  virtual CallResult Call(const std::string& proc, const std::vector<Word>& args) = 0;
};

class Dll final : public Dllx {
 public:
  explicit Dll(std::string path) : path_(std::move(path)) {}
  ~Dll() override;  // the library stays loaded: callbacks may still run in it
  CallResult Call(const std::string& proc, const std::vector<Word>& args) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mu_;
  void* handle_ = nullptr;
  std::unordered_map<std::string, void*> procs_;
};

// A lazily loading library for path.
std::shared_ptr<Dllx> NewLazyDLL(std::string path);

}  // namespace dllx
