#include "dllx/dllx.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "xlog/xlog.h"

namespace dllx {

Dll::~Dll() = default;

CallResult Dll::Call(const std::string& proc, const std::vector<Word>& args) {
  xlog::info("dll method call", "method", proc, "params", nlohmann::json(args));
  CallResult out;
  if (args.size() > 4) {
    out.err = std::strerror(E2BIG);
    return out;
  }
  void* fn = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!handle_) {
      dlerror();
      handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle_) {
        const char* e = dlerror();
        out.err = e ? e : "cannot load " + path_;
        return out;
      }
    }
    auto it = procs_.find(proc);
    if (it != procs_.end()) {
      fn = it->second;
    } else {
      dlerror();
      fn = ::dlsym(handle_, proc.c_str());
      if (!fn) {
        const char* e = dlerror();
        out.err = e ? e : "no procedure " + proc;
        return out;
      }
      procs_.emplace(proc, fn);
    }
  }
  // Every argument travels in a full register and the result comes back in
  // one, whatever the procedure's declared integer and pointer types: the
  // words are passed as they are and the caller narrows the result.
  using F0 = Word (*)();
  using F1 = Word (*)(Word);
  using F2 = Word (*)(Word, Word);
  using F3 = Word (*)(Word, Word, Word);
  using F4 = Word (*)(Word, Word, Word, Word);
  errno = 0;
  switch (args.size()) {
    case 0:
      out.r1 = reinterpret_cast<F0>(fn)();
      break;
    case 1:
      out.r1 = reinterpret_cast<F1>(fn)(args[0]);
      break;
    case 2:
      out.r1 = reinterpret_cast<F2>(fn)(args[0], args[1]);
      break;
    case 3:
      out.r1 = reinterpret_cast<F3>(fn)(args[0], args[1], args[2]);
      break;
    default:
      out.r1 = reinterpret_cast<F4>(fn)(args[0], args[1], args[2], args[3]);
      break;
  }
  const int code = errno;
  if (code != 0) out.err = std::strerror(code);
  return out;
}

std::shared_ptr<Dllx> NewLazyDLL(std::string path) { return std::make_shared<Dll>(std::move(path)); }

}  // namespace dllx
