// SPDX-License-Identifier: MIT
// What every command of brindlecot-zev works with: the parsed command line,
// where it writes, and PATH mounted as the catalog tool mounts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "terminal_text.hpp"
#include "zev.hpp"

namespace zev_inspector {

inline constexpr int kFailureStatus = 1;

class Invocation {
 public:
  Invocation(const ZevCli& cli, Streams& streams) : cli_(cli), s_(streams) {}

  const ZevCli& cli() const noexcept { return cli_; }
  Streams& streams() const noexcept { return s_; }
  BufferedOutput& out() const noexcept { return s_.out; }

  // A text from an archive or a file name, as shown on standard output.
  std::string out_text(std::string_view text) const {
    return s_.out_is_terminal ? brindlecot_tools::terminal_safe(text) : std::string(text);
  }
  // "brindlecot-zev: 'SUBJECT': reason" on standard error.
  void error(std::string_view subject, std::string_view reason) const {
    std::string line = fmt::format("{}: '{}': {}", kCommandName, subject, reason);
    s_.errors.push_back(s_.err_is_terminal ? brindlecot_tools::terminal_safe(line)
                                           : std::move(line));
  }
  std::string shown_path() const { return brindlecot_dat::utils::display_path(cli_.path); }
  // The repository exactly as the catalog tool mounts PATH; the skipped
  // archives are listed when PATH is a directory.
  std::optional<brindlecot_content::repository::ContentRepository> mount(
      brindlecot_content::repository::SkipList* skipped, std::string* failure = nullptr) const;

 private:
  const ZevCli& cli_;
  Streams& s_;
};

// The commands; each returns the exit status.
[[nodiscard]] int run_ls(const Invocation& c);
[[nodiscard]] int run_cat(const Invocation& c);
[[nodiscard]] int run_which(const Invocation& c);
[[nodiscard]] int run_check(const Invocation& c);

}  // namespace zev_inspector
