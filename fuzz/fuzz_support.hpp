// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: a property check that stops the run, an
// archive file that reads straight from the fuzzer's input, the library's
// little-endian loads for computing expectations from the raw bytes, and
// UTF-8 read from its definition, as an oracle independent of the library's
// byte ranges.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brindlecot_dat/little_endian.hpp"
#include "brindlecot_dat/utils.hpp"
#include "memory_file.hpp"

// A property violation is a finding like a crash: print what failed and trap,
// so libFuzzer saves the input as a crash artifact.
#define FUZZ_CHECK(cond)                                                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      (void)std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (0)

namespace brindlecot_fuzz {

// The input as an archive file, without copying it: the reader never
// outlives the call that owns the input.
class InputFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  explicit InputFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return bytes_.size(); }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    return brindlecot_fixtures::read_exact_from(bytes_, buffer, offset);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

using brindlecot_dat::utils::load_le;

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Byte order of texts as unsigned bytes, written independently of
// std::string's own comparison so that it can check that.
inline bool unsigned_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

inline bool is_valid_utf8(std::string_view text) {
  return !brindlecot_dat::utils::validate_utf8(text).has_value();
}

// UTF-8 read plainly from its definition rather than from byte ranges: a
// sequence is well formed when its lead byte's pattern gives its length, the
// rest are continuation bytes, and the code point it spells is a scalar value
// that needs exactly that many bytes. The library writes the same rule as
// ranges of the second byte; this is the independent reading.
inline int sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

inline bool well_formed(std::span<const std::uint8_t> seq) {
  const int len = sequence_length(seq[0]);
  if (len == 0 || seq.size() != static_cast<std::size_t>(len)) return false;
  char32_t cp = len == 1 ? seq[0] : seq[0] & (0x7Fu >> len);
  for (std::size_t k = 1; k < seq.size(); ++k) {
    if ((seq[k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (seq[k] & 0x3Fu);
  }
  const int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return shortest == len && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Whether some continuation bytes complete `prefix` into a well-formed
// sequence. The code points that completions spell form one interval, so
// trying the smallest and largest continuation byte at each place finds one
// whenever the interval meets the scalar values.
inline bool completable(std::span<const std::uint8_t> prefix) {
  const int len = sequence_length(prefix[0]);
  if (len == 0 || prefix.size() > static_cast<std::size_t>(len)) return false;
  const std::size_t missing = static_cast<std::size_t>(len) - prefix.size();
  std::uint8_t seq[4] = {};
  std::copy(prefix.begin(), prefix.end(), seq);
  for (unsigned choice = 0; choice < (1u << missing); ++choice) {
    for (std::size_t k = 0; k < missing; ++k) {
      seq[prefix.size() + k] = ((choice >> k) & 1u) != 0 ? 0xBF : 0x80;
    }
    if (well_formed(std::span<const std::uint8_t>(seq, static_cast<std::size_t>(len)))) {
      return true;
    }
  }
  return false;
}

// Where the plain reading finds the first error, in validate_utf8's terms:
// the length of the valid prefix, and the length of the maximal invalid
// subpart there, or none when that subpart runs to the end of the input.
struct ReferenceUtf8Error {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

// The well-formed sequence at `i`, if there is one, and otherwise the
// length of the maximal invalid subpart there (at least 1).
inline std::pair<bool, std::size_t> reference_step(std::span<const std::uint8_t> bytes,
                                                   std::size_t i) {
  const int len = sequence_length(bytes[i]);
  const std::size_t rest = bytes.size() - i;
  const auto n = static_cast<std::size_t>(len);
  if (len != 0 && rest >= n && well_formed(bytes.subspan(i, n))) return {true, n};
  std::size_t bad = 1;
  while (bad < rest && completable(bytes.subspan(i, bad + 1))) ++bad;
  return {false, bad};
}

inline std::optional<ReferenceUtf8Error> reference_utf8_error(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [ok, n] = reference_step(bytes, i);
    if (!ok) {
      // A subpart that runs to the end could still have been completed.
      const bool incomplete = i + n == bytes.size() && completable(bytes.subspan(i));
      return ReferenceUtf8Error{i, incomplete ? std::nullopt : std::optional(n)};
    }
    i += n;
  }
  return std::nullopt;
}

// The lossy conversion from that reading: a well-formed sequence is kept, and
// each maximal invalid subpart becomes one U+FFFD.
inline std::string reference_lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [ok, n] = reference_step(bytes, i);
    if (ok) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

}  // namespace brindlecot_fuzz
