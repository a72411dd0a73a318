// SPDX-License-Identifier: MIT
// A progress line on stderr for work slow enough to wonder about: shown
// only where someone watches (a terminal), only once the work has run for a
// while, rewritten in place and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The line of a long operation: "VERB: 1,200/16,000 entries, 75.0 MiB of
// 1.0 GiB, 310 MiB/s, 3 s left". The bytes' total, when unknown, is left
// out, and the time left is then reckoned from the entries; neither rate
// nor time left is shown before there is something to reckon from.
[[nodiscard]] std::string progress_text(std::string_view verb, std::uint64_t entries_done,
                                        std::uint64_t entries_total, std::uint64_t bytes_done,
                                        std::optional<std::uint64_t> bytes_total,
                                        std::chrono::steady_clock::duration elapsed);

// A long operation's counts and its progress line, on the thread that
// reports: every command shows its progress this way.
class WorkProgress {
 public:
  WorkProgress(int fd, bool shown, std::chrono::milliseconds delay, std::string verb,
               std::uint64_t entries_total, std::optional<std::uint64_t> bytes_total)
      : line_(fd, shown, delay),
        verb_(std::move(verb)),
        entries_total_(entries_total),
        bytes_total_(bytes_total),
        start_(std::chrono::steady_clock::now()) {}

  void add(std::uint64_t entries, std::uint64_t bytes) {
    entries_done_ += entries;
    bytes_done_ += bytes;
  }
  // Draws the line when due, at most a few times a second.
  void show();
  // Takes the line away, before a message or at the end; the next show()
  // draws it again.
  void clear() { line_.clear(); }

 private:
  ProgressLine line_;
  std::string verb_;
  std::uint64_t entries_total_;
  std::optional<std::uint64_t> bytes_total_;
  std::uint64_t entries_done_ = 0;
  std::uint64_t bytes_done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_drawn_{};
};

}  // namespace brindlecot_tools
