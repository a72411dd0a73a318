// Client text decoding and length-prefixed strings on arbitrary bytes.
//
// Properties of decode_client_text: the output is valid UTF-8, and
// client_text_as_stored gives it as a view of the input exactly when it is
// a run of the input's bytes; without a
// byte-order mark every byte is one character (windows-1252) and ASCII comes
// out unchanged; after a UTF-8 mark the result is that of a lossy UTF-8
// conversion read from the definition of UTF-8, not from the library's byte
// ranges; UTF-16BE and UTF-16LE of the same units agree.
// Properties of read_pstring: for each prefix width the result, the error and
// the position afterwards are those the prefix and the input length dictate.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "brindlecot_dat/utils.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_dat::IoError;
using brindlecot_dat::error::AssertionFailure;
using brindlecot_dat::utils::ByteBuffer;
using brindlecot_dat::utils::ByteCursor;
using brindlecot_dat::utils::decode_client_text;
using brindlecot_fuzz::as_text;
using brindlecot_fuzz::is_valid_utf8;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

// UTF-8 read plainly from its definition rather than from byte ranges: a
// sequence is well formed when its lead byte's pattern gives its length, the
// rest are continuation bytes, and the code point it spells is a scalar value
// that needs exactly that many bytes. The library writes the same rule as
// ranges of the second byte; this is the independent reading.
int sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

bool well_formed(std::span<const std::uint8_t> seq) {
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
bool completable(std::span<const std::uint8_t> prefix) {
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

// The lossy conversion from that reading: a well-formed sequence is kept, and
// otherwise the longest prefix that could still have become one (at least one
// byte) is one U+FFFD.
std::string reference_lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int len = sequence_length(bytes[i]);
    const std::size_t rest = bytes.size() - i;
    if (len != 0 && rest >= static_cast<std::size_t>(len) &&
        well_formed(bytes.subspan(i, static_cast<std::size_t>(len)))) {
      out += as_text(bytes.subspan(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
      continue;
    }
    std::size_t bad = 1;
    while (bad < rest && completable(bytes.subspan(i, bad + 1))) ++bad;
    out += "\xEF\xBF\xBD";
    i += bad;
  }
  return out;
}

std::size_t count_code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void check_decode(std::span<const std::uint8_t> input) {
  const std::string out = decode_client_text(input);
  FUZZ_CHECK(is_valid_utf8(out));

  // The no-copy form: a view of the input exactly when the text is the
  // input itself, or the input after a UTF-8 mark.
  const auto stored = brindlecot_dat::utils::client_text_as_stored(input);
  const bool utf8_mark = starts_with(input, "\xEF\xBB\xBF");
  const bool utf16_mark = starts_with(input, "\xFF\xFE") || starts_with(input, "\xFE\xFF");
  const bool is_itself =
      utf8_mark ? out == as_text(input.subspan(3)) : !utf16_mark && out == as_text(input);
  FUZZ_CHECK(stored.has_value() == is_itself);
  if (stored) {
    FUZZ_CHECK(*stored == out);
    FUZZ_CHECK(stored->empty() ||
               (reinterpret_cast<const std::uint8_t*>(stored->data()) >= input.data() &&
                reinterpret_cast<const std::uint8_t*>(stored->data()) + stored->size() <=
                    input.data() + input.size()));
  }

  if (starts_with(input, "\xEF\xBB\xBF")) {
    const std::string_view body = as_text(input.subspan(3));
    // One U+FFFD per maximal invalid subpart, as the plain reading of the
    // rule gives it; valid text passes through, and validation agrees.
    FUZZ_CHECK(out == reference_lossy_utf8(input.subspan(3)));
    FUZZ_CHECK(is_valid_utf8(body) == (out == body));
  } else if (starts_with(input, "\xFF\xFE") || starts_with(input, "\xFE\xFF")) {
    // The same code units in the other byte order, behind the other mark.
    std::vector<std::uint8_t> swapped(input.begin(), input.end());
    std::swap(swapped[0], swapped[1]);
    for (std::size_t i = 2; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    FUZZ_CHECK(decode_client_text(swapped) == out);
    // At most one character per unit, plus one for an odd trailing byte.
    FUZZ_CHECK(count_code_points(out) <= (input.size() - 2 + 1) / 2);
  } else {
    FUZZ_CHECK(count_code_points(out) == input.size());
    if (std::all_of(input.begin(), input.end(), [](std::uint8_t b) { return b < 0x80; })) {
      FUZZ_CHECK(out == as_text(input));
    }
  }
}

bool is_eof(const brindlecot_dat::DecodeError& error) {
  const auto* io = std::get_if<IoError>(&error.cause());
  return io != nullptr && io->kind() == IoError::Kind::UnexpectedEof &&
         io->message() == "failed to fill whole buffer" && error.frames().empty();
}

void check_pstring(std::span<const std::uint8_t> input, unsigned width) {
  ByteCursor cursor{ByteBuffer(input)};
  auto textOrErr = brindlecot_dat::utils::read_pstring(cursor, width);

  if (width != 1 && width != 2 && width != 4) {
    FUZZ_CHECK(!textOrErr);
    const auto* assertion = std::get_if<AssertionFailure>(&textOrErr.error().cause());
    FUZZ_CHECK(assertion != nullptr && assertion->position == 0 &&
               assertion->message == "Unsupported PString length size");
    FUZZ_CHECK(cursor.position() == 0);
    return;
  }
  if (input.size() < width) {
    FUZZ_CHECK(!textOrErr && is_eof(textOrErr.error()) && cursor.position() == 0);
    return;
  }
  const std::uint64_t length = brindlecot_fuzz::load_le(input.first(width));
  if (length > input.size() - width) {
    FUZZ_CHECK(!textOrErr && is_eof(textOrErr.error()) && cursor.position() == input.size());
    return;
  }
  FUZZ_CHECK(textOrErr.has_value());
  FUZZ_CHECK(cursor.position() == width + length);
  FUZZ_CHECK(*textOrErr ==
             decode_client_text(input.subspan(width, static_cast<std::size_t>(length))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_decode(input);
  for (const unsigned width : {1U, 2U, 3U, 4U}) check_pstring(input, width);
  return 0;
}
