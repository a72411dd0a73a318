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
  // The exact final length: every started group of three bytes gives four characters, so 4 bytes
  // reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Bytes missing from a short last group count as zero, so the shifts below are the same for
      // every group.
      group = group << 8U | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 digits and '=' fills the rest: the single byte "M" (0x4D) makes group
      // 0x4D0000, digits 19 and 16, and so "TQ==".
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3FU] : '=';
    }
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  const auto value = [](char c) -> std::optional<std::uint32_t> {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 52);
    if (c == '+') return 62U;
    if (c == '/') return 63U;
    return std::nullopt;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // One '=' for a group of two bytes, two for one byte; only at the end.
    std::size_t n = 3;
    if (last && text[i + 3] == '=') n = text[i + 2] == '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padding adds zero bits without being looked up. Any other '=' goes through value() and
      // rejects the text, as in "A===", where n is 1 and the second character is still checked.
      const auto digit = k <= n ? value(text[i + k]) : std::optional<std::uint32_t>(0U);
      if (!digit) return std::nullopt;
      group = group << 6U | *digit;
    }
    // The bits past the last byte are zero in what base64() writes.
    if ((group & ((1U << (8 * (3 - n))) - 1U)) != 0) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k) bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFFU);
  }
  return bytes;
}

namespace json_detail {

void start_line(std::string& out, std::size_t depth) {
  // In one piece at the depths a document has.
  constexpr std::string_view kLine = "\n                ";
  if (1 + 2 * depth <= kLine.size()) {
    out.append(kLine.substr(0, 1 + 2 * depth));
    return;
  }
  out += '\n';
  out.append(2 * depth, ' ');
}

}  // namespace json_detail

// Takes what the fixed buffer in member() cannot: members on lines and long names. start_item()
// clears first_, so both routes share one comma rule.
void JsonObject::member_in_pieces(std::string_view name) {
  json_detail::start_item(out_, first_, lines_);
  out_ += '"';
  out_ += name;
  out_ += lines_ ? "\": " : "\":";
}

JsonObject& JsonObject::path(std::string_view name, const std::filesystem::path& value) {
  const std::string raw = brindlecot_dat::utils::path_bytes(value);
  string(name, raw);
  // A result here means that the bytes are not valid UTF-8, so the text above has lost some of
  // them.
  if (brindlecot_dat::utils::validate_utf8(raw)) {
    member(std::string(name) + "_base64");
    out_ += '"';
    // Needs no escaping: the base64 alphabet holds neither quotes nor backslashes.
    out_ += base64(raw);
    out_ += '"';
  }
  return *this;
}

}  // namespace brindlecot_tools
