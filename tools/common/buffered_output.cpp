// SPDX-License-Identifier: MIT
#include "buffered_output.hpp"

#include "system.hpp"
#include "write_all.hpp"

namespace brindlecot_tools {

bool BufferedOutput::flush() {
  if (error_ == 0 && buffer_.size() != 0 &&
      !write_all(fd_, std::string_view(buffer_.data(), buffer_.size()))) {
    error_ = last_os_error();
    // join_line's fast path tests this flag, not error_, so clearing it makes later rows get
    // dropped.
    as_stored_ = false;
  }
  // Emptied after a failure too, so lost text is never retried.
  buffer_.clear();
  return error_ == 0;
}

void BufferedOutput::write_direct(std::string_view text) {
  // Buffered text goes out first to keep the output in order.
  if (!flush()) return;
  if (!write_all(fd_, text)) {
    error_ = last_os_error();
    as_stored_ = false;
  }
}

void BufferedOutput::append_shown(std::string_view text) { append(terminal_safe(text)); }

}  // namespace brindlecot_tools
