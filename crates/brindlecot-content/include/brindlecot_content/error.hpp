// SPDX-License-Identifier: MIT
// The general error value used above the resource layer: a message and an
// ordered chain of causes, outermost first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "brindlecot_content/export.hpp"
#include "brindlecot_dat/error.hpp"

namespace brindlecot_content {

class [[nodiscard]] Error {
 public:
  // A message-only error: no cause.
  static Error msg(std::string message) { return Error({std::move(message)}); }
  // Keeps the DatError's message and then its cause, if it has one.
  BRINDLECOT_CONTENT_EXPORT static Error from(const brindlecot_dat::DatError& error);
  // A decode error is one message: its display form carries its own cause.
  static Error from(const brindlecot_dat::DecodeError& error) { return msg(error.display()); }

  // Wraps this error under a new outermost message.
  Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }

  const std::string& message() const noexcept { return chain_.front(); }
  // Every message below the outermost one, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  const std::vector<std::string>& chain() const noexcept { return chain_; }

 private:
  explicit Error(std::vector<std::string> chain) : chain_(std::move(chain)) {}
  std::vector<std::string> chain_;
};

template <class T>
using Result = brindlecot_dat::Expected<T, Error>;

}  // namespace brindlecot_content
