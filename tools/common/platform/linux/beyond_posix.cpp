// SPDX-License-Identifier: MIT
#include "platform/beyond_posix.hpp"

#include <sched.h>

namespace brindlecot_tools::platform {

std::optional<std::size_t> affinity_cores() noexcept {
  // The set the process may run on (taskset, a container's cpuset), not
  // every core of the machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace brindlecot_tools::platform
