// SPDX-License-Identifier: MIT
#include "brindlecot_content/error.hpp"

namespace brindlecot_content {

Error Error::from(const brindlecot_dat::DatError& error) {
  std::vector<std::string> chain{error.message()};
  // A decode error's display form is laid out; an I/O error's is one line.
  const bool decoded = error.get_if<brindlecot_dat::DatError::BinRead>() != nullptr;
  if (auto cause = error.cause_message()) chain.push_back(std::move(*cause));
  Error converted(std::move(chain));
  if (decoded) converted.laid_out_.back() = true;
  return converted;
}

}  // namespace brindlecot_content
