// Result<T>: a value or an EngineError. Engine failures travel as values, never as exceptions.
// Result<void> is success or an error. FENN_TRY returns early with the error of a failed step.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "fenn-engine/io/error.h"
#include "fenn-engine/project/value_or_error.h"

namespace fenn {

template <class T>
class [[nodiscard]] Result : public ValueOr<T, EngineError> {
 public:
  Result(EngineError e) : ValueOr<T, EngineError>(std::in_place_index<1>, std::move(e)) {}  // NOLINT: implicit on purpose
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, EngineError> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : ValueOr<T, EngineError>(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT: implicit on purpose
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(EngineError e) : e_(std::move(e)) {}  // NOLINT: implicit on purpose
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const EngineError& error() const { return *e_; }
  EngineError take_error() { return std::move(*e_); }

 private:
  std::optional<EngineError> e_;
};

using Status = Result<void>;

}  // namespace fenn

#define FENN_CONCAT_INNER(a, b) a##b
#define FENN_CONCAT(a, b) FENN_CONCAT_INNER(a, b)

// FENN_TRY(expr): expr gives a Result; on failure the enclosing function returns its error.
#define FENN_TRY(...)                                                   \
  do {                                                                  \
    auto&& fenn_try_r_ = (__VA_ARGS__);                                 \
    if (!fenn_try_r_.ok()) return fenn_try_r_.take_error();            \
  } while (0)

// FENN_TRY_ASSIGN(decl, expr): decl = the value of expr, or return its error.
#define FENN_TRY_ASSIGN(decl, ...) FENN_TRY_ASSIGN_IMPL(FENN_CONCAT(fenn_try_v_, __LINE__), decl, __VA_ARGS__)
#define FENN_TRY_ASSIGN_IMPL(tmp, decl, ...)        \
  auto tmp = (__VA_ARGS__);                         \
  if (!tmp.ok()) return tmp.take_error();           \
  decl = std::move(tmp).value()
