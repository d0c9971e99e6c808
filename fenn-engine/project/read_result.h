// ReadResult<T, E>: a value read from a document, or the one failure met while reading it.
// Readers never throw; E is a text for the log unless a caller says otherwise.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "fenn-engine/project/value_or_error.h"

namespace fenn {

// Wraps a failure so that a ReadResult<std::string> can tell its value from its error.
template <class E = std::string>
struct Failure {
  E error;
};

inline Failure<std::string> read_failure(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] ReadResult : public ValueOr<T, E> {
 public:
  ReadResult(Failure<E> f) : ValueOr<T, E>(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT: implicit on purpose
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, ReadResult> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure<E>>)
  ReadResult(U&& v) : ValueOr<T, E>(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT: implicit on purpose
};

}  // namespace fenn
