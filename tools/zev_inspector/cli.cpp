// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/safe_output.hpp"
#include "brindlecot_dat/writer.hpp"
#include "file_system.hpp"
#include "version_text.hpp"

namespace zev_inspector {
namespace {

constexpr std::string_view kKeyForm = "NAMESPACE:0xXXXXXXXX";
// Eight digits are exactly 32 bits, so the shifts in parse_key fill file_id without pushing a
// digit out.
constexpr std::size_t kHexDigits = 8;

// Gives the digit's value, 0 to 15, in either case ('b' and 'B' are both 11), or none for any
// other character, which parse_key turns into its error.
std::optional<std::uint32_t> hex_digit(char c) {
  // Not std::isxdigit: it depends on the locale.
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

std::string usage_error(std::string_view reason) {
  return brindlecot_tools::usage_error(kCommandName, reason);
}

// Must hold the same names as the add_subcommand calls in parse_cli: a command registered there
// but absent here is refused before CLI11 sees it.
constexpr std::string_view kCommands[] = {"ls",      "cat",  "which",  "check",
                                          "extract", "pack", "decode", "encode"};

// The first word that is not an option names the command; CLI11 would call
// any other word a missing command. None when the line asks for help or the
// version first, or names no command at all.
std::optional<std::string> unknown_command(const std::vector<std::string>& args) {
  // Starts at 1 because args[0] is the program name. With an empty vector the loop does not run.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") return std::nullopt;
    // The word after "--" is taken as the command even if it starts with a dash; a "--" that ends
    // the line names none, which leaves the complaint to CLI11.
    if (arg == "--") return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    // The empty test comes first because front() on an empty string is undefined. An empty
    // argument is thus returned as a word and matches no command.
    if (arg.empty() || arg.front() != '-') return arg;
  }
  return std::nullopt;
}

}  // namespace

// Splits the text, checks the id and then the label. "eor/portal:0x0E000007" gives the label
// "eor/portal" and the id 0x0E000007, if the label is valid.
std::variant<Key, std::string> parse_key(std::string_view text) {
  const auto bad = [text] { return fmt::format("invalid key '{}': expected {}", text, kKeyForm); };
  // The last colon is the separator because an id can't contain one; any earlier colon stays in
  // the label for the namespace check to judge.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  const std::string_view label = text.substr(0, colon);
  const std::string_view id = text.substr(colon + 1);
  // The size must be exactly 10, so short ids are refused, not padded. The prefix is compared as
  // it stands: "0X" is an error although the digits may be in either case.
  if (id.size() != 2 + kHexDigits || id.substr(0, 2) != "0x") return bad();
  std::uint32_t file_id = 0;
  for (const char c : id.substr(2)) {
    const auto digit = hex_digit(c);
    if (!digit) return bad();
    // Each digit moves the earlier ones up four bits: for "0E" the value goes 0, then 0 << 4 | 14
    // = 14, and six more digits put that 0E in the top byte.
    file_id = file_id << 4U | *digit;
  }
  // Built only to validate the label; the Key keeps the plain text. As this comes after the id
  // checks, a key wrong in both parts is reported for its form.
  if (auto nsOrErr = brindlecot_dat::ResourceNamespace::new_(label); !nsOrErr) {
    return fmt::format("invalid key '{}': {}", text, nsOrErr.error().message());
  }
  return Key{std::string(label), file_id};
}

std::string format_key(std::string_view namespace_label, std::uint32_t file_id) {
  return brindlecot_dat::key_text(namespace_label, file_id);
}

// Refuses an unknown command, declares the options, lets CLI11 fill the locals and `cli`, then
// converts and cross-checks the values. Every ending that runs no command comes back as a CliExit:
// status, text for a successful ending, text for an error.
ParseOutcome parse_cli(std::vector<std::string> args) {
  if (const auto word = unknown_command(args);
      word && std::find(std::begin(kCommands), std::end(kCommands), *word) == std::end(kCommands)) {
    return CliExit{kUsageErrorStatus,
                   {},
                   usage_error(brindlecot_tools::unknown_command_reason(*word, kCommands))};
  }
  CLI::App app{std::string(kAbout), std::string(kCommandName)};
  brindlecot_tools::set_up_app(app, kCommandName);
  // Exactly one command must be given, so the options of different commands can share the
  // variables below without overwriting each other.
  app.require_subcommand(1);

  ZevCli cli;
  std::string path_text;
  std::string key_text;
  std::string output_text;
  // CLI11 keeps a reference to path_text and writes to it during parse, so these locals must live
  // until parse returns.
  const auto add_path = [&path_text](CLI::App* sub) {
    sub->add_option("PATH", path_text, "ZEV directory or single ZEV archive")
        ->required()
        ->type_name("");
  };
  const auto add_key = [&key_text](CLI::App* sub) {
    sub->add_option("KEY", key_text, "NAMESPACE:0xXXXXXXXX, such as eor/portal:0x0E000007")
        ->required()
        ->type_name("");
  };
  const auto add_json = [&cli](CLI::App* sub, const char* what) {
    sub->add_flag("--json", cli.json, what);
  };
  // As zstd's -T: 0, or none given, is one thread per core the process may
  // use.
  const auto add_threads = [&cli](CLI::App* sub) {
    // Without -j the optional stays empty, while -j 0 stores 0. Both ends of the range are
    // accepted: 256 passes and 257 is a usage error.
    sub->add_option("-j,--threads", cli.threads,
                    fmt::format("Threads to use, at most {} (0, the default: one per core "
                                "the process may use)",
                                kMaxThreads))
        ->type_name("N")
        ->check(CLI::Range(std::size_t{0}, kMaxThreads).description(""));
  };

  CLI::App* ls = app.add_subcommand("ls", "List every entry of every archive, in mount order");
  add_path(ls);
  add_json(ls, "Write JSON Lines: one object per entry, then a summary object");
  CLI::App* cat = app.add_subcommand("cat", "Write the served resource's bytes for KEY");
  add_path(cat);
  add_key(cat);
  // The option is kept so that count() can later tell whether -o was given at all, which
  // output_text alone can't show.
  CLI::Option* output_opt =
      cat->add_option("-o,--output", output_text, "Write the bytes to FILE instead of stdout")
          ->type_name("FILE");
  cat->add_flag("-f,--force", cli.force, "With -o: replace FILE if it exists");
  add_json(cat, "With -o: describe what was written as one JSON object");
  CLI::App* which = app.add_subcommand("which", "Show the archives that hold KEY and which serves");
  add_path(which);
  add_key(which);
  add_json(which, "Write one JSON object");
  CLI::App* check = app.add_subcommand("check", "Read and decompress every entry; report failures");
  add_path(check);
  add_threads(check);
  add_json(check, "Write JSON Lines: one object per finding, then a summary object");
  CLI::App* extract =
      app.add_subcommand("extract", "Write each served entry to a file of its own under DIR");
  add_path(extract);
  // A vector positional takes any number of words. PATH is registered before it, so the first word
  // is the path and the rest are patterns.
  extract
      ->add_option("GLOB", cli.globs,
                   "Only keys that match a pattern (NAMESPACE:0xXXXXXXXX; * matches / too)")
      ->type_name("");
  std::string directory_text;
  extract->add_option("-C,--directory", directory_text, "Write under DIR, made if missing")
      ->required()
      ->type_name("DIR");
  // Each -n takes one label. Without allow_extra_args(false) a vector option also takes the words
  // that follow, so "-n LABEL PATH" would lose its PATH.
  extract
      ->add_option("-n,--namespace", cli.namespaces,
                   "Only this namespace (exact label; repeatable)")
      ->allow_extra_args(false)
      ->type_name("LABEL");
  extract->add_flag("--all-copies", cli.all_copies,
                    "Every copy a lookup can reach, in one folder per archive");
  // Sets a flag of extract; the decode command is separate and is recorded in cli.command.
  extract->add_flag("--decode", cli.decode,
                    "Write the chat pose table as its editable document (0x0E000007.json)");
  extract->add_flag("-f,--force", cli.force, "Replace files that exist");
  add_threads(extract);
  add_json(extract, "Write JSON Lines: one object per file written, then a summary object");
  CLI::App* pack =
      app.add_subcommand("pack", "Write one archive from a folder laid out as extract writes it");
  pack->add_option("DIR", path_text, "Folder of namespace folders and key files")
      ->required()
      ->type_name("");
  CLI::Option* pack_output = pack->add_option("-o,--output", output_text, "The archive to write")
                                 ->required()
                                 ->type_name("OUT");
  // The limits come from the archive library, and the help text and the check use the same pair,
  // so they can't disagree.
  const auto levels = brindlecot_dat::archive::zstd_levels();
  pack->add_option("-l,--level", cli.level,
                   fmt::format("zstd level, {} to {} (default 3)", levels.min, levels.max))
      ->type_name("N")
      ->check(CLI::Range(levels.min, levels.max).description(""));
  pack->add_flag("-f,--force", cli.force, "Replace OUT when it exists");
  add_threads(pack);
  std::string before_text;
  CLI::Option* before_opt =
      pack->add_option("--before", before_text,
                       "Add the fewest empty namespaces that make OUT mount before ARCHIVE")
          ->type_name("ARCHIVE");
  add_json(pack, "Describe what was written as one JSON object");
  CLI::App* decode = app.add_subcommand(
      "decode", "Write the chat pose table PATH serves as a document to edit (JSON)");
  add_path(decode);
  CLI::Option* decode_output =
      decode->add_option("-o,--output", output_text, "Write the document to FILE")
          ->type_name("FILE");
  decode->add_flag("-f,--force", cli.force, "With -o: replace FILE if it exists");
  CLI::App* encode =
      app.add_subcommand("encode", "Write the chat pose table file that a document describes");
  encode->add_option("DOC", path_text, "The document (- for standard input)")
      ->required()
      ->type_name("");
  CLI::Option* encode_output =
      encode->add_option("-o,--output", output_text, "Write the table to FILE instead of stdout")
          ->type_name("FILE");
  encode->add_flag("-f,--force", cli.force, "With -o: replace FILE if it exists");

  // CLI11 consumes a vector from the back; the program name is not an argument.
  if (!args.empty()) args.erase(args.begin());
  // The order must be reversed after the program name is gone: "cat PATH KEY" is handed over as
  // KEY, PATH, cat.
  std::reverse(args.begin(), args.end());
  // The handlers go from special to general: help, version and RequiredError all derive from
  // ParseError, so its handler must stay last or it would catch them too.
  try {
    app.parse(std::move(args));
  } catch (const CLI::CallForHelp&) {
    // The help of the command named, or of the tool.
    const CLI::App* asked = &app;
    for (const CLI::App* sub : {ls, cat, which, check, extract, pack, decode, encode}) {
      if (sub->parsed()) asked = sub;
    }
    // A command's usage line names the tool before the command.
    std::string help = asked == &app ? app.help() : asked->help(std::string(kCommandName));
    if (!help.empty() && help.back() != '\n') help += '\n';
    return CliExit{0, std::move(help), {}};
  } catch (const CLI::CallForVersion&) {
    return CliExit{0, brindlecot_tools::version_text(kCommandName) + "\n", {}};
  } catch (const CLI::RequiredError& e) {
    // The one required thing CLI11 names as a "subcommand".
    if (!ls->parsed() && !cat->parsed() && !which->parsed() && !check->parsed() &&
        !extract->parsed() && !pack->parsed() && !decode->parsed() && !encode->parsed()) {
      return CliExit{
          kUsageErrorStatus,
          {},
          usage_error(
              "a command is required: ls, cat, which, check, extract, pack, decode or encode")};
    }
    // Here a command was named but lacks something it requires, such as KEY for cat or -C for
    // extract, and CLI11's own text says what.
    return CliExit{kUsageErrorStatus, {}, usage_error(e.what())};
  } catch (const CLI::ParseError& e) {
    return CliExit{kUsageErrorStatus, {}, usage_error(e.what())};
  }

  if (ls->parsed()) cli.command = Command::kLs;
  if (cat->parsed()) cli.command = Command::kCat;
  if (which->parsed()) cli.command = Command::kWhich;
  if (check->parsed()) cli.command = Command::kCheck;
  if (extract->parsed()) {
    cli.command = Command::kExtract;
    cli.directory = brindlecot_tools::path_of_bytes(directory_text);
  }
  if (pack->parsed()) cli.command = Command::kPack;
  if (decode->parsed()) cli.command = Command::kDecode;
  if (encode->parsed()) cli.command = Command::kEncode;
  cli.path = brindlecot_tools::path_of_bytes(path_text);
  // Only these two commands declare KEY. For the others key_text is empty and cli.key stays none.
  if (cli.command == Command::kCat || cli.command == Command::kWhich) {
    auto keyOrReason = parse_key(key_text);
    if (auto* reason = std::get_if<std::string>(&keyOrReason)) {
      return CliExit{kUsageErrorStatus, {}, usage_error(*reason)};
    }
    cli.key = std::move(std::get<Key>(keyOrReason));
  }
  // All four options write to output_text, but only the parsed command's option can have a count,
  // so the text belongs to that command.
  if (output_opt->count() > 0 || pack_output->count() > 0 || decode_output->count() > 0 ||
      encode_output->count() > 0) {
    cli.output = brindlecot_tools::path_of_bytes(output_text);
    // As zstd and tar take them: the command writes there as without -o.
    if (brindlecot_dat::utils::names_standard_output(*cli.output)) {
      cli.output_to_stdout = std::move(cli.output);
      // Moving from an optional leaves it engaged with a moved-from path, so the reset is needed
      // for `!output` to mean standard output.
      cli.output.reset();
    }
  }
  if (before_opt->count() > 0) cli.before = brindlecot_tools::path_of_bytes(before_text);
  // Tested after standard output names were taken out of cli.output, so "cat --json -o -" is
  // refused just like "cat --json".
  if (cli.command == Command::kCat && cli.json && !cli.output) {
    return CliExit{kUsageErrorStatus,
                   {},
                   usage_error("cat --json needs -o FILE: without it the bytes are the output")};
  }
  return cli;
}

}  // namespace zev_inspector
