// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <algorithm>
#include <numeric>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "version_text.hpp"

namespace brindlecot_tools {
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
    const std::vector<const CLI::App*> commands =
        app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    for (const CLI::App* command : commands) widest = std::max(widest, command->get_name().size());
    fitted.column_width(kIndent + widest + kGap);

    std::string help = make_description(app);
    if (!help.empty()) help += '\n';
    help += fitted.make_usage(app, std::move(name));
    if (!arguments.empty()) help += fitted.make_group(get_label("Arguments"), true, arguments);
    if (!options.empty()) help += fitted.make_group(get_label("Options"), false, options);
    if (!commands.empty()) {
      help += '\n' + get_label("Commands") + ":\n";
      for (const CLI::App* command : commands) {
        std::ostringstream row;
        CLI::detail::format_help(row, command->get_name(), command->get_description(),
                                 fitted.get_column_width());
        help += row.str();
      }
    }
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
    const bool group = app->get_parent() != nullptr && app->get_name().empty();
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

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void set_up_app(CLI::App& app, std::string_view command_name) {
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->label("SUBCOMMAND", "COMMAND");
  app.formatter(std::move(formatter));
  // CLI11 reads "/name" as an option on Windows; there it is a path from the
  // drive's root, and the tools take GNU options alone on every system.
  // Commands and option groups inherit this, so it comes before them.
  app.allow_windows_style_options(false);
  app.set_version_flag("-V,--version", version_text(command_name));
  // Worded as GNU tools credit their authors, which help2man turns into the
  // man page's AUTHOR section.
  app.footer("Written by " + std::string(kAuthor) + ".");
}

std::string usage_error(std::string_view command_name, std::string_view reason) {
  return fmt::format("{}: {}\nTry '{} --help' for more information.\n", command_name, reason,
                     command_name);
}

std::string unknown_command_reason(std::string_view word,
                                   std::span<const std::string_view> commands) {
  std::string reason = fmt::format("unknown command '{}'", word);
  // A typo is at most two edits away, and not most of the word.
  std::string_view nearest;
  std::size_t best = std::min<std::size_t>(2, word.size() / 2);
  for (const std::string_view command : commands) {
    const std::size_t distance = edit_distance(word, command);
    if (distance <= best && (nearest.empty() || distance < best)) {
      nearest = command;
      best = distance;
    }
  }
  if (!nearest.empty()) reason += fmt::format("; did you mean '{}'?", nearest);
  return reason;
}

}  // namespace brindlecot_tools
