// SPDX-License-Identifier: MIT
// Decoding of client data text to UTF-8, following the WHATWG Encoding
// Standard's decode: a byte-order mark picks UTF-8, UTF-16LE or UTF-16BE,
// anything else is windows-1252. Malformed input never fails; each error
// becomes U+FFFD exactly where the Standard's decoders put one, because keys
// are compared by their decoded bytes and must agree with other decoders.
//
// Written here rather than taken from iconv or ICU: both map the five
// unassigned windows-1252 bytes differently from the Standard's index.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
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

// Appends the run of ASCII bytes starting at `i` in one piece and returns the
// index after it. Most client text is ASCII, and tables hold tens of
// thousands of strings.
std::size_t append_ascii_run(std::string& out, std::span<const std::uint8_t> bytes, std::size_t i) {
  std::size_t end = i;
  while (end < bytes.size() && bytes[end] < 0x80) ++end;
  out.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
  return end;
}

// index-windows-1252 for 0x80..0x9F; the rest of the byte range maps to the
// code point of the same value. The five bytes the index leaves to the C1
// controls (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to those controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

void decode_windows_1252(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i = append_ascii_run(out, bytes, i);
    if (i == bytes.size()) break;
    const std::uint8_t b = bytes[i++];
    append_utf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
  }
}

// The Standard's UTF-16 decoder. A lead surrogate not followed by a trail one
// is one U+FFFD and the unit after it is read afresh; a lone trail surrogate
// is one U+FFFD. At the end, a pending lead surrogate, an odd trailing byte,
// or both together give a single U+FFFD.
void decode_utf16(std::string& out, std::span<const std::uint8_t> bytes, bool big_endian) {
  const std::size_t units = bytes.size() / 2;
  const auto unit_at = [&](std::size_t u) -> char32_t {
    const char32_t first = bytes[2 * u];
    const char32_t second = bytes[2 * u + 1];
    return big_endian ? (first << 8) | second : (second << 8) | first;
  };

  bool lead_pending = false;
  char32_t lead = 0;
  std::size_t u = 0;
  while (u < units) {
    const char32_t unit = unit_at(u);
    if (lead_pending) {
      lead_pending = false;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        ++u;
      } else {
        // Not consumed: the unit is decoded again on its own.
        append_utf8(out, kReplacement);
      }
      continue;
    }
    ++u;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_pending = true;
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  if (lead_pending || bytes.size() % 2 != 0) {
    append_utf8(out, kReplacement);
  }
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
  if (bytes.size() < mark.size()) return false;
  std::size_t i = 0;
  for (const std::uint8_t b : mark) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// True when no byte has its high bit set; eight bytes at a time.
bool is_ascii(std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] >= 0x80) return false;
  }
  return true;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string_view> client_text_as_stored(
    std::span<const std::uint8_t> bytes) noexcept {
  // Every mark starts with a byte above 0x7F: most texts are settled here.
  if (bytes.empty() || bytes[0] < 0x80) {
    if (!is_ascii(bytes)) return std::nullopt;
    return as_chars(bytes);
  }
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    // The UTF-8 decoder passes valid input through byte for byte.
    const std::string_view body = as_chars(bytes.subspan(3));
    if (validate_utf8(body)) return std::nullopt;
    return body;
  }
  if (starts_with(bytes, {0xFF, 0xFE}) || starts_with(bytes, {0xFE, 0xFF})) {
    return std::nullopt;
  }
  // windows-1252 maps exactly the ASCII bytes to themselves.
  if (!is_ascii(bytes)) return std::nullopt;
  return as_chars(bytes);
}

std::string decode_client_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    // The Standard's UTF-8 decoder gives one U+FFFD per maximal invalid
    // subpart, which is the lossy conversion's rule: the byte ranges of
    // well-formed UTF-8 are written down once, beside validate_utf8.
    out = to_utf8_lossy(as_chars(bytes.subspan(3)));
  } else if (starts_with(bytes, {0xFF, 0xFE})) {
    const auto body = bytes.subspan(2);
    // Each 2-byte unit yields at most 3 bytes; a pair yields 4 from 4.
    out.reserve(body.size() / 2 * 3 + 3);
    decode_utf16(out, body, false);
  } else if (starts_with(bytes, {0xFE, 0xFF})) {
    const auto body = bytes.subspan(2);
    out.reserve(body.size() / 2 * 3 + 3);
    decode_utf16(out, body, true);
  } else {
    out.reserve(bytes.size());
    decode_windows_1252(out, bytes);
  }
  return out;
}

}  // namespace brindlecot_dat::utils
