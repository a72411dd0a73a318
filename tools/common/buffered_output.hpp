// SPDX-License-Identifier: MIT
// The tools' standard output (and brindlecot-zev's messages) through one
// buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "terminal_text.hpp"

namespace brindlecot_tools {

// Standard output through one buffer, written with write_all when full and
// at the end. The first failure is kept and later writes are dropped, so the
// caller decides once, at the end, what a lost write means.
//
// line() and join_line() write lines that carry archive texts: in the
// terminal form each line is escaped (their fixed words hold nothing an
// escape would change). write() writes its text as it stands.
class BufferedOutput {
 public:
  explicit BufferedOutput(int fd, TextForm form = TextForm::kAsStored)
      : fd_(fd), form_(form), as_stored_(form == TextForm::kAsStored) {}
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;
  ~BufferedOutput() = default;

  template <class... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    if (error_ != 0) return;
    if (form_ == TextForm::kTerminalSafe) {
      append_shown(fmt::format(format, std::forward<Args>(args)...));
    } else {
      fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
    }
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushAt) flush();
  }
  void write(std::string_view text) {
    if (error_ != 0) return;
    append(text);
    if (buffer_.size() >= kFlushAt) flush();
  }
  // The pieces one after another, then a newline: a line with no numbers to
  // format, without parsing a format string for each of thousands of rows.
  template <class... Pieces>
  void join_line(const Pieces&... pieces) {
    // One test per row on the path of pipes and files, as before there
    // was a terminal form.
    if (!as_stored_) {
      if (error_ != 0) return;
      (append_shown(std::string_view(pieces)), ...);
      buffer_.push_back('\n');
    } else {
      // Grown once for the whole line, then copied into piece by piece.
      const std::size_t start = buffer_.size();
      buffer_.resize(start + (std::string_view(pieces).size() + ... + 1));
      char* at = buffer_.data() + start;
      ((at = copy_piece(std::string_view(pieces), at)), ...);
      *at = '\n';
    }
    if (buffer_.size() >= kFlushAt) flush();
  }
  // A large text as it stands, after what is buffered, straight from the
  // caller's memory: a resource's bytes need no second copy in the buffer.
  void write_direct(std::string_view text);
  // Writes out what is buffered; false when this or an earlier write failed.
  bool flush();
  // The system's code of the first failed write (last_os_error), or 0.
  int error() const noexcept { return error_; }
  TextForm form() const noexcept { return form_; }

 private:
  void append(std::string_view text) { buffer_.append(text.data(), text.data() + text.size()); }
  void append_shown(std::string_view text);
  static char* copy_piece(std::string_view piece, char* to) noexcept {
    if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
    return to + piece.size();
  }

  static constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
  int fd_;
  TextForm form_;
  // No error yet, and texts written as they stand.
  bool as_stored_;
  int error_ = 0;
  fmt::memory_buffer buffer_;
};

}  // namespace brindlecot_tools
