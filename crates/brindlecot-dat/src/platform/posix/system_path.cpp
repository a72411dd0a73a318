// SPDX-License-Identifier: MIT
#include "brindlecot_dat/system_path.hpp"

namespace brindlecot_dat::utils {

// No prefix changes what a POSIX call takes; PATH_MAX is the kernel's.
std::filesystem::path system_path(const std::filesystem::path& path) { return path; }

}  // namespace brindlecot_dat::utils
