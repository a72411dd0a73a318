// SPDX-License-Identifier: MIT
// The byte cursor over a client data file, with the length-prefixed string
// reader and the padding step used by client data decoders.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/little_endian.hpp"

namespace brindlecot_dat::utils {

// An owned client data file with a read position. The position may pass the
// end of the buffer (the padding step does that); reads then find 0 bytes.
class BRINDLECOT_DAT_EXPORT ByteCursor {
 public:
  explicit ByteCursor(ByteBuffer buffer, std::uint64_t position = 0)
      : buffer_(std::move(buffer)), position_(position) {}

  std::uint64_t position() const noexcept { return position_; }
  void set_position(std::uint64_t position) noexcept { position_ = position; }
  std::span<const std::uint8_t> buffer() const noexcept { return buffer_.span(); }
  std::uint64_t remaining() const noexcept {
    const std::uint64_t len = buffer_.size();
    return len - (position_ < len ? position_ : len);
  }

  // Takes the next n bytes, or fails with "failed to fill whole buffer" and
  // leaves the position unchanged. Inline, with the reads below: a table's
  // decoding makes two of them per string, hundreds of thousands in all.
  DecodeResult<std::span<const std::uint8_t>> read_bytes(std::uint64_t n) {
    // Compared against what remains rather than computing position + n: a
    // large n would wrap and then look as though it fitted.
    if (n > remaining()) return tl::make_unexpected(DecodeError::unexpected_eof());
    // Past the end only an empty read succeeds, and its span must not point
    // beyond the buffer.
    if (n == 0) return std::span<const std::uint8_t>();
    // remaining() >= n > 0 implies position_ < size, so both fit in size_t.
    const auto start = static_cast<std::size_t>(position_);
    position_ += n;
    return buffer_.span().subspan(start, static_cast<std::size_t>(n));
  }
  DecodeResult<std::uint16_t> read_u16() { return read_le<std::uint16_t>(); }
  DecodeResult<std::uint32_t> read_u32() { return read_le<std::uint32_t>(); }

 private:
  template <std::unsigned_integral T>
  DecodeResult<T> read_le() {
    auto bytes = read_bytes(sizeof(T));
    if (!bytes) return tl::make_unexpected(std::move(bytes).error());
    return load_le<T>(*bytes, 0);
  }

  ByteBuffer buffer_;
  std::uint64_t position_;
};

// Reads a string with a little-endian length prefix of `width` bytes (1, 2 or
// 4) and decodes its bytes to UTF-8 (see decode_client_text).
BRINDLECOT_DAT_EXPORT DecodeResult<std::string> read_pstring(ByteCursor& cursor, unsigned width);

// The bytes of the same string, not decoded: the same reads, position
// changes and failures as read_pstring.
inline DecodeResult<std::span<const std::uint8_t>> read_pstring_bytes(ByteCursor& cursor,
                                                                      unsigned width) {
  if (width != 1 && width != 2 && width != 4) {
    return tl::make_unexpected(
        DecodeError::assertion(cursor.position(), "Unsupported PString length size"));
  }
  auto prefix = cursor.read_bytes(width);
  if (!prefix) return tl::make_unexpected(std::move(prefix).error());
  const std::uint64_t length = load_le(*prefix);
  if (length == 0) return std::span<const std::uint8_t>();
  if (length > cursor.remaining()) {
    // A short text consumes what is left, unlike a short prefix; callers
    // that care restore their own start position.
    cursor.set_position(cursor.buffer().size());
    return tl::make_unexpected(DecodeError::unexpected_eof());
  }
  return cursor.read_bytes(length);
}

// The padding step after each string of a client data table: raise the
// position to the next multiple of 4. Reads nothing.
inline void pad_to_4(ByteCursor& cursor) noexcept {
  const std::uint64_t position = cursor.position();
  const std::uint64_t misalignment = position % 4;
  if (misalignment == 0) return;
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
