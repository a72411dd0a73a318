// SPDX-License-Identifier: MIT
// Texts from archives and file names shown on a terminal: every character
// that could act on the terminal (C0 controls, DEL, C1 controls, the
// bidirectional embedding, override and isolate characters) or that it
// would show as nothing (hidden_on_terminal) is shown as a visible escape
// instead of being written.
//
// The forms: a byte below 0x80 and any byte that is not part of valid UTF-8
// as \xHH, a code point as \u{H...}, lower-case hexadecimal. A backslash
// takes one of two forms (BackslashForm), so that every shown text reads back
// to exactly one original.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brindlecot_dat/json_text.hpp"

namespace brindlecot_tools {

// How a stream shows texts from archives: as they stand (pipes and files,
// which scripts and other programs read byte for byte), or escaped as below
// (a terminal, decided once at start).
enum class TextForm { kAsStored, kTerminalSafe };

// Which characters act on a terminal, and which it shows as nothing: one
// rule with the JSON writer's (see brindlecot_dat/json_text.hpp).
using brindlecot_dat::utils::acts_on_terminal;
using brindlecot_dat::utils::hidden_on_terminal;

// How a backslash is shown.
enum class BackslashForm {
  // As \\ when what follows it could otherwise be read as part of an escape
  // (an x, a u, a backslash, or an escaped character).
  kDoubled,
  // As it stands, as in the paths of a system that separates their names
  // with it, unless it starts what reads as an escape (\x and two
  // hexadecimal digits, or \u{): then as \x5c. A backslash that is not
  // followed by such is never an escape, so \\ reads as two.
  kSeparator,
};

// This system's form: kSeparator where paths are written with backslashes
// (Windows), else kDoubled. Each system's file under platform/ says.
[[nodiscard]] BackslashForm system_backslash_form() noexcept;

// True when the text holds a character that acts on a terminal, or a byte
// that is not part of valid UTF-8.
[[nodiscard]] bool holds_terminal_control(std::string_view text) noexcept;

// True when the text holds anything that terminal_safe would change.
[[nodiscard]] bool needs_terminal_escape(std::string_view text,
                                         BackslashForm form = system_backslash_form()) noexcept;

// Appends the text to out, escaped as above.
void append_terminal_safe(std::string& out, std::string_view text,
                          BackslashForm form = system_backslash_form());

[[nodiscard]] std::string terminal_safe(std::string_view text,
                                        BackslashForm form = system_backslash_form());

// Lines for a stream in `form` (usage errors, which echo what the user
// typed): on a terminal each line is escaped as above and its newline
// kept; elsewhere the text as it stands.
[[nodiscard]] std::string shown_lines(std::string_view text, TextForm form);

// For texts kept to be read later (log records): a text without anything
// that acts on a terminal is appended as it stands, byte for byte, even
// where it holds a backslash; any other is appended escaped as above.
void append_log_safe(std::string& out, std::string_view text,
                     BackslashForm form = system_backslash_form());

}  // namespace brindlecot_tools
