// SPDX-License-Identifier: MIT
#include "zev.hpp"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "command.hpp"
#include "file_system.hpp"
#include "logging.hpp"
#include "process.hpp"
#include "system.hpp"
#include "terminal_text.hpp"
#include "write_all.hpp"

namespace zev_inspector {

// Takes one command from its arguments to its exit status: the arguments are parsed, then either
// answered at once or handed to the function of the chosen command, and the messages still queued
// are written last. The Invocation methods are what the commands share: opening the content,
// wording messages and keeping binary data off a terminal. Their messages pass through one
// function, which escapes them if need be and then writes or queues them.
std::size_t Invocation::shown_size(std::string_view text) const {
  return s_.out.form() == brindlecot_tools::TextForm::kTerminalSafe
             ? brindlecot_tools::terminal_safe(text).size()
             : text.size();
}

void Invocation::message(std::string line) const {
  if (s_.err_is_terminal) line = brindlecot_tools::terminal_safe(line);
  // A queued line is already escaped but has no newline yet; run_process adds it when it joins the
  // queue.
  if (!s_.write_now) {
    s_.errors.push_back(std::move(line));
    return;
  }
  if (s_.progress != nullptr) s_.progress->clear();
  // Added after the escaping, so that the line end itself is not subject to it.
  line += '\n';
  // A message that cannot be shown is no reason to stop the work.
  (void)brindlecot_tools::write_all(brindlecot_tools::kStderrFd, line);
}

void Invocation::error(std::string_view subject, std::string_view reason) const {
  message(fmt::format("{}: '{}': {}", kCommandName, subject, reason));
}

void Invocation::warning(std::string_view subject, std::string_view reason) const {
  message(fmt::format("{}: warning: '{}': {}", kCommandName, subject, reason));
}

// An output file settles the matter before the terminal is looked at. On true the message has
// already been given, so the caller only has to stop.
bool Invocation::refuses_binary_on_terminal() const {
  if (cli_.output || !out_is_terminal()) return false;
  message(
      fmt::format("{}: refusing to write binary data to a terminal; use -o FILE or redirect stdout",
                  kCommandName));
  return true;
}

// A source whose identity cannot be had is left out, so the result may be shorter than `sources`
// and its indices need not match.
std::vector<brindlecot_tools::FileIdentity> identities_of(
    const brindlecot_content::repository::SourceList& sources) {
  std::vector<brindlecot_tools::FileIdentity> inputs;
  for (std::size_t a = 0; a < sources.size(); ++a) {
    if (const auto id = brindlecot_tools::identity_of(sources.path(a))) inputs.push_back(*id);
  }
  return inputs;
}

// A caller that passes `skipped` or `failure` takes over the reporting of it: `own` then stays
// empty and no warning is given, or the error is moved out unprinted. Skips are reported before
// the result is tested, so they show even when opening fails.
std::optional<brindlecot_content::repository::ContentRepository> Invocation::mount(
    brindlecot_content::repository::SkipList* skipped,
    std::optional<brindlecot_content::Error>* failure) const {
  brindlecot_content::repository::SkipList own;
  auto repoOrErr = brindlecot_content::repository::ContentRepository::open(
      cli_.path, skipped != nullptr ? skipped : &own);
  // As tar does for a file it passes over: the command goes on and keeps
  // its status, but nobody is left to wonder where an archive went.
  for (const auto& skip : own) {
    warning(brindlecot_dat::utils::display_path(skip.path), "skipped: " + skip.reason);
  }
  if (!repoOrErr) {
    if (failure != nullptr) {
      *failure = std::move(repoOrErr.error());
    } else {
      error(shown_path(), reason_of(repoOrErr.error()));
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
    case Command::kExtract:
      return run_extract(c);
    case Command::kPack:
      return run_pack(c);
    case Command::kDecode:
      return run_decode(c);
    case Command::kEncode:
      return run_encode(c);
  }
  // Reached only by a command value that no case above names.
  return kFailureStatus;
}

namespace {

int run_process(int argc, char** argv) {
  // Comes first because the logging, the output buffer and the messages all depend on the forms it
  // returns.
  const brindlecot_tools::StreamForms forms = brindlecot_tools::prepare_process();
  const bool err_is_terminal = forms.err == brindlecot_tools::TextForm::kTerminalSafe;
  brindlecot_tools::init_logging(brindlecot_tools::log_config_from_env(
      brindlecot_tools::process_environment(), err_is_terminal));

  BufferedOutput out(brindlecot_tools::kStdoutFd, forms.out);
  std::vector<std::string> errors;
  int status = 0;
  auto outcome = parse_cli(brindlecot_tools::command_line(argc, argv));
  if (const auto* exit = std::get_if<CliExit>(&outcome)) {
    out.write(exit->out);
    // This text does not pass through Invocation::message, so it is put into the form for standard
    // error here.
    if (!exit->err.empty()) errors.push_back(brindlecot_tools::shown_lines(exit->err, forms.err));
    status = exit->status;
  } else {
    Streams streams{out, errors, err_is_terminal,
                    progress_delay_from(std::getenv("BRINDLECOT_ZEV_PROGRESS_DELAY_MS")), true};
    status = run(std::get<ZevCli>(outcome), streams);
  }
  // Tested after the command has finished, so that its output counts too. A status that is already
  // nonzero is kept; only a 0 becomes a failure.
  if (const int lost = brindlecot_tools::lost_output(out); lost != 0) {
    errors.push_back(fmt::format("{}: failed to write to standard output: {}", kCommandName,
                                 brindlecot_tools::os_reason(lost)));
    if (status == 0) status = kFailureStatus;
  }
  std::string messages;
  for (const std::string& e : errors) {
    messages += e;
    // Text from the parser may end in a newline already, and a second one would leave a blank
    // line.
    if (!e.empty() && e.back() != '\n') messages += '\n';
  }
  (void)brindlecot_tools::write_all(brindlecot_tools::kStderrFd, messages);
  return status;
}

}  // namespace

int run_main(int argc, char** argv) {
  // The message is made first, so that giving it allocates nothing.
  const std::string out_of_memory =
      fmt::format("{}: {}\n", kCommandName, brindlecot_dat::IoError::from_errno(ENOMEM).message());
  return brindlecot_tools::run_guarded(out_of_memory, [&] { return run_process(argc, argv); });
}

}  // namespace zev_inspector
