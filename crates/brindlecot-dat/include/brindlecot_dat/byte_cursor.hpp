// SPDX-License-Identifier: MIT
// The byte cursor over a client data file, with the length-prefixed string
// reader and the padding step used by client data decoders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"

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
  // leaves the position unchanged.
  DecodeResult<std::span<const std::uint8_t>> read_bytes(std::uint64_t n);
  DecodeResult<std::uint16_t> read_u16();
  DecodeResult<std::uint32_t> read_u32();

 private:
  ByteBuffer buffer_;
  std::uint64_t position_;
};

// Reads a string with a little-endian length prefix of `width` bytes (1, 2 or
// 4) and decodes its bytes to UTF-8 (see decode_client_text).
BRINDLECOT_DAT_EXPORT DecodeResult<std::string> read_pstring(ByteCursor& cursor, unsigned width);

// The bytes of the same string, not decoded: the same reads, position
// changes and failures as read_pstring.
BRINDLECOT_DAT_EXPORT DecodeResult<std::span<const std::uint8_t>> read_pstring_bytes(
    ByteCursor& cursor, unsigned width);

// The padding step after each string of a client data table: raise the
// position to the next multiple of 4. Reads nothing.
BRINDLECOT_DAT_EXPORT void pad_to_4(ByteCursor& cursor) noexcept;

}  // namespace brindlecot_dat::utils
