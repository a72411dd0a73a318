// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

IoResult<void> write_all_at(utils::NativeHandle file, std::span<const std::uint8_t> bytes,
                            std::uint64_t offset) {
  while (!bytes.empty()) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return tl::make_unexpected(IoError::from_errno(EFBIG));
    }
    const ssize_t n = ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(IoError::from_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace brindlecot_dat::platform
