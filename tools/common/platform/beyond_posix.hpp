// SPDX-License-Identifier: MIT
// What the tools' POSIX side asks that POSIX does not say: each system that
// has it defines it in a file of its own (platform/linux for Linux), so that
// another POSIX system needs only that one small file.
#pragma once

#include <cstddef>
#include <optional>

namespace brindlecot_tools::platform {

// The number of cores this process may run on, by its CPU affinity; none
// where the system cannot tell.
[[nodiscard]] std::optional<std::size_t> affinity_cores() noexcept;

}  // namespace brindlecot_tools::platform
