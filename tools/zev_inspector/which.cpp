// SPDX-License-Identifier: MIT
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
#include "command.hpp"
#include "json_writer.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_dat::KeyHolders;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;

// Explains which mounted archive serves one key, and why. run_which mounts the path, asks the
// resolver for the holders of the key, and turns the serving one into a reason and a list of the
// holders it precedes. Both the JSON form and the text form are then written from these same
// results. Holders carry a source number, which indexes the SourceList of the mounted repository,
// so labels, paths and namespace counts must be looked up in that same list.
std::size_t namespace_count(const SourceList& sources, std::size_t source) {
  return sources.archive(source)->namespaces().size();
}

// Why the serving archive comes before a holder after it in mount order.
// A directory is mounted with more namespaces first, then by file name in
// byte order, so an archive after the serving one never has more namespaces.
struct Precedence {
  std::size_t archive;  // the holder's position in the mount order
  // False means the namespace counts tie and the file name decided; the JSON form shows this as
  // "namespaces" or "file_name".
  bool more_namespaces;
  std::string reason;
};

// The holders after the serving one, each with why the serving archive
// precedes it; none for a single archive, which precedes nothing.
std::vector<Precedence> precedences(const SourceList& sources, const KeyHolders& found) {
  std::vector<Precedence> preceded;
  // The serving value is dereferenced unchecked, so callers must first make sure that a holder
  // serves. It is a position in the holders list, and the source number has to be read from that
  // holder.
  const std::size_t serving = found.holders[*found.serving].source;
  const std::size_t ours = namespace_count(sources, serving);
  // Holders listed before the serving one get no entry. With four holders and serving at 1, only
  // positions 2 and 3 are compared.
  for (std::size_t k = *found.serving + 1; k < found.holders.size(); ++k) {
    const std::size_t other = found.holders[k].source;
    const std::size_t theirs = namespace_count(sources, other);
    // Counts of 5 and 3 give "it has more namespaces (5 against 3)", while 4 and 4 fall to the
    // file name. The else branch relies on mount order, since it would also call a smaller count a
    // tie.
    if (ours > theirs) {
      preceded.push_back(
          {other, true, fmt::format("it has more namespaces ({} against {})", ours, theirs)});
    } else {
      preceded.push_back({other, false,
                          fmt::format("it has as many namespaces ({}) and a file name that sorts "
                                      "first in byte order",
                                      ours)});
    }
  }
  return preceded;
}

}  // namespace

int run_which(const Invocation& c) {
  // The key must have been set by the time this runs, as it is dereferenced without a check.
  const Key& key = *c.cli().key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  // With no skip list given, mount itself warns about skipped archives and reports a failed open,
  // so only the status is left to return.
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  const LayeredResourceResolver resolver(sources.handles());
  const auto found = resolver.find_holding_sources({key.namespace_, key.file_id});
  std::string reason;
  std::vector<Precedence> preceded;
  // When nothing serves, the reason and the precedence list stay empty, and both output forms must
  // test serving before using them.
  if (found.serving) {
    const bool fallback = found.holders[*found.serving].is_fallback();
    reason = fallback ? "no archive holds it without the fallback flag, so the first fallback "
                        "copy serves"
                      : "it is the first archive in mount order that holds it without the "
                        "fallback flag";
    preceded = precedences(sources, found);
  }
  if (c.cli().json) {
    const bool terminal = c.out_is_terminal();
    std::string holders = "[";
    for (std::size_t k = 0; k < found.holders.size(); ++k) {
      const ResourceCopy& h = found.holders[k];
      if (k > 0) holders += ',';
      // The serves field compares an optional with a position, so it is false for each holder when
      // serving is empty.
      brindlecot_tools::JsonObject(holders, terminal)
          .path("archive", archive_path(sources, h.source))
          .number("size", h.entry.size)
          .boolean("fallback", h.is_fallback())
          .boolean("serves", found.serving == k)
          .number("namespaces", namespace_count(sources, h.source))
          .close();
    }
    holders += ']';
    std::string precedes = "[";
    for (std::size_t k = 0; k < preceded.size(); ++k) {
      const Precedence& p = preceded[k];
      if (k > 0) precedes += ',';
      brindlecot_tools::JsonObject(precedes, terminal)
          .string("archive", sources.label(p.archive))
          .string("by", p.more_namespaces ? "namespaces" : "file_name")
          .string("reason", p.reason)
          .close();
    }
    precedes += ']';
    std::string result;
    brindlecot_tools::JsonObject object(result, terminal);
    object.string("key", key_text)
        .string("namespace", key.namespace_)
        .number("file_id", key.file_id)
        .raw("holders", holders);
    // The three fields are written as null when nothing serves, so a reader finds the same keys in
    // either case.
    if (found.serving) {
      object.string("serving", sources.label(found.holders[*found.serving].source))
          .string("reason", reason)
          .raw("precedes", precedes);
    } else {
      object.null("serving").null("reason").null("precedes");
    }
    object.close();
    result += '\n';
    c.out().write(result);
  }
  // This comes after the JSON output, so a key that is not found in JSON mode gives both the
  // object with nulls and an error with the failure status.
  if (!found.serving) {
    c.error(c.shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  if (c.cli().json) return 0;
  for (std::size_t k = 0; k < found.holders.size(); ++k) {
    const ResourceCopy& h = found.holders[k];
    // The middle column is padded to eight characters, the length of "fallback", so that labels
    // line up after "regular" too.
    c.out().line("{}  {:<8}  {}", found.serving == k ? "serves" : "hidden",
                 h.is_fallback() ? "fallback" : "regular", sources.label(h.source));
  }
  const std::string serving = sources.label(found.holders[*found.serving].source);
  c.out().line("{} is served by {}: {}.", key_text, serving, reason);
  for (const Precedence& p : preceded) {
    c.out().line("{} precedes {} in mount order: {}.", serving, sources.label(p.archive), p.reason);
  }
  return 0;
}

}  // namespace zev_inspector
