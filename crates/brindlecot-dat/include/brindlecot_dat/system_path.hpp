// SPDX-License-Identifier: MIT
// Paths as the system's calls open them.
#pragma once

#include <filesystem>

#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// `path` as every call that opens, makes or lists a file is given it: on
// Windows, once its full form is too long for the calls without the "\\?\"
// prefix (MAX_PATH), that full form with the prefix ("\\?\UNC\" for a
// share), so that no length limit applies; else, and on other systems, the
// path as given. A full path without "." or ".." is only prefixed, never
// rewritten (Windows would drop a name's trailing dots and spaces).
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::filesystem::path system_path(
    const std::filesystem::path& path);

}  // namespace brindlecot_dat::utils
