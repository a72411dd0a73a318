// SPDX-License-Identifier: MIT
// A path here is the system's bytes.
#include "brindlecot_dat/path_display.hpp"

#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string path_bytes(const std::filesystem::path& path) { return path.native(); }

std::string native_bytes(std::string_view units) { return std::string(units); }

bool path_bytes_less(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  return a.native() < b.native();
}

}  // namespace brindlecot_dat::utils
