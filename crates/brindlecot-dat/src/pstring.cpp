// SPDX-License-Identifier: MIT
// The byte cursor's little-endian reads, the length-prefixed string reader
// and the 4-byte padding step of client data tables.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/little_endian.hpp"

namespace brindlecot_dat::utils {

DecodeResult<std::span<const std::uint8_t>> ByteCursor::read_bytes(std::uint64_t n) {
  // Compared against what remains rather than computing position + n: a
  // large n would wrap and then look as though it fitted.
  if (n > remaining()) {
    return tl::make_unexpected(DecodeError::unexpected_eof());
  }
  // Past the end only an empty read succeeds, and its span must not point
  // beyond the buffer.
  if (n == 0) {
    return std::span<const std::uint8_t>();
  }
  // remaining() >= n > 0 implies position_ < size, so both fit in size_t.
  const auto start = static_cast<std::size_t>(position_);
  position_ += n;
  return buffer_.span().subspan(start, static_cast<std::size_t>(n));
}

DecodeResult<std::uint16_t> ByteCursor::read_u16() {
  return read_bytes(2).map(
      [](std::span<const std::uint8_t> b) { return load_le<std::uint16_t>(b, 0); });
}

DecodeResult<std::uint32_t> ByteCursor::read_u32() {
  return read_bytes(4).map(
      [](std::span<const std::uint8_t> b) { return load_le<std::uint32_t>(b, 0); });
}

DecodeResult<std::span<const std::uint8_t>> read_pstring_bytes(ByteCursor& cursor, unsigned width) {
  if (width != 1 && width != 2 && width != 4) {
    return tl::make_unexpected(
        DecodeError::assertion(cursor.position(), "Unsupported PString length size"));
  }
  auto prefix = cursor.read_bytes(width);
  if (!prefix) {
    return tl::make_unexpected(std::move(prefix).error());
  }
  const std::uint64_t length = load_le(*prefix);
  if (length == 0) {
    return std::span<const std::uint8_t>();
  }
  if (length > cursor.remaining()) {
    // A short text consumes what is left, unlike a short prefix; callers
    // that care restore their own start position.
    cursor.set_position(cursor.buffer().size());
    return tl::make_unexpected(DecodeError::unexpected_eof());
  }
  return cursor.read_bytes(length);
}

DecodeResult<std::string> read_pstring(ByteCursor& cursor, unsigned width) {
  return read_pstring_bytes(cursor, width).map(decode_client_text);
}

void pad_to_4(ByteCursor& cursor) noexcept {
  const std::uint64_t position = cursor.position();
  const std::uint64_t misalignment = position % 4;
  if (misalignment == 0) {
    return;
  }
  const std::uint64_t step = 4 - misalignment;
  // The next multiple of 4 past the largest positions is not representable;
  // staying at the maximum keeps the cursor past the end, which is all that
  // the following read needs to see.
  if (position > std::numeric_limits<std::uint64_t>::max() - step) {
    cursor.set_position(std::numeric_limits<std::uint64_t>::max());
    return;
  }
  cursor.set_position(position + step);
}

}  // namespace brindlecot_dat::utils
