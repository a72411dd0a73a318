// SPDX-License-Identifier: MIT
// A path here is UTF-16, which need not be well formed: it is compared and
// shown as UTF-8, each unpaired surrogate as U+FFFD.
#include "brindlecot_dat/path_display.hpp"

#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {

namespace {

std::u16string_view units_of(std::wstring_view text) noexcept {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path_bytes(path); }

std::string path_bytes(const std::filesystem::path& path) {
  return utf16_to_utf8_lossy(units_of(path.native()));
}

std::string native_bytes(std::wstring_view units) { return utf16_to_utf8_lossy(units_of(units)); }

bool path_bytes_less(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  // Code points compare as their UTF-8 forms do, so no copy is made.
  const std::u16string_view x = units_of(a.native());
  const std::u16string_view y = units_of(b.native());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    const char32_t cx = next_utf16_code_point(x, i);
    const char32_t cy = next_utf16_code_point(y, j);
    if (cx != cy) return cx < cy;
  }
  return i == x.size() && j < y.size();
}

}  // namespace brindlecot_dat::utils
