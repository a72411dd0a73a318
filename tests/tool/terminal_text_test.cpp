// SPDX-License-Identifier: MIT
// What a text from an archive looks like on a terminal.
#include "terminal_text.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using brindlecot_tools::append_log_safe;
using brindlecot_tools::BackslashForm;
using brindlecot_tools::holds_terminal_control;
using brindlecot_tools::needs_terminal_escape;
using brindlecot_tools::terminal_safe;

// One row for both tests below: a text and the form it should take. Input and result are
// std::string so that a NUL inside them counts as a character. A row whose two texts are equal
// says that nothing needs escaping, and the yes-or-no functions are checked against that.
struct Case {
  std::string_view name;
  std::string input;
  std::string shown;
};

TEST(TerminalText, EscapesWhatActsOnATerminalAndNothingElse) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain ASCII", "wave", "wave"},
      {"UTF-8 letters", "caf\xc3\xa9 \xe4\xb9\xbe\xe6\x9d\xaf",
       "caf\xc3\xa9 \xe4\xb9\xbe\xe6\x9d\xaf"},
      {"ESC colour", "\x1b[31mred", "\\x1b[31mred"},
      {"carriage return", "a\rb", "a\\x0db"},
      {"newline and tab", "a\nb\tc", "a\\x0ab\\x09c"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8", "a\xc2\x9b", "a\\u{9b}"},
      {"C1 first and last", "\xc2\x80\xc2\x9f", "\\u{80}\\u{9f}"},
      {"after C1: U+00A0 stays", "\xc2\xa0", "\xc2\xa0"},
      {"RLO", "abc\xe2\x80\xae", "abc\\u{202e}"},
      {"LRE", "\xe2\x80\xaa", "\\u{202a}"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\u{2066}\\u{2069}"},
      {"neighbours of the escaped ranges stay", "\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Shown as nothing: they could hide or disguise what surrounds them.
      {"zero-width space, joiners", "a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d",
       "a\\u{200b}\\u{200c}\\u{200d}"},
      {"LRM, RLM, Arabic letter mark", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\u{200e}\\u{200f}\\u{61c}"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u{2028}\\u{2029}"},
      {"word joiner, invisible operators", "\xe2\x81\xa0\xe2\x81\xa4", "\\u{2060}\\u{2064}"},
      {"zero-width no-break space",
       "\xef\xbb\xbf"
       "a",
       "\\u{feff}a"},
      {"invalid byte", "a\xff", "a\\xff"},
      {"truncated sequence", "a\xe4\xb9", "a\\xe4\\xb9"},
      {"overlong", "\xc0\x80", "\\xc0\\x80"},
      {"backslash alone", "a\\b", "a\\b"},
      {"backslash at the end", "a\\", "a\\"},
      {"backslash before x", "\\x1b", "\\\\x1b"},
      {"backslash before u", "\\u{202e}", "\\\\u{202e}"},
      {"backslash before an escape", "\\\x1b", "\\\\\\x1b"},
      {"two backslashes", "\\\\", "\\\\\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_safe(c.input, BackslashForm::kDoubled), c.shown) << c.name;
    EXPECT_EQ(needs_terminal_escape(c.input, BackslashForm::kDoubled), c.input != c.shown)
        << c.name;
  }
}

// Where paths are written with backslashes, a backslash stands as it is
// unless what follows it would read as an escape; the text still reads back
// to one original, reading \xHH and \u{...} as escapes and nothing else.
TEST(TerminalText, SeparatorFormKeepsPathsAsWritten) {
  const Case cases[] = {
      {"a Windows path", "C:\\users\\xmods\\core.zev", "C:\\users\\xmods\\core.zev"},
      {"a share", "\\\\server\\share", "\\\\server\\share"},
      {"a long path", "\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"at the end", "C:\\", "C:\\"},
      {"before x and one hex digit", "a\\x1", "a\\x1"},
      {"before x and two hex digits", "a\\x1b", "a\\x5cx1b"},
      {"upper-case digits too", "a\\xAB", "a\\x5cxAB"},
      {"before u{", "\\u{202e}", "\\x5cu{202e}"},
      {"before u alone", "\\users", "\\users"},
      {"before an escaped character", "\\\x1b", "\\\\x1b"},
      {"before a backslash that starts an escape", "\\\\x00", "\\\\x5cx00"},
      {"a control character in a path", "C:\\a\x7f\\b", "C:\\a\\x7f\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_safe(c.input, BackslashForm::kSeparator), c.shown) << c.name;
    EXPECT_EQ(needs_terminal_escape(c.input, BackslashForm::kSeparator), c.input != c.shown)
        << c.name;
  }
}

// Log records: byte for byte unless something in the text acts on a
// terminal; then the whole text takes the terminal form, backslashes
// included, so the escapes read back.
TEST(TerminalText, LogRecordsChangeOnlyTextsWithControls) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain", "core.zev", "core.zev"},
      {"UTF-8 letters", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"backslash forms without a control stay", "a\\x1b\\u{202e}", "a\\x1b\\u{202e}"},
      {"a newline forges no record", "x.zev\n[INFO  t] y", "x.zev\\x0a[INFO  t] y"},
      {"ESC, and a backslash beside it", "\\x\x1b[8m", "\\\\x\\x1b[8m"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"RLO",
       "\xe2\x80\xae"
       "evil",
       "\\u{202e}evil"},
      {"invalid byte", "a\xff", "a\\xff"},
      // Shown as nothing but acting on nothing: kept byte for byte in a file.
      {"a zero-width space alone stays",
       "a\xe2\x80\x8b"
       "b",
       "a\xe2\x80\x8b"
       "b"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    append_log_safe(out, c.input, BackslashForm::kDoubled);
    EXPECT_EQ(out, "[" + c.shown) << c.name;
    EXPECT_EQ(holds_terminal_control(c.input), c.input != c.shown) << c.name;
  }
}

}  // namespace
