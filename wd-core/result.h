// Failures as values: Result<T> holds either a T or an Error with a text for the person or the log.
// Nothing in the program throws across a module border; library exceptions are caught where they
// are thrown and turned into an Error.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace wd {

// An error text, and the operating system's errno when the failure came from a system call
// (0 otherwise); callers tell "disk full" or "access denied" apart by it.
struct Error {
  std::string message;
  int os_errno = 0;
};

// An Error from the operating system: strerror(code) + " (os error N)".
Error os_error(int code);
// os_error for errno, with a "what: " prefix when what is not empty.
Error os_error_now(const std::string& what = {});

inline Error fail(std::string message) { return Error{std::move(message), 0}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }
  T value_or(T other) const { return ok() ? std::get<0>(v_) : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }
  Error take_error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace wd

#define WD_CONCAT_INNER(a, b) a##b
#define WD_CONCAT(a, b) WD_CONCAT_INNER(a, b)

// WD_TRY(auto x, make_x()); returns the error from the enclosing function when make_x() failed.
#define WD_TRY(decl, expr) WD_TRY_IMPL(WD_CONCAT(wd_try_, __LINE__), decl, expr, return)
// WD_TRY_VOID(do_it()); for a Result<void>.
#define WD_TRY_VOID(expr) WD_TRY_VOID_IMPL(WD_CONCAT(wd_try_, __LINE__), expr, return)
// The same inside a coroutine (co_return).
#define WD_CO_TRY(decl, expr) WD_TRY_IMPL(WD_CONCAT(wd_try_, __LINE__), decl, expr, co_return)
#define WD_CO_TRY_VOID(expr) WD_TRY_VOID_IMPL(WD_CONCAT(wd_try_, __LINE__), expr, co_return)

#define WD_TRY_IMPL(tmp, decl, expr, ret)  \
  auto tmp = (expr);                       \
  if (!tmp.ok()) ret std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
#define WD_TRY_VOID_IMPL(tmp, expr, ret) \
  if (auto tmp = (expr); !tmp.ok()) ret std::move(tmp).take_error()
