// SPDX-License-Identifier: MIT
// The text printed on stderr when a run ends with an error.
#pragma once

#include <string>

#include "brindlecot_content/error.hpp"
#include "terminal_text.hpp"

namespace emote_inspector {

// "Error: " and the message; then, when there are causes, an empty line,
// "Caused by:" and one entry per cause, outermost first. A lone cause is
// indented by four spaces; two or more are numbered from 0 ("    0: ...")
// and their continuation lines indented by seven. Ends with one newline.
//
// In the terminal form every message but a laid-out block (a decode error's
// backtrace, whose own bold sequences stay) is escaped, so a file name or an
// archive text can neither act on the terminal nor start a line of its own.
[[nodiscard]] std::string format_error_report(
    const brindlecot_content::Error& error,
    brindlecot_tools::TextForm form = brindlecot_tools::TextForm::kAsStored);

}  // namespace emote_inspector
