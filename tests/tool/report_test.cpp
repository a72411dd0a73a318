// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace emote_inspector {
namespace {

using brindlecot_content::Error;

// Builds an error whose chain is `chain`, outermost first.
Error chain_of(const std::vector<std::string>& chain) {
  // The innermost error is made first and the others are wrapped around it, from the back of the
  // list to the front. {"top", "first", "second"} starts as "second", gains "first" and ends with
  // "top" outermost. The list must not be empty, as back() and rbegin() + 1 need an element.
  Error error = Error::msg(chain.back());
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    error = std::move(error).context(*it);
  }
  return error;
}

// A single cause has no number and is indented by four spaces. Two or more are numbered from 0,
// and their further lines are indented by seven: five for the number, two for the colon and space.
// A newline at the end of a cause leaves a last line of spaces alone.
TEST(ErrorReport, FormatsTheWholeChain) {
  struct Case {
    std::string name;
    std::vector<std::string> chain;
    std::string expected;
  };
  const Case cases[] = {
      {"no cause", {"unknown soul emote token: Wave"}, "Error: unknown soul emote token: Wave\n"},
      {"one cause",
       {"failed to open ZEV path missing", "Could not resolve an ZEV archive from missing."},
       "Error: failed to open ZEV path missing\n"
       "\n"
       "Caused by:\n"
       "    Could not resolve an ZEV archive from missing.\n"},
      {"numbered causes",
       {"failed to load chat pose table for soul emote catalog", "first", "second", "third"},
       "Error: failed to load chat pose table for soul emote catalog\n"
       "\n"
       "Caused by:\n"
       "    0: first\n"
       "    1: second\n"
       "    2: third\n"},
      {"one multi-line cause, blank and trailing lines indented too",
       {"top", "line one\nline two\n\nline four\n"},
       "Error: top\n"
       "\n"
       "Caused by:\n"
       "    line one\n"
       "    line two\n"
       "    \n"
       "    line four\n"
       "    \n"},
      {"numbered multi-line causes",
       {"top", "a\nb", "\nstarts on the next line", "c"},
       "Error: top\n"
       "\n"
       "Caused by:\n"
       "    0: a\n"
       "       b\n"
       "    1: \n"
       "       starts on the next line\n"
       "    2: c\n"},
      {"multi-line message stays as it is",
       {"two\nlines", "cause"},
       "Error: two\nlines\n\nCaused by:\n    cause\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_error_report(chain_of(c.chain)), c.expected) << c.name;
  }
}

// Eleven causes, c0 to c10, are the fewest that reach a number of two digits.
TEST(ErrorReport, RightAlignsIndicesInAFieldOfFive) {
  std::vector<std::string> chain{"top"};
  for (int i = 0; i < 11; ++i) chain.push_back("c" + std::to_string(i));
  const std::string report = format_error_report(chain_of(chain));
  // The searched text starts and ends with a newline, so it fixes the full indent of both lines:
  // four spaces before 9 and three before 10.
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
}

// On a terminal, messages are escaped (a file name holding a newline or an
// ESC sequence can neither start a line nor act); a decode error's block,
// laid out with its own lines and bold, stays as it is.
TEST(ErrorReport, TerminalFormEscapesMessagesButNotADecodeBlock) {
  brindlecot_dat::DecodeError decode = brindlecot_dat::DecodeError::assertion(4, "bad");
  decode.push_frame({"While parsing field 'id' in ChatPoseTable", "src/x.cpp", 12});
  const std::string block = decode.display();
  // If the block held no ESC or no newline, the comparison below could pass without showing that
  // the block is left alone, so the test stops here in that case.
  ASSERT_NE(block.find("\x1b[1m"), std::string::npos);
  ASSERT_NE(block.find('\n'), std::string::npos);
  // A numbered cause continues on lines indented by seven spaces.
  std::string indented;
  for (const char c : block) {
    indented += c;
    if (c == '\n') indented += "       ";
  }
  // The two contexts leave the decode error as the second cause, so it is numbered 1 and takes the
  // seven-space indent built above.
  const Error error = Error::from(decode)
                          .context("failed to parse chat pose table")
                          .context("failed to open ZEV path x\x1b[2J\ny");
  EXPECT_EQ(format_error_report(error, brindlecot_tools::TextForm::kAsStored),
            "Error: failed to open ZEV path x\x1b[2J\ny\n\nCaused by:\n"
            "    0: failed to parse chat pose table\n"
            "    1: " +
                indented + "\n");
  // The outer message now stays on one line, with ESC as "\x1b" and the newline as "\x0a". The
  // expected block is the same string as in the stored form.
  EXPECT_EQ(format_error_report(error, brindlecot_tools::TextForm::kTerminalSafe),
            "Error: failed to open ZEV path x\\x1b[2J\\x0ay\n\nCaused by:\n"
            "    0: failed to parse chat pose table\n"
            "    1: " +
                indented + "\n");
}

}  // namespace
}  // namespace emote_inspector
