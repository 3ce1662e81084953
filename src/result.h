// Result<T, E>: a value or an error, for every fallible operation. No
// exceptions cross module boundaries.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "error.h"

namespace vexlo {

// Wraps an error so that it converts into any Result<T, E>.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  // The decayed type holds the error by value, so a Failure made from a const reference does not
  // refer back to the caller's object.
  return {std::forward<E>(error)};
}

[[noreturn]] inline void broken_invariant(const char* what) {
  std::fprintf(stderr, "vexlo: broken invariant: %s\n", what);
  std::abort();
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function returning Result<T> can return a plain T. The index, not the type,
  // picks the alternative, so this still works when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  Result(Failure<U> failure) : v_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the wrong side aborts through broken_invariant instead of throwing
  // std::bad_variant_access, since no exceptions may leave a module.
  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  // The rvalue overload moves the value out, leaving a moved-from T in the Result.
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { check(false); return std::get<1>(v_); }
  E&& error() && { check(false); return std::get<1>(std::move(v_)); }

 private:
  // want_value is true for the value accessors and false for the error accessors.
  void check(bool want_value) const {
    if (ok() != want_value) broken_invariant(want_value ? "Result has no value" : "Result has no error");
  }
  std::variant<T, E> v_;
};

// A fallible operation without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed Result<void> is a success.
  Result() = default;
  template <class U>
  Result(Failure<U> failure) : error_(E(std::move(failure.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    if (!failed_) broken_invariant("Result has no error");
    return error_;
  }
  E&& error() && {
    if (!failed_) broken_invariant("Result has no error");
    return std::move(error_);
  }

 private:
  // Left default-constructed on success, so E needs a default constructor.
  E error_{};
  bool failed_ = false;
};

}  // namespace vexlo
