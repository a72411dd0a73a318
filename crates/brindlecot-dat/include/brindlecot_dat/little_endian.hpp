// SPDX-License-Identifier: MIT
// Little-endian loads: the byte order of every integer in archives and client
// data tables. Assembled byte by byte, so that no file byte is ever read
// through a cast and the host's own byte order does not matter.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brindlecot_dat::utils {

// The unsigned integer that `bytes` hold, least significant byte first; at
// most 8 bytes.
constexpr std::uint64_t load_le(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

// The T stored at `at`; the caller has checked that its bytes lie within.
template <std::unsigned_integral T>
constexpr T load_le(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  static_assert(sizeof(T) <= sizeof(std::uint64_t));
  return static_cast<T>(load_le(bytes.subspan(at, sizeof(T))));
}

}  // namespace brindlecot_dat::utils
