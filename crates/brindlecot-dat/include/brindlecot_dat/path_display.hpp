// SPDX-License-Identifier: MIT
// Paths shown in messages.
#pragma once

#include <filesystem>
#include <string>
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// A path as text: its bytes as UTF-8, each invalid sequence shown as U+FFFD.
BRINDLECOT_DAT_EXPORT std::string display_path(const std::filesystem::path& path);

}  // namespace brindlecot_dat::utils
