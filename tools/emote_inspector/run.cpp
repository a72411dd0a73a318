// SPDX-License-Identifier: MIT
#include "run.hpp"

#include <array>
#include <cerrno>
#include <variant>

#include "brindlecot_content/repository.hpp"
#include "json_output.hpp"
#include "logging.hpp"
#include "process.hpp"
#include "report.hpp"
#include "system.hpp"
#include "terminal_text.hpp"
#include "write_all.hpp"

namespace emote_inspector {
namespace {

using brindlecot_content::Error;
using brindlecot_content::Result;
using brindlecot_content::repository::ContentRepository;
using brindlecot_content::soul_emote::SoulEmoteCatalog;

// Carries the tool from its arguments to an exit status. run_main wraps run_process in a guard
// against running out of memory; run_process prepares the streams, sets up logging, parses the
// command line and calls run, which opens the repository, reads the catalog and hands it to a
// listing or resolution writer. Errors travel up as values until run_process turns them into a
// report on stderr. Results go to one BufferedOutput, which is asked for lost output after the
// run.
constexpr std::string_view kMissing = "<missing>";
// Between a listing row's columns; a view, so that no row measures it.
constexpr std::string_view kArrow = " => ";

}  // namespace

void write_listing(const SoulEmoteCatalog& catalog, std::uint64_t limit, BufferedOutput& out) {
  const auto& tokens = catalog.tokens();
  out.line("loaded {} soul emote tokens and {} poses", tokens.size(), catalog.poses().size());
  std::uint64_t rows = 0;
  for (const auto& [key, token] : tokens) {
    // Compares the count before raising it: limit 0 prints no row, and limit 2 prints two and
    // stops at the third.
    if (rows++ == limit) break;
    // The third column is what resolve(key) gives as other_emote.
    const std::string_view other = token.pose_entry ? token.pose_entry->other_emote : kMissing;
    out.join_line(token.token, kArrow, token.pose, kArrow, other);
  }
  // The test also keeps the unsigned subtraction from wrapping. With "--limit all" the limit is
  // the largest 64-bit value, so this line is not printed.
  if (tokens.size() > limit) {
    out.line("... truncated {} additional tokens; rerun with --limit to see more",
             tokens.size() - limit);
  }
}

Result<void> write_resolution(const SoulEmoteCatalog& catalog, std::string_view token,
                              BufferedOutput& out, bool json) {
  const auto resolution = catalog.resolve(token);
  // Checked before anything is written, so an unknown token leaves no partial result in either
  // format.
  if (!resolution) {
    return tl::make_unexpected(Error::msg(fmt::format("unknown soul emote token: {}", token)));
  }
  if (json) {
    write_json_resolution(*resolution, out);
    return {};
  }
  out.line("token: {}", resolution->token);
  out.line("pose: {}", resolution->pose);
  out.line("my_emote: {}", resolution->my_emote ? *resolution->my_emote : kMissing);
  out.line("other_emote: {}", resolution->other_emote ? *resolution->other_emote : kMissing);
  return {};
}

Result<void> run(const Cli& cli, BufferedOutput& out) {
  auto repoOrErr = ContentRepository::open(cli.path);
  if (!repoOrErr) return tl::make_unexpected(std::move(repoOrErr.error()));
  // The catalog is complete before the first line is printed.
  auto catalogOrErr = repoOrErr->read_soul_emote_catalog();
  if (!catalogOrErr) return tl::make_unexpected(std::move(catalogOrErr.error()));
  // A token takes precedence over the listing, so the limit has no effect when one is given.
  if (cli.token) return write_resolution(*catalogOrErr, *cli.token, out, cli.json);
  if (cli.json) {
    write_json_listing(*catalogOrErr, cli.limit, out);
  } else {
    write_listing(*catalogOrErr, cli.limit, out);
  }
  return {};
}

namespace {

int run_process(int argc, char** argv) {
  // Before anything is written: setting up logging may warn already.
  const brindlecot_tools::StreamForms forms = brindlecot_tools::prepare_process();
  brindlecot_tools::init_logging(brindlecot_tools::log_config_from_env(
      brindlecot_tools::process_environment(), forms.err == TextForm::kTerminalSafe));

  BufferedOutput out(brindlecot_tools::kStdoutFd, forms.out);
  int status = 0;
  std::optional<Error> failure;
  auto outcome = parse_cli(brindlecot_tools::command_line(argc, argv));
  if (const auto* exit = std::get_if<CliExit>(&outcome)) {
    out.write(exit->out);
    (void)brindlecot_tools::write_all(brindlecot_tools::kStderrFd,
                                      brindlecot_tools::shown_lines(exit->err, forms.err));
    status = exit->status;
  } else if (auto runOrErr = run(std::get<Cli>(outcome), out); !runOrErr) {
    failure = std::move(runOrErr.error());
  }
  const int lost = brindlecot_tools::lost_output(out);
  // An earlier failure takes precedence over lost output, so a run ends with one report at most.
  // Help that could not be written has status 0 from the parser, yet still ends the run with 1
  // through this branch.
  if (!failure && lost != 0) {
    failure =
        Error::msg(brindlecot_tools::os_reason(lost)).context("failed to write to standard output");
  }
  if (failure) {
    (void)brindlecot_tools::write_all(brindlecot_tools::kStderrFd,
                                      format_error_report(*failure, forms.err));
    return 1;
  }
  return status;
}

}  // namespace

int run_main(int argc, char** argv) {
  // Running out of memory anywhere in the run ends it with the same report
  // as an allocation that a file sized.
  const std::string out_of_memory = format_error_report(
      Error::from(brindlecot_dat::DatError(brindlecot_dat::IoError::from_errno(ENOMEM))));
  // The report is already formatted by now, so composing it needs no memory once memory has run
  // out.
  return brindlecot_tools::run_guarded(out_of_memory, [&] { return run_process(argc, argv); });
}

}  // namespace emote_inspector
