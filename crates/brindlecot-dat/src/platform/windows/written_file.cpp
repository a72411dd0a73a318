// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>

#include "brindlecot_dat/file.hpp"
#include "platform/platform.hpp"

namespace brindlecot_dat::platform {

namespace {

// One WriteFile call takes a 32-bit length.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30U;

}  // namespace

IoResult<void> write_all_at(utils::NativeHandle file, std::span<const std::uint8_t> bytes,
                            std::uint64_t offset) {
  while (!bytes.empty()) {
    // The position travels with each call, split into two 32-bit halves: offset 0x100000005 gives
    // Offset 5 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    // Capping before the cast keeps the length from being truncated to 32 bits; 3 GiB takes at
    // least three rounds.
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    DWORD put = 0;
    if (::WriteFile(file, bytes.data(), wanted, &put, &at) == 0) {
      return tl::make_unexpected(IoError::last_os_error());
    }
    // Advances by what was actually written, so a partial write resumes at the first byte not yet
    // stored.
    bytes = bytes.subspan(put);
    offset += put;
  }
  // Empty input gets here without any system call.
  return {};
}

}  // namespace brindlecot_dat::platform

namespace brindlecot_dat::utils {

IoResult<void> write_all(NativeHandle file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), platform::kLargestWrite));
    if (::WriteFile(file, bytes.data(), wanted, &put, nullptr) == 0) {
      return tl::make_unexpected(IoError::last_os_error());
    }
    // A pipe its reader made non-blocking takes nothing while it is full:
    // wait, as for any full pipe.
    if (put == 0) {
      ::Sleep(1);
      continue;
    }
    bytes = bytes.subspan(put);
  }
  return {};
}

}  // namespace brindlecot_dat::utils
