// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
#include "command.hpp"
#include "json_writer.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;

}  // namespace

int run_which(const Invocation& c) {
  const Key& key = *c.cli().key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  const LayeredResourceResolver resolver(sources.handles());
  const auto found = resolver.find_holding_sources({key.namespace_, key.file_id});
  std::string reason;
  if (found.serving) {
    const bool fallback = found.holders[*found.serving].is_fallback();
    reason = fallback ? "no archive holds it without the fallback flag, so the first fallback "
                        "copy serves"
                      : "it is the first archive in mount order that holds it without the "
                        "fallback flag";
  }
  if (c.cli().json) {
    std::string holders = "[";
    for (std::size_t k = 0; k < found.holders.size(); ++k) {
      const ResourceCopy& h = found.holders[k];
      if (k > 0) holders += ',';
      brindlecot_tools::JsonObject(holders, c.out_is_terminal())
          .string("archive", sources.label(h.source))
          .number("size", h.entry.size)
          .boolean("fallback", h.is_fallback())
          .boolean("serves", found.serving == k)
          .close();
    }
    holders += ']';
    std::string result;
    brindlecot_tools::JsonObject object(result, c.out_is_terminal());
    object.string("key", key_text)
        .string("namespace", key.namespace_)
        .number("file_id", key.file_id)
        .raw("holders", holders);
    if (found.serving) {
      object.string("serving", sources.label(found.holders[*found.serving].source))
          .string("reason", reason);
    } else {
      object.null("serving").null("reason");
    }
    object.close();
    result += '\n';
    c.out().write(result);
  }
  if (!found.serving) {
    c.error(c.shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  if (c.cli().json) return 0;
  for (std::size_t k = 0; k < found.holders.size(); ++k) {
    const ResourceCopy& h = found.holders[k];
    c.out().line("{}  {:<8}  {}", found.serving == k ? "serves" : "hidden",
                 h.is_fallback() ? "fallback" : "regular", sources.label(h.source));
  }
  c.out().line("{} is served by {}: {}.", key_text,
               sources.label(found.holders[*found.serving].source), reason);
  return 0;
}

}  // namespace zev_inspector
