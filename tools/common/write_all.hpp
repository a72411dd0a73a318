// SPDX-License-Identifier: MIT
// The one way the tools write to a descriptor: stdout's buffer, error
// reports and messages, log records and extracted files all go through it.
#pragma once

#include <string_view>

namespace brindlecot_tools {

// Writes every byte of `text` to `fd` through the library's stream write
// (brindlecot_dat::utils::write_all), which retries when interrupted and
// waits while a descriptor its reader made non-blocking is full. False with
// the system's code in last_os_error() (system.hpp) when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view text);

}  // namespace brindlecot_tools
