// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindlecot_dat/archive.hpp"
#include "command.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::SkipList;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceCopy;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevReader;
using Json = nlohmann::ordered_json;

// Invalid UTF-8 from an archive becomes U+FFFD rather than an exception.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
    Json result;
    result["key"] = key_text;
    result["namespace"] = key.namespace_;
    result["file_id"] = key.file_id;
    Json holders = Json::array();
    for (std::size_t k = 0; k < found.holders.size(); ++k) {
      const ResourceCopy& h = found.holders[k];
      Json holder;
      holder["archive"] = sources.label(h.source);
      holder["size"] = h.entry.size;
      holder["fallback"] = h.is_fallback();
      holder["serves"] = found.serving == k;
      holders.push_back(std::move(holder));
    }
    result["holders"] = std::move(holders);
    result["serving"] =
        found.serving ? Json(sources.label(found.holders[*found.serving].source)) : Json(nullptr);
    result["reason"] = found.serving ? Json(reason) : Json(nullptr);
    c.out().join_line(dump(result));
  }
  if (!found.serving) {
    c.error(c.shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  if (c.cli().json) return 0;
  for (std::size_t k = 0; k < found.holders.size(); ++k) {
    const ResourceCopy& h = found.holders[k];
    c.out().line("{}  {:<8}  {}", found.serving == k ? "serves" : "hidden",
                 h.is_fallback() ? "fallback" : "regular", c.out_text(sources.label(h.source)));
  }
  c.out().line("{} is served by {}: {}.", c.out_text(key_text),
               c.out_text(sources.label(found.holders[*found.serving].source)), reason);
  return 0;
}

}  // namespace zev_inspector
