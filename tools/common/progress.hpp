// SPDX-License-Identifier: MIT
// A progress line on stderr for work slow enough to wonder about: shown
// only where someone watches (a terminal), only once the work has run for a
// while, rewritten in place and cleared at the end.
#pragma once

#include <chrono>
#include <string_view>

namespace brindlecot_tools {

// About a second: long enough that quick work never draws a progress line.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};

// The delay that a variable such as BRINDLECOT_ZEV_PROGRESS_DELAY_MS sets,
// a whole number of milliseconds; unset or anything else is the default.
[[nodiscard]] std::chrono::milliseconds progress_delay_from(const char* value);

class ProgressLine {
 public:
  // `shown` is whether anyone watches `fd`; a delay of 0 shows the line from
  // the first update.
  ProgressLine(int fd, bool shown, std::chrono::milliseconds delay)
      : fd_(fd), watched_(shown), delay_(delay), start_(std::chrono::steady_clock::now()) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() = default;

  // Whether an update now would show: watched and past the delay.
  [[nodiscard]] bool due() const;
  // Writes `text` over the line when due.
  void update(std::string_view text);
  // Clears the line, when one was shown.
  void clear();

 private:
  int fd_;
  bool watched_;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

}  // namespace brindlecot_tools
