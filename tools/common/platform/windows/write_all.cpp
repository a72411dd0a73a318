// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <io.h>
#include <windows.h>

#include <cstdint>
#include <span>

#include "brindlecot_dat/file.hpp"

namespace brindlecot_tools {

bool write_all(int fd, std::string_view text) {
  // The descriptor's own handle: the C runtime's text mode never sees the
  // bytes, so a "\n" stays one byte, as on POSIX.
  const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const auto written = brindlecot_dat::utils::write_all(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (written) return true;
  ::SetLastError(static_cast<DWORD>(written.error().raw_os_error()));
  return false;
}

}  // namespace brindlecot_tools
