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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat::utils {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// index-windows-1252 for 0x80..0x9F; the rest of the byte range maps to the
// code point of the same value. The five bytes the index leaves to the C1
// controls (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to those controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// The UTF-8 form of each byte read as windows-1252, as one 32-bit word in
// memory order: its 1 to 3 bytes, then its length in the fourth byte. A form
// is stored as the whole word, the length overwritten by the next form.
constexpr std::array<std::uint32_t, 256> kWindows1252Utf8 = [] {
  std::array<std::uint32_t, 256> forms{};
  for (std::size_t b = 0; b < forms.size(); ++b) {
    const char32_t cp =
        b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : static_cast<char32_t>(b);
    std::array<std::uint8_t, 4> form{};
    if (cp < 0x80) {
      form = {static_cast<std::uint8_t>(cp), 0, 0, 1};
    } else if (cp < 0x800) {
      form = {static_cast<std::uint8_t>(0xC0 | (cp >> 6)),
              static_cast<std::uint8_t>(0x80 | (cp & 0x3F)), 0, 2};
    } else {
      form = {static_cast<std::uint8_t>(0xE0 | (cp >> 12)),
              static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<std::uint8_t>(0x80 | (cp & 0x3F)), 3};
    }
    forms[b] = std::bit_cast<std::uint32_t>(form);
  }
  return forms;
}();

// The length a form holds in its fourth byte in memory.
constexpr std::size_t form_size(std::uint32_t form) noexcept {
  if constexpr (std::endian::native == std::endian::little) return form >> 24;
  return form & 0xFF;
}

// Each form's length on its own, a word wide: adding it to the output
// position is then one instruction, not three.
constexpr std::array<std::size_t, 256> kWindows1252Utf8Size = [] {
  std::array<std::size_t, 256> sizes{};
  for (std::size_t b = 0; b < sizes.size(); ++b) sizes[b] = form_size(kWindows1252Utf8[b]);
  return sizes;
}();

// Sixteen bytes as one vector: the compiler's generic vectors, which become
// SSE2 or NEON without intrinsics of our own.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Whether a byte's form takes three bytes: 17 of the bytes from 0x80 to 0x9F,
// the ones the index maps at or above U+0800. Written as masks so that one
// expression tests a byte or, lane by lane, a vector of them.
template <class T>
constexpr auto has_three_byte_form(T b) noexcept {
  return ((b & 0xFD) == 0x80) | ((b & 0xFC) == 0x84) | ((b & 0xED) == 0x89) |
         (static_cast<T>(b - 0x91) < 7);
}

constexpr bool three_byte_forms_match_the_table() {
  for (unsigned b = 0; b < 256; ++b) {
    const bool three = has_three_byte_form(static_cast<std::uint8_t>(b));
    if (three != (form_size(kWindows1252Utf8[b]) == 3)) return false;
  }
  return true;
}
static_assert(three_byte_forms_match_the_table());

// The length of the UTF-8 that windows-1252 bytes become, worked out without
// output so that the output is allocated once at its final size. Each byte
// takes one byte, one more from 0x80, and one more again for a three-byte
// form. Sixteen bytes a step, counted in byte lanes that are summed before
// they can overflow.
std::size_t windows_1252_utf8_size(std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::size_t kLanes = sizeof(Bytes16);
  // Each step adds at most 2 to a lane: 127 steps keep it under 256.
  constexpr std::size_t kStepsPerSum = 127;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  std::size_t size = bytes.size();
  while (left >= kLanes) {
    Bytes16 extra{};
    for (std::size_t step = 0; step < kStepsPerSum && left >= kLanes; ++step) {
      Bytes16 v;
      std::memcpy(&v, p, kLanes);
      p += kLanes;
      left -= kLanes;
      // Comparisons give 0xFF (minus one) for true, 0 for false.
      extra -= (v >= 0x80) + has_three_byte_form(v);
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) size += extra[lane];
  }
  for (; left > 0; --left) size += kWindows1252Utf8Size[*p++] - 1;
  return size;
}

// Writes the UTF-8 of windows-1252 bytes to `out`, whose size is at least
// windows_1252_utf8_size(bytes), and returns how many bytes it wrote. Eight bytes of ASCII are
// copied as they are; any other byte is its form, looked up and stored as a word. Every byte yields
// at least one, so while three bytes follow, a word fits; the last three forms are stored byte by
// byte.
std::size_t windows_1252_to_utf8(std::span<const std::uint8_t> bytes,
                                 std::span<char> out) noexcept {
  constexpr std::size_t kTail = 3;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  char* at = out.data();
  const auto put = [&at](std::uint8_t b) {
    std::memcpy(at, &kWindows1252Utf8[b], sizeof(std::uint32_t));
    at += kWindows1252Utf8Size[b];
  };
  if (bytes.size() > kTail) {
    const std::uint8_t* const stop = end - kTail;
    while (stop - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        std::memcpy(at, p, sizeof word);
        at += sizeof word;
      } else {
        // Written out, not looped: the loop's own count would cost as much
        // as a form.
        [&]<std::size_t... I>(std::index_sequence<I...>) { (put(p[I]), ...); }
        (std::make_index_sequence<sizeof word>{});
      }
      p += sizeof word;
    }
    while (p < stop) put(*p++);
  }
  for (; p < end; ++p) {
    const std::size_t n = kWindows1252Utf8Size[*p];
    std::memcpy(at, &kWindows1252Utf8[*p], n);
    at += n;
  }
  return static_cast<std::size_t>(at - out.data());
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

// The n bytes at p (n of 1, 2, 4 or 8) as one unsigned integer, in the
// host's order: only their high bits are looked at.
template <class T>
T load_word(const std::uint8_t* p) noexcept {
  T word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when no byte has its high bit set. Eight bytes at a time, and the
// last word overlapping the one before rather than a loop over the rest:
// most texts are shorter than 16 bytes. Inlined into each caller: the
// catalog decodes a third of a million texts through it.
[[gnu::always_inline]] inline bool is_ascii(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* const p = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    std::uint64_t seen = load_word<std::uint64_t>(p + n - 8);
    for (std::size_t i = 0; i + 8 <= n; i += 8) seen |= load_word<std::uint64_t>(p + i);
    return (seen & 0x8080808080808080ULL) == 0;
  }
  if (n >= 4) {
    return ((load_word<std::uint32_t>(p) | load_word<std::uint32_t>(p + n - 4)) & 0x80808080U) == 0;
  }
  if (n >= 2) {
    return ((load_word<std::uint16_t>(p) | load_word<std::uint16_t>(p + n - 2)) & 0x8080U) == 0;
  }
  return n == 0 || p[0] < 0x80;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::string_view> client_text_as_stored(
    std::span<const std::uint8_t> bytes) noexcept {
  // Every mark starts with a byte above 0x7F, and windows-1252 maps exactly
  // the ASCII bytes to themselves: most texts are settled here.
  if (is_ascii(bytes)) return as_chars(bytes);
  if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
    // The UTF-8 decoder passes valid input through byte for byte.
    const std::string_view body = as_chars(bytes.subspan(3));
    if (validate_utf8(body)) return std::nullopt;
    return body;
  }
  // A UTF-16 mark, or windows-1252 with a byte above 0x7F: converted.
  return std::nullopt;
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
    out.resize(windows_1252_utf8_size(bytes));
    windows_1252_to_utf8(bytes, out);
  }
  return out;
}

// Texts up to this length are converted on the stack first.
constexpr std::size_t kShortText = 4096;

std::string_view decode_client_text_into(std::span<const std::uint8_t> bytes,
                                         std::pmr::memory_resource& memory) {
  const bool marked = starts_with(bytes, {0xEF, 0xBB, 0xBF}) || starts_with(bytes, {0xFF, 0xFE}) ||
                      starts_with(bytes, {0xFE, 0xFF});
  if (marked) {
    // Rare in client data: decoded on its own, then copied.
    const std::string text = decode_client_text(bytes);
    if (text.empty()) return {};
    void* const copy = memory.allocate(text.size(), 1);
    std::memcpy(copy, text.data(), text.size());
    return {static_cast<const char*>(copy), text.size()};
  }
  if (bytes.size() <= kShortText) {
    // Most texts are short: converted into room for the longest form of
    // every byte, then copied, rather than counted first.
    std::array<char, kShortText * 3> room;
    const std::size_t size = windows_1252_to_utf8(bytes, room);
    if (size == 0) return {};
    auto* const out = static_cast<char*>(memory.allocate(size, 1));
    std::memcpy(out, room.data(), size);
    return {out, size};
  }
  const std::size_t size = windows_1252_utf8_size(bytes);
  auto* const out = static_cast<char*>(memory.allocate(size, 1));
  windows_1252_to_utf8(bytes, {out, size});
  return {out, size};
}

namespace {

// The windows-1252 byte that decodes to `cp`, or none.
std::optional<std::uint8_t> windows_1252_byte(char32_t cp) noexcept {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kWindows1252High.size(); ++i) {
    if (kWindows1252High[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

bool is_ascii(std::string_view text) noexcept {
  return is_ascii(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void append_client_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const auto* const begin = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::span<const std::uint8_t> bytes(begin, text.size());
  // ASCII is its own windows-1252, and starts with no mark.
  if (is_ascii(bytes)) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return;
  }
  const std::size_t start = out.size();
  bool fits = true;
  for (std::size_t i = 0; i < text.size() && fits;) {
    const auto byte = windows_1252_byte(next_utf8_code_point(text, i));
    fits = byte.has_value();
    if (fits) out.push_back(*byte);
  }
  // Bytes that begin like a byte-order mark would be read in another
  // encoding, so such a text is stored as UTF-8 too.
  const std::span<const std::uint8_t> single(out.data() + start, out.size() - start);
  if (fits && !starts_with(single, {0xEF, 0xBB, 0xBF}) && !starts_with(single, {0xFF, 0xFE}) &&
      !starts_with(single, {0xFE, 0xFF})) {
    return;
  }
  out.resize(start);
  out.insert(out.end(), {0xEF, 0xBB, 0xBF});
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace brindlecot_dat::utils
