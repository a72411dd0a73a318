// SPDX-License-Identifier: MIT
// Client text decoding and length-prefixed strings on arbitrary bytes.
//
// Properties of decode_client_text: the output is valid UTF-8, and
// client_text_as_stored gives it as a view of the input exactly when it is
// a run of the input's bytes; without a
// byte-order mark every byte is one character (windows-1252) and ASCII comes
// out unchanged; after a UTF-8 mark the result is that of a lossy UTF-8
// conversion read from the definition of UTF-8, not from the library's byte
// ranges; UTF-16BE and UTF-16LE of the same units agree. Without a mark the
// text is its bytes converted one by one, and decoding into caller memory
// gives the same text.
// Properties of read_pstring: for each prefix width the result, the error and
// the position afterwards are those the prefix and the input length dictate.
#include <algorithm>
#include <cstring>
#include <memory_resource>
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

std::size_t count_code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

void check_decode(std::span<const std::uint8_t> input) {
  const std::string out = decode_client_text(input);
  FUZZ_CHECK(is_valid_utf8(out));
  // Into caller memory: the same text, by whichever path its length takes.
  std::pmr::monotonic_buffer_resource memory;
  FUZZ_CHECK(brindlecot_dat::utils::decode_client_text_into(input, memory) == out);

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
    FUZZ_CHECK(out == brindlecot_fuzz::reference_lossy_utf8(input.subspan(3)));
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
    // Converted many bytes a step: the same as each byte on its own.
    std::string one_by_one;
    for (const std::uint8_t b : input) one_by_one += decode_client_text(std::span(&b, 1));
    FUZZ_CHECK(out == one_by_one);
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
