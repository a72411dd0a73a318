// SPDX-License-Identifier: MIT
#include "platform_text.hpp"

namespace brindlecot_fixtures {

std::string missing_file_error() { return "No such file or directory (os error 2)"; }

}  // namespace brindlecot_fixtures
