// SPDX-License-Identifier: MIT
// UTF-8 validation and lossy conversion of bytes to UTF-8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::utils {

// Where UTF-8 validation failed: the valid prefix's length, and the length of
// the invalid sequence (1 to 3), or none when the input ends inside a sequence.
struct BRINDLECOT_DAT_EXPORT Utf8Error {
  std::size_t valid_up_to;
  std::optional<std::uint8_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string description() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};
BRINDLECOT_DAT_EXPORT std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;
// Each maximal invalid subpart becomes one U+FFFD.
BRINDLECOT_DAT_EXPORT std::string to_utf8_lossy(std::string_view bytes);
// The length of the UTF-8 sequence that `lead` starts, in valid UTF-8.
constexpr std::size_t utf8_sequence_length(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
// The code point of the sequence at `i` of valid UTF-8 `text`, and `i`
// moved past it; a sequence cut by the end of the text takes what is left.
inline char32_t next_utf8_code_point(std::string_view text, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = std::min(utf8_sequence_length(lead), text.size() - i);
  char32_t cp = length == 1 ? lead : lead & (0x7FU >> utf8_sequence_length(lead));
  for (std::size_t k = 1; k < length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
  }
  i += length;
  return cp;
}

// Appends code point `cp` (at most U+10FFFF) to `out` as UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 as UTF-8, each unpaired surrogate as U+FFFD: names on Windows.
BRINDLECOT_DAT_EXPORT std::string utf16_to_utf8_lossy(std::u16string_view units);
// The code point at `i`, an unpaired surrogate read as U+FFFD, and moves `i`
// past it. Code points in this order are UTF-8 in byte order.
BRINDLECOT_DAT_EXPORT char32_t next_utf16_code_point(std::u16string_view units,
                                                     std::size_t& i) noexcept;

}  // namespace brindlecot_dat::utils
