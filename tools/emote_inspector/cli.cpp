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
#include "version_text.hpp"

namespace emote_inspector {

namespace {

// The help in the layout of everyday command-line tools: the about text, the
// usage line, then "Arguments:" and "Options:" in two aligned columns within
// 80, whatever option group an argument was declared in (the Cli group only
// groups, so it has no header of its own). Built from the parser's own
// declarations, so help and parsing cannot drift apart.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::vector<const CLI::Option*> arguments;
    std::vector<const CLI::Option*> options;
    // The command's own options are the standard help and version flags: they
    // come after the tool's own.
    for (const CLI::App* group : option_groups(app)) collect(group, arguments, options);
    collect(app, arguments, options);

    // Copied to fit the left column to the widest entry: the column is a
    // setting that make_option reads.
    HelpFormatter fitted(*this);
    std::size_t widest = 0;
    for (const CLI::Option* opt : arguments) widest = std::max(widest, left_width(opt, true));
    for (const CLI::Option* opt : options) widest = std::max(widest, left_width(opt, false));
    fitted.column_width(kIndent + widest + kGap);

    std::string help = make_description(app);
    if (!help.empty()) help += '\n';
    help += fitted.make_usage(app, std::move(name));
    if (!arguments.empty()) help += fitted.make_group(get_label("Arguments"), true, arguments);
    if (!options.empty()) help += fitted.make_group(get_label("Options"), false, options);
    const std::string footer = make_footer(app);
    if (!footer.empty()) help += '\n' + footer;
    return help;
  }

  // The stock usage line lists only the command's own positionals; PATH lives
  // in the Cli option group and must still show there.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    if (!usage.empty() && usage.back() == '\n') usage.pop_back();
    for (const CLI::App* group : option_groups(app)) {
      for (const CLI::Option* opt :
           group->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        usage += ' ';
        usage += make_option_usage(opt);
      }
    }
    usage += '\n';
    return usage;
  }

  // "-h, --help": the names joined with a space after the comma.
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) return CLI::Formatter::make_option_name(opt, true);
    std::string names;
    const auto add = [&names](const std::string& spelled) {
      if (!names.empty()) names += ", ";
      names += spelled;
    };
    for (const std::string& n : opt->get_snames()) add("-" + n);
    for (const std::string& n : opt->get_lnames()) add("--" + n);
    return names;
  }

  // The value name only: being required shows in the usage line and the
  // default in the help text, not as "REQUIRED" or "=50" beside the name.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return {};
    return " " + get_label(opt->get_type_name());
  }

  // The help text, then "[default: ...]" as one unit, wrapped at words to the
  // right column; make_option indents the lines after the first.
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::vector<std::string> units;
    std::istringstream words(opt->get_description());
    for (std::string word; words >> word;) units.push_back(std::move(word));
    if (!opt->get_default_str().empty()) {
      units.push_back("[default: " + opt->get_default_str() + "]");
    }
    const std::size_t width = kWidth > get_column_width() ? kWidth - get_column_width() : 1;
    std::string desc;
    std::size_t line = 0;
    for (const std::string& unit : units) {
      if (line > 0 && line + 1 + unit.size() > width) {
        desc += '\n';
        line = 0;
      } else if (line > 0) {
        desc += ' ';
        ++line;
      }
      desc += unit;
      line += unit.size();
    }
    return desc;
  }

 private:
  static constexpr std::size_t kWidth = 80;
  static constexpr std::size_t kIndent = 2;
  static constexpr std::size_t kGap = 4;

  // Option groups are the nameless subcommands.
  static std::vector<const CLI::App*> option_groups(const CLI::App* app) {
    return app->get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); });
  }

  // Hidden options have an empty group. An option group carries a copy of
  // the command's help flag, which the command itself lists.
  static void collect(const CLI::App* app, std::vector<const CLI::Option*>& arguments,
                      std::vector<const CLI::Option*>& options) {
    const bool group = app->get_parent() != nullptr;
    for (const CLI::Option* opt : app->get_options([app, group](const CLI::Option* o) {
           return !o->get_group().empty() &&
                  !(group && (o == app->get_help_ptr() || o == app->get_help_all_ptr()));
         })) {
      (opt->get_positional() ? arguments : options).push_back(opt);
    }
  }

  std::size_t left_width(const CLI::Option* opt, bool is_positional) const {
    return make_option_name(opt, is_positional).size() + make_option_opts(opt).size();
  }
};

}  // namespace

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
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("-V,--version", brindlecot_tools::version_text(kCommandName));
  // Worded as GNU tools credit their authors, which help2man turns into the
  // man page's AUTHOR section.
  app.footer("Written by " + std::string(brindlecot_tools::kAuthor) + ".");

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
  // On POSIX a path made from a std::string keeps its bytes unchanged.
  cli.path = std::filesystem::path(std::move(path_text));
  return cli;
}

}  // namespace emote_inspector
