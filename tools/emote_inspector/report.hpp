// SPDX-License-Identifier: MIT
// The text printed on stderr when a run ends with an error.
#pragma once

#include <string>

#include "brindlecot_content/error.hpp"

namespace emote_inspector {

// "Error: " and the message; then, when there are causes, an empty line,
// "Caused by:" and one entry per cause, outermost first. A lone cause is
// indented by four spaces; two or more are numbered from 0 ("    0: ...")
// and their continuation lines indented by seven. Ends with one newline.
[[nodiscard]] std::string format_error_report(const brindlecot_content::Error& error);

}  // namespace emote_inspector
