// SPDX-License-Identifier: MIT
#include "progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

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

namespace {

// Bytes as a person reads them: "812 B", "75.0 MiB", "1.0 GiB".
std::string size_text(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024.0 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024.0;
    ++unit;
  }
  return unit == 0 ? fmt::format("{:.0f} B", bytes) : fmt::format("{:.1f} {}", bytes, kUnits[unit]);
}

// A duration in whole seconds, minutes and seconds past a minute.
std::string time_text(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {} s", whole / 60, whole % 60);
  return fmt::format("{} h {} min", whole / 3600, whole % 3600 / 60);
}

}  // namespace

std::string progress_text(std::string_view verb, std::uint64_t entries_done,
                          std::uint64_t entries_total, std::uint64_t bytes_done,
                          std::optional<std::uint64_t> bytes_total,
                          std::chrono::steady_clock::duration elapsed) {
  std::string text = fmt::format("{}: {}/{} entries, {}", verb, entries_done, entries_total,
                                 size_text(static_cast<double>(bytes_done)));
  if (bytes_total) text += fmt::format(" of {}", size_text(static_cast<double>(*bytes_total)));
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0 || entries_done == 0) return text;
  const double rate = static_cast<double>(bytes_done) / seconds;
  text += fmt::format(", {}/s", size_text(rate));
  // Reckoned from the bytes when their total is known, else the entries.
  double left = 0;
  if (bytes_total && bytes_done > 0) {
    left = static_cast<double>(*bytes_total - std::min(*bytes_total, bytes_done)) /
           (static_cast<double>(bytes_done) / seconds);
  } else {
    left = static_cast<double>(entries_total - std::min(entries_total, entries_done)) /
           (static_cast<double>(entries_done) / seconds);
  }
  text += fmt::format(", {} left", time_text(left));
  return text;
}

void WorkProgress::show() {
  if (!line_.due()) return;
  const auto now = std::chrono::steady_clock::now();
  // A line redrawn for every entry would cost more than the entry.
  if (now - last_drawn_ < std::chrono::milliseconds(100)) return;
  last_drawn_ = now;
  line_.update(
      progress_text(verb_, entries_done_, entries_total_, bytes_done_, bytes_total_, now - start_));
}

}  // namespace brindlecot_tools
