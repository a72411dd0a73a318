// SPDX-License-Identifier: MIT
#include "terminal_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace brindlecot_tools {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Which characters a piece is escaped for: those that act on a terminal,
// or also those a terminal would show as nothing at all.
enum class Strictness { kActing, kShown };

bool escaped(std::uint32_t cp, Strictness strictness) noexcept {
  return acts_on_terminal(cp) || (strictness == Strictness::kShown && hidden_on_terminal(cp));
}

// One character of the text: its bytes, and how it is shown.
struct Piece {
  std::size_t length;  // bytes taken from the text
  enum class Kind { kPlain, kByte, kCodePoint } kind;
  std::uint32_t value;  // the byte or the code point when escaped
};

// The next character at text[i]: a valid UTF-8 sequence is one piece; a
// byte that does not start one is a piece of its own, shown as \xHH.
Piece next_piece(std::string_view text, std::size_t i,
                 Strictness strictness = Strictness::kShown) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    return {1, acts_on_terminal(b0) ? Piece::Kind::kByte : Piece::Kind::kPlain, b0};
  }
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the last branch with
  // stray continuation bytes and leads above 0xF4.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return {1, Piece::Kind::kByte, b0};
  }
  if (text.size() - i < length) return {1, Piece::Kind::kByte, b0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    // Only the lead byte is consumed, so what follows is judged afresh: E2 41 shows as \xe2 and
    // then a plain A.
    if ((b & 0xC0u) != 0x80u) return {1, Piece::Kind::kByte, b0};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // `min` rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and shows as
  // \xe0\x80\xaf.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {1, Piece::Kind::kByte, b0};
  }
  return {length, escaped(cp, strictness) ? Piece::Kind::kCodePoint : Piece::Kind::kPlain, cp};
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a backslash shown alone before this piece could be misread.
bool backslash_needs_doubling(std::string_view text, std::size_t next) noexcept {
  if (next >= text.size()) return false;
  const char c = text[next];
  // A backslash before other plain text stays single, as in C:\dir, but a literal \x41 becomes
  // \\x41. Of two backslashes before a "b" only the first is doubled, which gives three.
  if (c == 'x' || c == 'u' || c == '\\') return true;
  return next_piece(text, next).kind != Piece::Kind::kPlain;
}

// Whether a backslash before text[next] starts what reads as an escape in
// the separator form.
bool starts_escape(std::string_view text, std::size_t next) noexcept {
  const std::string_view rest = text.substr(std::min(next, text.size()));
  if (rest.starts_with("u{")) return true;
  return rest.size() >= 3 && rest[0] == 'x' && is_hex_digit(rest[1]) && is_hex_digit(rest[2]);
}

// Whether the backslash at text[i] is shown other than as it stands.
bool backslash_changes(std::string_view text, std::size_t i, BackslashForm form) noexcept {
  return form == BackslashForm::kDoubled ? backslash_needs_doubling(text, i + 1)
                                         : starts_escape(text, i + 1);
}

}  // namespace

bool holds_terminal_control(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    // Even with kActing, invalid UTF-8 counts as control, since next_piece reports it as kByte.
    const Piece piece = next_piece(text, i, Strictness::kActing);
    if (piece.kind != Piece::Kind::kPlain) return true;
    i += piece.length;
  }
  return false;
}

bool needs_terminal_escape(std::string_view text, BackslashForm form) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const Piece piece = next_piece(text, i);
    if (piece.kind != Piece::Kind::kPlain) return true;
    if (text[i] == '\\' && backslash_changes(text, i, form)) return true;
    i += piece.length;
  }
  return false;
}

void append_terminal_safe(std::string& out, std::string_view text, BackslashForm form) {
  for (std::size_t i = 0; i < text.size();) {
    const Piece piece = next_piece(text, i);
    switch (piece.kind) {
      case Piece::Kind::kPlain:
        if (text[i] == '\\' && backslash_changes(text, i, form)) {
          out += form == BackslashForm::kDoubled ? "\\\\" : "\\x5c";
        } else {
          out.append(text.substr(i, piece.length));
        }
        break;
      case Piece::Kind::kByte:
        out += "\\x";
        out += kHex[piece.value >> 4];
        out += kHex[piece.value & 0xFu];
        break;
      case Piece::Kind::kCodePoint: {
        out += "\\u{";
        bool started = false;
        for (int shift = 20; shift >= 0; shift -= 4) {
          const auto digit = (piece.value >> static_cast<unsigned>(shift)) & 0xFu;
          if (digit != 0 || started || shift == 0) {
            out += kHex[digit];
            started = true;
          }
        }
        out += '}';
        break;
      }
    }
    i += piece.length;
  }
}

std::string terminal_safe(std::string_view text, BackslashForm form) {
  std::string out;
  out.reserve(text.size());
  append_terminal_safe(out, text, form);
  return out;
}

std::string shown_lines(std::string_view text, TextForm form) {
  if (form == TextForm::kAsStored) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    // The newline stays out of the piece, or it would show as \x0a; a carriage return before it
    // does show, as \x0d.
    append_terminal_safe(out, text.substr(start, end - start));
    if (newline == std::string_view::npos) break;
    out += '\n';
    start = newline + 1;
  }
  return out;
}

void append_log_safe(std::string& out, std::string_view text, BackslashForm form) {
  if (holds_terminal_control(text)) {
    append_terminal_safe(out, text, form);
  } else {
    out.append(text);
  }
}

}  // namespace brindlecot_tools
