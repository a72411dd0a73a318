// SPDX-License-Identifier: MIT
// The one way this tool writes to a descriptor: stdout's buffer, the error
// report and log records all go through it.
#pragma once

#include <string_view>

namespace emote_inspector {

// Writes every byte of `text` to `fd`, retrying when interrupted and waiting
// (poll) while a descriptor its reader made non-blocking is full. False with
// errno set when a write fails.
[[nodiscard]] bool write_all(int fd, std::string_view text);

}  // namespace emote_inspector
