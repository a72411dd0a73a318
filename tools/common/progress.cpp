// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "system.hpp"
#include "write_all.hpp"

namespace brindlecot_tools {

std::chrono::milliseconds progress_delay_from(const char* value) {
  const std::string_view text = value != nullptr ? value : "";
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kProgressDelay;
  return std::chrono::milliseconds(ms);
}

bool ProgressLine::due() const {
  return watched_ && std::chrono::steady_clock::now() - start_ >= delay_;
}

void ProgressLine::update(std::string_view text) {
  if (!due()) return;
  // Within the terminal's width, with the last column left free: a line
  // that wrapped could not be rewritten in place, and would stay behind.
  if (const unsigned width = terminal_width(fd_); width > 1 && text.size() >= width) {
    text = text.substr(0, width - 1U);
  }
  // A console acts on the escapes below only once asked to.
  if (!drawn_) enable_terminal_escapes(fd_);
  std::string line = "\r";
  line += text;
  // What a longer line left behind goes.
  line += "\033[K";
  // A line that cannot be shown is no reason to stop the work.
  (void)write_all(fd_, line);
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  (void)write_all(fd_, "\r\033[K");
  drawn_ = false;
}

}  // namespace brindlecot_tools
