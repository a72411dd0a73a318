// SPDX-License-Identifier: MIT
// The general error value used above the resource layer: a message and an
// ordered chain of causes, outermost first.
#pragma once

#include <cstddef>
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
  static Error from(const brindlecot_dat::DecodeError& error) {
    Error decoded = msg(error.display());
    decoded.laid_out_.front() = true;
    return decoded;
  }

  // Wraps this error under a new outermost message.
  Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    laid_out_.insert(laid_out_.begin(), false);
    return std::move(*this);
  }

  // Whether chain()[index] is a block its producer laid out (a decode
  // error's backtrace, several lines with their own emphasis) rather than a
  // one-line message, which may carry file names and archive texts.
  bool is_laid_out(std::size_t index) const noexcept {
    return index < laid_out_.size() && laid_out_[index];
  }

  // Marks an error the process or the system caused by running out of
  // descriptors or memory, rather than the file it names; context keeps it.
  Error out_of_resources() && {
    out_of_resources_ = true;
    return std::move(*this);
  }
  bool is_out_of_resources() const noexcept { return out_of_resources_; }

  const std::string& message() const noexcept { return chain_.front(); }
  // Every message below the outermost one, outermost first.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  const std::vector<std::string>& chain() const noexcept { return chain_; }

 private:
  explicit Error(std::vector<std::string> chain)
      : chain_(std::move(chain)), laid_out_(chain_.size(), false) {}
  std::vector<std::string> chain_;
  std::vector<bool> laid_out_;
  bool out_of_resources_ = false;
};

template <class T>
using Result = brindlecot_dat::Expected<T, Error>;

}  // namespace brindlecot_content
