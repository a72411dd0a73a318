// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>
#include <cstdint>
#include <span>

#include "brindlecot_dat/file.hpp"

namespace brindlecot_tools {

// Passes the text's bytes to the library's writer and turns its outcome into true, or false with
// the system code left in errno.
bool write_all(int fd, std::string_view text) {
  const auto written = brindlecot_dat::utils::write_all(
      fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (written) return true;
  errno = written.error().raw_os_error();
  return false;
}

}  // namespace brindlecot_tools
