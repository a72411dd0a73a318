// SPDX-License-Identifier: MIT
#include "brindlecot_dat/path_display.hpp"

#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {

// Turns a path's native string into UTF-8 for display, replacing malformed sequences rather than
// failing.
std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace brindlecot_dat::utils
