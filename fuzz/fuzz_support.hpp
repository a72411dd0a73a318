// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: a property check that stops the run, an
// archive file that reads straight from the fuzzer's input, the library's
// little-endian loads for computing expectations from the raw bytes, and
// UTF-8 read from its definition, as an oracle independent of the library's
// byte ranges.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_builder.hpp"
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

// An archive file that owns its bytes: for a harness that builds several
// archives from one input and mounts them all.
class OwnedInputFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  explicit OwnedInputFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return bytes_.size(); }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    return brindlecot_fixtures::read_exact_from(bytes_, buffer, offset);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A stack of archives spelled in a few bytes, for fuzz_marks. The decoder
// and the encoder that make_corpus writes the seeds with live together, so
// the seeds always mean what they say. Every byte sequence decodes to a
// stack of valid archives (a missing byte reads as 0):
//
//   byte     0: the number of archives less one, in its low 2 bits
//   then per archive:
//     1 byte: bit k set when label k has a span (labels in kStackLabels)
//     per span, in label order:
//       1 byte: the record count in bits 0-4; bit 5 sorts the span by file id
//       per record, 1 byte: either a new record, file id kStackIds[bits 0-2]
//         and the fallback flag in bit 3; or, with bit 4 set, a copy whole of
//         the record 1 + bits 5-7 back in this archive's index (any span;
//         the first one when there are fewer), or a new record if none
//
// Labels and file ids come from small sets, so that keys collide across
// archives and within spans; the labels include a prefix of another and one
// above ASCII, so that the byte order of labels matters. Records differ in
// type_id and size unless one is a copy of another.
inline constexpr std::array<std::string_view, 4> kStackLabels = {"a", "ab", "b", "\xC3\xA9"};
inline constexpr std::array<std::uint32_t, 8> kStackIds = {0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF};
inline constexpr std::size_t kStackMaxArchives = 4;

struct StackRecordCode {
  std::uint8_t id = 0;  // a position in kStackIds
  bool fallback = false;
  std::uint8_t copy_back = 0;  // 1 to 8 copies the record that far back; 0 is a new record
};
struct StackSpanCode {
  std::uint8_t label = 0;  // a position in kStackLabels
  bool sorted = false;
  std::vector<StackRecordCode> records;
};
// An archive's spans, in label order.
using StackArchiveCode = std::vector<StackSpanCode>;

inline std::vector<std::uint8_t> encode_stack(const std::vector<StackArchiveCode>& archives) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(archives.size() - 1));
  for (const StackArchiveCode& spans : archives) {
    std::uint8_t mask = 0;
    for (const StackSpanCode& span : spans) {
      mask = static_cast<std::uint8_t>(mask | 1U << span.label);
    }
    out.push_back(mask);
    for (const StackSpanCode& span : spans) {
      out.push_back(static_cast<std::uint8_t>(span.records.size() | (span.sorted ? 0x20U : 0U)));
      for (const StackRecordCode& r : span.records) {
        out.push_back(static_cast<std::uint8_t>(
            r.copy_back != 0 ? 0x10U | static_cast<unsigned>(r.copy_back - 1) << 5
                             : r.id | (r.fallback ? 0x08U : 0U)));
      }
    }
  }
  return out;
}

inline std::vector<brindlecot_fixtures::ArchiveImage> decode_stack(
    std::span<const std::uint8_t> input) {
  std::size_t next = 0;
  const auto take = [&]() -> std::uint8_t { return next < input.size() ? input[next++] : 0; };
  std::vector<brindlecot_fixtures::ArchiveImage> images(1 + (take() & 3U));
  for (brindlecot_fixtures::ArchiveImage& image : images) {
    const std::uint8_t mask = take();
    std::uint32_t serial = 0;
    for (std::size_t label = 0; label < kStackLabels.size(); ++label) {
      if ((mask & (1U << label)) == 0) continue;
      const std::uint8_t span_byte = take();
      const auto start = static_cast<std::uint32_t>(image.entries.size());
      const brindlecot_fixtures::LabelField field =
          brindlecot_fixtures::label_field(kStackLabels[label]);
      for (unsigned k = 0; k < (span_byte & 0x1FU); ++k) {
        const std::uint8_t b = take();
        if ((b & 0x10U) != 0 && !image.entries.empty()) {
          const std::size_t back = std::min<std::size_t>(1U + (b >> 5U), image.entries.size());
          image.entries.push_back(image.entries[image.entries.size() - back]);
          continue;
        }
        brindlecot_fixtures::EntryRecord record;
        record.field = field;
        record.file_id = kStackIds[b & 7U];
        record.type_id = serial;
        record.offset = 24;
        record.size = serial++;
        record.flags = static_cast<std::uint8_t>((b & 0x08U) != 0 ? 0x04U : 0U);  // fallback
        image.entries.push_back(record);
      }
      const auto count = static_cast<std::uint32_t>(image.entries.size()) - start;
      if ((span_byte & 0x20U) != 0) {
        std::stable_sort(
            image.entries.begin() + static_cast<std::ptrdiff_t>(start), image.entries.end(),
            [](const brindlecot_fixtures::EntryRecord& x,
               const brindlecot_fixtures::EntryRecord& y) { return x.file_id < y.file_id; });
      }
      image.namespaces.push_back(brindlecot_fixtures::NamespaceRecord{field, start, count});
    }
    image.sync();
  }
  return images;
}

}  // namespace brindlecot_fuzz
