#pragma once
// Errors are values: an operation answers its value and an error text (empty
// on success). Error texts are the program's "NG_..." codes or the system's
// or peer's own text.
#include <string>
#include <utility>

namespace base {

template <typename T>
struct Result {
  T value{};
  std::string err;

  bool ok() const { return err.empty(); }
  static Result Ok(T v) { return Result{std::move(v), {}}; }
  static Result Fail(std::string e) { return Result{T{}, std::move(e)}; }
};

// Operations with no value answer only the error text.
using Err = std::string;

}  // namespace base
