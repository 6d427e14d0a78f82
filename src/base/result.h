// Result<T>: a value or an Err. It is std::expected underneath, marked
// [[nodiscard]] so that an error cannot be dropped unseen, and it converts
// from an Err so that `return err;` reads naturally.
//
// TRY(expr) evaluates an Err or a Result<T>; on error it returns the error
// from the enclosing function (which returns Err or Result<U>), otherwise it
// yields the value (nothing for Err and Result<void>):
//
//   auto key = TRY(store.Get(ctx, name));
//   TRY(file.Sync());
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace kavelo {

template <class T>
class [[nodiscard]] Result : public std::expected<T, Err> {
 public:
  using Base = std::expected<T, Err>;
  using Base::Base;
  Result(Err err) : Base(std::unexpect, std::move(err)) {}  // NOLINT: implicit on purpose
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  // The error, or an empty Err when there is a value.
  Err err() const { return this->has_value() ? Err() : this->error(); }
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Err> {
 public:
  using Base = std::expected<void, Err>;
  using Base::Base;
  Result(Err err)  // NOLINT: implicit on purpose
      : Base(err ? Base(std::unexpect, std::move(err)) : Base()) {}
  Err err() const { return this->has_value() ? Err() : this->error(); }
};

namespace detail {
inline bool TryFailed(const Err& e) { return static_cast<bool>(e); }
template <class T>
bool TryFailed(const Result<T>& r) { return !r.has_value(); }
inline Err TryError(Err&& e) { return std::move(e); }
inline Err TryError(const Err& e) { return e; }
template <class T>
Err TryError(Result<T>&& r) { return std::move(r.error()); }
template <class T>
Err TryError(const Result<T>& r) { return r.error(); }
inline void TryValue(Err&&) {}
inline void TryValue(const Err&) {}
template <class T>
T TryValue(Result<T>&& r) {
  if constexpr (std::is_void_v<T>) return;
  else return std::move(*r);
}
template <class T>
T TryValue(const Result<T>& r) {
  if constexpr (std::is_void_v<T>) return;
  else return *r;
}
}  // namespace detail

}  // namespace kavelo

#define TRY(expr)                                                         \
  ({                                                                      \
    auto&& kavelo_try_ = (expr);                                          \
    if (::kavelo::detail::TryFailed(kavelo_try_))                         \
      return ::kavelo::detail::TryError(std::move(kavelo_try_));          \
    ::kavelo::detail::TryValue(std::move(kavelo_try_));                   \
  })
