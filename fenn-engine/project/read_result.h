// ReadResult<T, E>: a value read from a document, or the one failure met while reading it.
// Readers never throw; E is a text for the log unless a caller says otherwise.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fenn {

// Wraps a failure so that a ReadResult<std::string> can tell its value from its error.
template <class E = std::string>
struct Failure {
  E error;
};

inline Failure<std::string> read_failure(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT: implicit on purpose
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, ReadResult> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure<E>>)
  ReadResult(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace fenn
