// ValueOr<T, E>: one value or one error, with the accessors every result type here shares. The
// result types derive from it and add only how they are made.
#pragma once

#include <utility>
#include <variant>

namespace fenn {

template <class T, class E>
class ValueOr {
 public:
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
  E take_error() { return std::get<1>(std::move(v_)); }

 protected:
  template <class... A>
  explicit ValueOr(std::in_place_index_t<0> i, A&&... a) : v_(i, std::forward<A>(a)...) {}
  template <class... A>
  explicit ValueOr(std::in_place_index_t<1> i, A&&... a) : v_(i, std::forward<A>(a)...) {}

 private:
  std::variant<T, E> v_;
};

}  // namespace fenn
