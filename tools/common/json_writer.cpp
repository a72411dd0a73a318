// SPDX-License-Identifier: MIT
#include "json_writer.hpp"

#include <algorithm>
#include <cstddef>

#include "brindlecot_dat/path_display.hpp"
#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_tools {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8U | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3FU] : '=';
    }
  }
  return out;
}

JsonObject& JsonObject::path(std::string_view name, const std::filesystem::path& value) {
  const std::string raw = brindlecot_dat::utils::path_bytes(value);
  string(name, raw);
  if (brindlecot_dat::utils::validate_utf8(raw)) {
    member(std::string(name) + "_base64");
    out_ += '"';
    out_ += base64(raw);
    out_ += '"';
  }
  return *this;
}

}  // namespace brindlecot_tools
