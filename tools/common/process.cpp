// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "write_all.hpp"

namespace brindlecot_tools {
namespace {

// Every archive of a directory stays open, so the soft descriptor limit
// (often 1,024) would cap how many can be mounted. The hard limit is ours to
// take, as language runtimes do; where it cannot be had, the scan reports
// running out instead.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

TextForm text_form_of(int fd) {
  return ::isatty(fd) == 1 ? TextForm::kTerminalSafe : TextForm::kAsStored;
}

StreamForms prepare_process() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  raise_descriptor_limit();
  return {text_form_of(STDOUT_FILENO), text_form_of(STDERR_FILENO)};
}

int run_guarded(std::string_view out_of_memory_report, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    (void)write_all(STDERR_FILENO, out_of_memory_report);
    return 1;
  }
}

int lost_output(BufferedOutput& out) {
  if (out.flush() || out.error() == EPIPE) return 0;
  return out.error();
}

}  // namespace brindlecot_tools
