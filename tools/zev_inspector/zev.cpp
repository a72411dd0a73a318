// SPDX-License-Identifier: MIT
#include "zev.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "command.hpp"
#include "write_all.hpp"

namespace zev_inspector {

std::optional<brindlecot_content::repository::ContentRepository> Invocation::mount(
    brindlecot_content::repository::SkipList* skipped, std::string* failure) const {
  auto repoOrErr = brindlecot_content::repository::ContentRepository::open(cli_.path, skipped);
  if (!repoOrErr) {
    // The repository's own message, under the context that names PATH.
    const std::string& reason = repoOrErr.error().chain().back();
    if (failure != nullptr) {
      *failure = reason;
    } else {
      error(shown_path(), reason);
    }
    return std::nullopt;
  }
  return std::move(*repoOrErr);
}

int run(const ZevCli& cli, Streams& streams) {
  const Invocation c(cli, streams);
  switch (cli.command) {
    case Command::kLs:
      return run_ls(c);
    case Command::kCat:
      return run_cat(c);
    case Command::kWhich:
      return run_which(c);
    case Command::kCheck:
      return run_check(c);
  }
  return kFailureStatus;
}

std::chrono::milliseconds progress_delay_from(const char* value) {
  const std::string_view text = value != nullptr ? value : "";
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kProgressDelay;
  return std::chrono::milliseconds(ms);
}

namespace {

int run_process(int argc, char** argv) {
  // A closed pipe shows up as EPIPE from write(2) instead of killing us.
  (void)std::signal(SIGPIPE, SIG_IGN);
  BufferedOutput out(STDOUT_FILENO);
  std::vector<std::string> errors;
  int status = 0;
  auto outcome = parse_cli(std::vector<std::string>(argv, argv + argc));
  if (const auto* exit = std::get_if<CliExit>(&outcome)) {
    out.write(exit->out);
    if (!exit->err.empty()) errors.push_back(exit->err);
    status = exit->status;
  } else {
    Streams streams{out, errors, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1,
                    progress_delay_from(std::getenv("BRINDLECOT_ZEV_PROGRESS_DELAY_MS"))};
    status = run(std::get<ZevCli>(outcome), streams);
  }
  const bool written = out.flush();
  // Whoever closed the pipe has all they wanted; any other lost output must
  // not look like success.
  if (!written && out.error() != EPIPE) {
    errors.push_back(fmt::format("{}: failed to write to standard output: {}", kCommandName,
                                 brindlecot_dat::IoError::from_errno(out.error()).message()));
    if (status == 0) status = kFailureStatus;
  }
  BufferedOutput err(STDERR_FILENO);
  for (const std::string& e : errors) {
    err.write(e);
    if (!e.empty() && e.back() != '\n') err.write("\n");
  }
  (void)err.flush();
  return status;
}

}  // namespace

int run_main(int argc, char** argv) {
  // Running out of memory anywhere ends the run with one message and status
  // 1, never an abort; the message is made first, so giving it allocates
  // nothing.
  const std::string out_of_memory =
      fmt::format("{}: {}\n", kCommandName, brindlecot_dat::IoError::from_errno(ENOMEM).message());
  try {
    return run_process(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)brindlecot_tools::write_all(STDERR_FILENO, out_of_memory);
    return kFailureStatus;
  }
}

}  // namespace zev_inspector
