// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <new>

#include "brindlecot_dat/error.hpp"

#include "system.hpp"
#include "write_all.hpp"

namespace brindlecot_tools {

// Ties the start of a run, its out-of-memory exit and the verdict on its final flush to the system
// calls and the output buffer beneath.
std::string os_reason(int code) { return brindlecot_dat::IoError::from_os_error(code).message(); }

TextForm text_form_of(int fd) {
  return is_terminal(fd) ? TextForm::kTerminalSafe : TextForm::kAsStored;
}

StreamForms prepare_process() {
  prepare_system();
  return {text_form_of(kStdoutFd), text_form_of(kStderrFd)};
}

int run_guarded(std::string_view out_of_memory_report, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    (void)write_all(kStderrFd, out_of_memory_report);
    return 1;
  }
}

int lost_output(BufferedOutput& out) {
  if (out.flush() || is_closed_pipe(out.error())) return 0;
  return out.error();
}

}  // namespace brindlecot_tools
