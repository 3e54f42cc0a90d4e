// Result<T, E>: the value of an operation that can fail. Errors are values in
// Korvex; exceptions never cross a module boundary, a thread's body or the C ABI.
//
//   Result<Channel, ProtocolError> open(...);
//   auto channel = open(...);
//   if (!channel) return Err(channel.error());
//   use(*channel);
//
// `Ok(v)` and `Err(e)` build results without naming their types; `Result<void, E>`
// carries only success or an error.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace korvex {

// Each has a constructor of its own, so that `Err(e)` builds one with every
// compiler (clang before 16 has no aggregates built with parentheses).
template <class E>
struct Err {
  constexpr Err(E e) : error(std::move(e)) {}
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T>
struct Ok {
  constexpr Ok(T v) : value(std::move(v)) {}
  T value;
};
template <class T>
Ok(T) -> Ok<T>;

struct OkVoid {};
inline OkVoid ok() { return {}; }

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  requires std::is_constructible_v<T, U&&> Result(Ok<U>&& ok) : state_(std::in_place_index<0>, std::move(ok.value)) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Err<F>&& err)
      : state_(std::in_place_index<1>, std::move(err.error)) {}
  template <class F>
  requires std::is_constructible_v<E, const F&> Result(const Err<F>& err) : state_(std::in_place_index<1>, err.error) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check(true);
    return std::get<0>(state_);
  }
  const T& value() const& {
    check(true);
    return std::get<0>(state_);
  }
  T&& value() && {
    check(true);
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    check(false);
    return std::get<1>(state_);
  }
  const E& error() const& {
    check(false);
    return std::get<1>(state_);
  }
  E&& error() && {
    check(false);
    return std::get<1>(std::move(state_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check(bool want_value) const {
    if (has_value() != want_value) std::abort();  // a broken invariant: read of the wrong side
  }
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(OkVoid) {}
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Err<F>&& err) : error_(std::in_place, std::move(err.error)) {}
  template <class F>
  requires std::is_constructible_v<E, const F&> Result(const Err<F>& err) : error_(std::in_place, err.error) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {
    if (!has_value()) std::abort();
  }

  E& error() & {
    if (has_value()) std::abort();
    return *error_;
  }
  const E& error() const& {
    if (has_value()) std::abort();
    return *error_;
  }
  E&& error() && {
    if (has_value()) std::abort();
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace korvex
