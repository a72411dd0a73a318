// SPDX-License-Identifier: MIT
// Texts from archives and file names shown on a terminal: every character
// that could act on the terminal (C0 controls, DEL, C1 controls, the
// bidirectional embedding, override and isolate characters) is shown as a
// visible escape instead of being written.
//
// The forms: a byte below 0x80 and any byte that is not part of valid UTF-8
// as \xHH, a code point as \u{H...}, lower-case hexadecimal. A backslash is
// shown as \\ when what follows it could otherwise be read as part of an
// escape (an x, a u, a backslash, or an escaped character), so every shown
// text reads back to exactly one original.
#pragma once

#include <string>
#include <string_view>

namespace brindlecot_tools {

// True when the text holds anything that terminal_safe would change.
[[nodiscard]] bool needs_terminal_escape(std::string_view text) noexcept;

// Appends the text to out, escaped as above.
void append_terminal_safe(std::string& out, std::string_view text);

[[nodiscard]] std::string terminal_safe(std::string_view text);

}  // namespace brindlecot_tools
