// SPDX-License-Identifier: MIT
// The one way the tools write to a descriptor: stdout's buffer, error
// reports and messages, log records and extracted files all go through it.
#pragma once

#include <string_view>

namespace brindlecot_tools {

// Writes every byte of `text` to `fd`, retrying when interrupted and waiting
// while a descriptor its reader made non-blocking is full. False with the
// system's code in last_os_error() (system.hpp) when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view text);

}  // namespace brindlecot_tools
