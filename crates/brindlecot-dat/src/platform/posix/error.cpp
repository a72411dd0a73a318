// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

std::string os_error_text(int code) { return std::strerror(code); }

int last_os_error_code() noexcept { return errno; }

// An errno is the system's own code.
std::optional<int> os_error_of_errno(int err) noexcept { return err; }

bool means_out_of_memory(int code) noexcept { return code == ENOMEM; }

bool means_out_of_descriptors(int code) noexcept { return code == EMFILE || code == ENFILE; }

// A quota reached is the same as a full disk for the writer.
bool means_out_of_space(int code) noexcept { return code == ENOSPC || code == EDQUOT; }

}  // namespace brindlecot_dat::platform
