// SPDX-License-Identifier: MIT
// The value-or-error type of every fallible call in these libraries.
#pragma once

#include <utility>

#include <tl/expected.hpp>

namespace brindlecot_dat {

// tl::expected carries no [[nodiscard]], so a dropped result would be caught
// only where a declaration remembered the attribute. Carrying it on the type
// makes the compiler catch every one. Everything else is tl::expected's:
// its constructors, accessors and comparisons apply unchanged, and the
// results of its monadic calls convert back.
template <class T, class E>
class [[nodiscard]] Expected : public tl::expected<T, E> {
 public:
  using Base = tl::expected<T, E>;
  using Base::Base;

  // Not inherited: a using-declaration leaves the default constructor out.
  // Deleted where tl::expected has none.
  Expected() = default;
  // What map(), and_then() and friends give back.
  Expected(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Expected(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace brindlecot_dat
