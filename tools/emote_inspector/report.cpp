// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "plain_text.hpp"

namespace emote_inspector {

// Copies the error's chain, escaping for a terminal each message not marked as laid out, then
// joins the copies into a head line and an indented list of causes; the chain must hold at least
// one message, since the first becomes the head.
std::string format_error_report(const brindlecot_content::Error& error,
                                brindlecot_tools::TextForm form) {
  const auto& chain = error.chain();
  std::vector<std::string> shown;
  shown.reserve(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const bool escape = form == brindlecot_tools::TextForm::kTerminalSafe && !error.is_laid_out(i);
    shown.push_back(escape ? brindlecot_tools::terminal_safe(chain[i]) : chain[i]);
  }
  std::string report = "Error: " + shown.front();
  const std::vector<std::string> causes(shown.begin() + 1, shown.end());
  if (!causes.empty()) {
    report += "\n\nCaused by:";
    if (causes.size() == 1) {
      report += '\n';
      brindlecot_tools::append_indented(report, causes.front(), "    ", "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        report += '\n';
        // The number is right-aligned in five columns and followed by a colon and a space, seven
        // characters that match the continuation indent.
        brindlecot_tools::append_indented(report, causes[i], fmt::format("{:>5}: ", i), "       ");
      }
    }
  }
  report += '\n';
  return report;
}

}  // namespace emote_inspector
