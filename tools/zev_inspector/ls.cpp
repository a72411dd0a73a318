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
#include "entry_marks.hpp"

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

int run_ls(const Invocation& c) {
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  // Which copy serves each key is known only once every archive's index
  // has been read: marked first, at most two bits per entry, then listed in a
  // second walk.
  auto marksOrErr = EntryMarks::of(sources);
  if (!marksOrErr) {
    c.error(sources.label(marksOrErr.error().archive), marksOrErr.error().message);
    return kFailureStatus;
  }
  const EntryMarks& marks = *marksOrErr;
  // Each archive's entries in index order; the walk's failure (the file
  // changed since it was first read) ends the listing where it is.
  const auto list = [&](const auto& row) {
    for (std::size_t a = 0; a < sources.size(); ++a) {
      for (const auto& itemOrErr : sources.archive(a)->entries()) {
        if (!itemOrErr) {
          c.error(sources.label(a), itemOrErr.error().message());
          return false;
        }
        row(a, *itemOrErr);
      }
    }
    return true;
  };
  std::uint64_t entries = 0;
  const auto& counts = marks.counts();
  BufferedOutput& out = c.out();
  if (c.cli().json) {
    const bool listed = list([&](std::size_t a, const ResourceCopy& item) {
      const ZevEntry& e = item.entry;
      const std::string_view ns = sources.archive(a)->namespaces().label(item.namespace_index);
      Json entry;
      entry["archive"] = sources.label(a);
      entry["namespace"] = ns;
      entry["file_id"] = e.file_id;
      entry["key"] = format_key(ns, e.file_id);
      entry["type_id"] = e.type_id;
      entry["size"] = e.size;
      entry["stored_size"] = e.comp_size;
      entry["offset"] = e.offset;
      entry["compressed"] = (e.flags & ZevEntry::kFlagCompressed) != 0;
      entry["fallback"] = (e.flags & ZevEntry::kFlagFallback) != 0;
      entry["serves"] = marks.serves(a, item.position);
      out.join_line(dump(entry));
      ++entries;
    });
    if (!listed) return kFailureStatus;
    Json summary;
    summary["summary"] = true;
    summary["archives"] = sources.size();
    summary["entries"] = entries;
    summary["distinct_keys"] = counts.distinct_keys;
    summary["hidden_copies"] = counts.hidden;
    out.join_line(dump(summary));
    return 0;
  }
  // The key column's width from the labels, not from one text per row.
  std::vector<std::vector<std::string>> shown_labels(sources.size());
  std::size_t key_width = 3;
  constexpr std::size_t kIdWidth = 11;  // ":0x" and eight digits
  for (std::size_t a = 0; a < sources.size(); ++a) {
    for (const std::string_view ns :
         brindlecot_content::repository::labels_of(*sources.archive(a))) {
      shown_labels[a].push_back(c.out_text(ns));
      key_width = std::max(key_width, shown_labels[a].back().size() + kIdWidth);
    }
  }
  std::vector<std::string> archives;
  for (std::size_t a = 0; a < sources.size(); ++a) archives.push_back(c.out_text(sources.label(a)));
  out.line("{:>10}  {:>10}  {:<10}  {:<5}  {:<{}}  {}", "size", "stored", "type", "flags", "key",
           key_width, "archive");
  const bool listed = list([&](std::size_t a, const ResourceCopy& item) {
    const ZevEntry& e = item.entry;
    const bool serves = marks.serves(a, item.position);
    const std::string flags{(e.flags & ZevEntry::kFlagCompressed) != 0 ? 'z' : '-',
                            (e.flags & ZevEntry::kFlagFallback) != 0 ? 'f' : '-',
                            serves ? 's' : (marks.hidden(a, item.position) ? 'h' : '-')};
    const std::string& ns = shown_labels[a][item.namespace_index];
    out.line("{:>10}  {:>10}  0x{:08X}  {:<5}  {}:0x{:08X}{:{}}  {}", e.size, e.comp_size,
             e.type_id, flags, ns, e.file_id, "", key_width - ns.size() - kIdWidth, archives[a]);
    ++entries;
  });
  if (!listed) return kFailureStatus;
  // Counts first, so that "1" never needs a singular.
  out.line("archives: {}, entries: {}, distinct keys: {}, copies hidden by another archive: {}",
           sources.size(), entries, counts.distinct_keys, counts.hidden);
  return 0;
}

}  // namespace zev_inspector
