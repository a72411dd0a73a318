// SPDX-License-Identifier: MIT
#include "brindlecot_content/error.hpp"

namespace brindlecot_content {

Error Error::from(const brindlecot_dat::DatError& error) {
  std::vector<std::string> chain{error.message()};
  if (auto cause = error.cause_message()) chain.push_back(std::move(*cause));
  return Error(std::move(chain));
}

}  // namespace brindlecot_content
