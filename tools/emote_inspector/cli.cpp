// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

#include "brindlecot_dat/utf8.hpp"
#include "file_system.hpp"

namespace emote_inspector {

std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept {
  if (text == "all") return std::numeric_limits<std::uint64_t>::max();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes only ASCII digits here, whatever the locale, and says
  // when the value does not fit; it must also have read every character.
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, err] = std::from_chars(text.data(), end, value);
  if (text.empty() || err != std::errc() || stop != end) return std::nullopt;
  return value;
}

ParseOutcome parse_cli(std::vector<std::string> args) {
  CLI::App app{std::string(kAbout), std::string(kCommandName)};
  brindlecot_tools::set_up_app(app, kCommandName);

  std::string path_text;
  std::string token_text;
  std::string limit_text;
  bool cli_json = false;
  // Not required and without limits on its members: it groups, it does not constrain.
  CLI::Option_group* group = app.add_option_group("Cli");
  group->add_option("PATH", path_text, "ZEV directory or single ZEV archive to inspect")
      ->required()
      ->type_name("");
  CLI::Option* token_opt =
      group
          ->add_option("--token", token_text,
                       "Optional soul-emote token to resolve directly, such as wave")
          ->type_name("TOKEN");
  // Taken as text and read by parse_limit: CLI11's own integer conversion
  // also takes octal, hex, spaces and signs, none of which a limit may have.
  CLI::Option* limit_opt =
      group
          ->add_option("--limit", limit_text,
                       "Limit the number of rows printed for full catalog output; all "
                       "prints every row")
          ->type_name("LIMIT")
          ->default_str(std::to_string(Cli{}.limit));
  group->add_flag("--json", cli_json, "Print the listing or the resolution as one JSON document");

  // CLI11 reads "--token=" as "--token" still waiting for its value, and
  // would take the next argument; an empty text after "=" is the value, as
  // with "--token ''". Arguments after "--" are left alone.
  std::vector<std::string> rest;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string& arg = args[i];
    if (!options_ended && (arg == "--token=" || arg == "--limit=")) {
      arg.pop_back();
      rest.push_back(std::move(arg));
      rest.emplace_back();
      continue;
    }
    if (arg == "--") options_ended = true;
    rest.push_back(std::move(arg));
  }
  // CLI11 consumes a vector from the back.
  std::reverse(rest.begin(), rest.end());

  Cli cli;
  try {
    app.parse(std::move(rest));
    // Checked after parsing rather than in option callbacks, so that help and
    // version win over a bad value wherever they stand.
    if (token_opt->count() > 0) {
      if (const auto bad = brindlecot_dat::utils::validate_utf8(token_text)) {
        throw CLI::ValidationError("--token",
                                   "value is not valid UTF-8 (" + bad->description() + ")");
      }
      cli.token = std::move(token_text);
    }
    if (limit_opt->count() > 0) {
      const auto limit = parse_limit(limit_text);
      if (!limit) {
        throw CLI::ValidationError(
            "--limit",
            "'" + limit_text + "' is not an unsigned decimal integer that fits in 64 bits");
      }
      cli.limit = *limit;
    }
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    const bool success = code == static_cast<int>(CLI::ExitCodes::Success);
    return CliExit{success ? 0 : kUsageErrorStatus, std::move(out).str(), std::move(err).str()};
  }
  cli.json = cli_json;
  cli.path = brindlecot_tools::path_of_bytes(path_text);
  return cli;
}

}  // namespace emote_inspector
