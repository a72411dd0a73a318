#include "cli.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

#include "brindlecot_dat/utf8.hpp"

namespace emote_inspector {

namespace {

// The stock usage line lists only the command's own positionals; PATH lives in
// the Cli option group and must still show there.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    if (!usage.empty() && usage.back() == '\n') usage.pop_back();
    const auto groups =
        app->get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); });
    for (const CLI::App* group : groups) {
      for (const CLI::Option* opt :
           group->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        usage += ' ';
        usage += make_option_usage(opt);
      }
    }
    usage += '\n';
    return usage;
  }
};

}  // namespace

std::optional<std::uint64_t> parse_limit(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    // Not std::isdigit: it depends on the locale.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ParseOutcome parse_cli(std::vector<std::string> args) {
  CLI::App app{std::string(kAbout), std::string(kCommandName)};
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_version_flag("-V,--version", std::string(kCommandName) + " " + std::string(kVersion));
  app.footer("Author: " + std::string(kAuthor));

  std::string path_text;
  std::string token_text;
  std::string limit_text;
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
                       "Limit the number of rows printed for full catalog output")
          ->type_name("LIMIT")
          ->default_str(std::to_string(Cli{}.limit));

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
  // On POSIX a path made from a std::string keeps its bytes unchanged.
  cli.path = std::filesystem::path(std::move(path_text));
  return cli;
}

}  // namespace emote_inspector
