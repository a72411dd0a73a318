// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "platform/windows/wide.hpp"

namespace brindlecot_tools {

namespace windows {

bool write_all_to(HANDLE file, std::string_view bytes) {
  // One WriteFile takes a 32-bit length.
  constexpr std::size_t kLargestWrite = std::size_t{1} << 30U;
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    if (::WriteFile(file, bytes.data(), wanted, &put, nullptr) == 0) return false;
    // A pipe its reader made non-blocking takes nothing while it is full:
    // wait, as for any full pipe.
    if (put == 0) {
      ::Sleep(1);
      continue;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace windows

bool write_all(int fd, std::string_view text) {
  // The descriptor's own handle: the C runtime's text mode never sees the
  // bytes, so a "\n" stays one byte, as on POSIX.
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return windows::write_all_to(file, text);
}

}  // namespace brindlecot_tools
