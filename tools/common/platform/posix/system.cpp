// SPDX-License-Identifier: MIT
#include "system.hpp"

#include "terminal_text.hpp"

#include <fnmatch.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/beyond_posix.hpp"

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

int last_os_error() noexcept { return errno; }

std::size_t usable_cores() noexcept {
  if (const auto cores = platform::affinity_cores()) return *cores;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

bool is_closed_pipe(int code) noexcept { return code == EPIPE; }

void prepare_system() {
  // A closed pipe shows up as EPIPE from write(2) and a file grown past
  // `ulimit -f` as EFBIG, instead of a signal killing the process unheard.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  raise_descriptor_limit();
}

bool is_terminal(int fd) noexcept { return ::isatty(fd) == 1; }

BackslashForm system_backslash_form() noexcept { return BackslashForm::kDoubled; }

unsigned terminal_width(int fd) noexcept {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0U;
}

void enable_terminal_escapes(int /*fd*/) noexcept {}

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv needs a terminated name.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

unsigned long process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

bool matches_pattern(const std::string& pattern, const std::string& text) {
  // No FNM_PATHNAME: '*' matches '/' too, as a label holds it.
  return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

}  // namespace brindlecot_tools
