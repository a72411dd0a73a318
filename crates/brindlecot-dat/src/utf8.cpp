// SPDX-License-Identifier: MIT
#include "brindlecot_dat/utf8.hpp"

#include <fmt/format.h>

namespace brindlecot_dat::utils {

namespace {

// Scans one UTF-8 sequence at `i`. Returns its length when well formed, or
// the negated length of its maximal valid prefix when it is not (at least 1),
// or 0 when the input ends before the sequence could be judged. The one
// statement of which byte sequences are UTF-8: validation, the lossy
// conversion and the client text decoder all read it from here.
int scan_utf8_sequence(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int len = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Second-byte ranges that exclude overlong forms and surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;  // 80..C1 and F5..FF never start a sequence
  }
  for (int k = 1; k < len; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= s.size()) return 0;
    const std::uint8_t b = byte(at);
    const std::uint8_t min = k == 1 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 1 ? hi : std::uint8_t{0xBF};
    if (b < min || b > max) return -k;
  }
  return len;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case in labels and paths.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = scan_utf8_sequence(bytes, i);
    if (n == 0) return Utf8Error{i, std::nullopt};
    if (n < 0) return Utf8Error{i, static_cast<std::uint8_t>(-n)};
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string Utf8Error::description() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string to_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto err = validate_utf8(bytes);
    if (!err) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, err->valid_up_to);
    out += kReplacement;
    // An unfinished sequence at the end is one replacement for all of it.
    const std::size_t skip = err->error_len ? *err->error_len : bytes.size() - err->valid_up_to;
    bytes.remove_prefix(err->valid_up_to + skip);
  }
  return out;
}

char32_t next_utf16_code_point(std::u16string_view units, std::size_t& i) noexcept {
  const char16_t unit = units[i++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
    const char16_t low = units[i++];
    return 0x10000 + ((char32_t{unit} - 0xD800) << 10U) + (char32_t{low} - 0xDC00);
  }
  return 0xFFFD;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    append_utf8(out, next_utf16_code_point(units, i));
  }
  return out;
}

}  // namespace brindlecot_dat::utils
