// SPDX-License-Identifier: MIT
// What every command of brindlecot-zev works with: the parsed command line,
// where it writes, and PATH mounted as the catalog tool mounts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "file_system.hpp"
#include "progress.hpp"
#include "system.hpp"
#include "zev.hpp"

namespace zev_inspector {

inline constexpr int kFailureStatus = 1;

class Invocation {
 public:
  Invocation(const ZevCli& cli, Streams& streams) : cli_(cli), s_(streams) {}

  const ZevCli& cli() const noexcept { return cli_; }
  Streams& streams() const noexcept { return s_; }
  BufferedOutput& out() const noexcept { return s_.out; }
  // Whether standard output is a terminal: its JSON then escapes more.
  bool out_is_terminal() const noexcept {
    return s_.out.form() == brindlecot_tools::TextForm::kTerminalSafe;
  }

  // How many bytes a text from an archive or a file name takes on standard
  // output, which escapes whole lines on a terminal.
  std::size_t shown_size(std::string_view text) const;
  // "brindlecot-zev: 'SUBJECT': reason" on standard error.
  void error(std::string_view subject, std::string_view reason) const;
  // "brindlecot-zev: warning: 'SUBJECT': reason" on standard error.
  void warning(std::string_view subject, std::string_view reason) const;
  // A line of the command's report on standard error, as it stands, for a
  // command whose standard output carries its data.
  void report_line(std::string_view line) const { message(std::string(line)); }
  std::string shown_path() const { return brindlecot_dat::utils::display_path(cli_.path); }
  // As zstd does: binary data is no use on a terminal, and can upset it.
  // True, with the message given, when standard output is one and no -o
  // FILE was asked for; the command then ends with the usage status.
  bool refuses_binary_on_terminal() const;

  // The repository exactly as the catalog tool mounts PATH. Each archive of
  // a directory that the scan skipped is named in a warning, unless the
  // caller asks for the list instead. On failure, the error is stored in
  // `failure` when given, else reported.
  std::optional<brindlecot_content::repository::ContentRepository> mount(
      brindlecot_content::repository::SkipList* skipped = nullptr,
      std::optional<brindlecot_content::Error>* failure = nullptr) const;
  // The repository's own message of a failed mount, under the context that
  // names PATH.
  static const std::string& reason_of(const brindlecot_content::Error& failure) {
    return failure.chain().back();
  }

 private:
  void message(std::string line) const;

  const ZevCli& cli_;
  Streams& s_;
};

// A command's progress line on standard error, shown where someone watches
// and known to the command's messages while it lives, which take it away
// before they are written.
class CommandProgress {
 public:
  CommandProgress(const Invocation& c, std::string verb, std::uint64_t entries,
                  std::optional<std::uint64_t> bytes)
      : c_(c),
        progress_(brindlecot_tools::kStderrFd, c.streams().err_is_terminal && entries > 0,
                  c.streams().progress_delay, std::move(verb), entries, bytes) {
    c_.streams().progress = &progress_;
    // The line from the start, when it is due then.
    progress_.show();
  }
  CommandProgress(const CommandProgress&) = delete;
  CommandProgress& operator=(const CommandProgress&) = delete;
  ~CommandProgress() {
    progress_.clear();
    c_.streams().progress = nullptr;
  }
  brindlecot_tools::WorkProgress* operator->() noexcept { return &progress_; }

 private:
  const Invocation& c_;
  brindlecot_tools::WorkProgress progress_;
};

// The name of the archive at `a` for JSON: the path it was opened at, or its
// label when the list has none.
inline std::filesystem::path archive_path(const brindlecot_content::repository::SourceList& sources,
                                          std::size_t a) {
  return sources.path(a).empty() ? brindlecot_tools::path_of_bytes(sources.label(a))
                                 : sources.path(a);
}

// The archives of `sources`, which a command that writes never replaces.
std::vector<brindlecot_tools::FileIdentity> identities_of(
    const brindlecot_content::repository::SourceList& sources);

// The commands; each returns the exit status.
[[nodiscard]] int run_ls(const Invocation& c);
[[nodiscard]] int run_cat(const Invocation& c);
[[nodiscard]] int run_which(const Invocation& c);
[[nodiscard]] int run_check(const Invocation& c);
[[nodiscard]] int run_extract(const Invocation& c);
[[nodiscard]] int run_pack(const Invocation& c);
[[nodiscard]] int run_decode(const Invocation& c);
[[nodiscard]] int run_encode(const Invocation& c);

}  // namespace zev_inspector
