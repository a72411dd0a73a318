// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_content/stack_index.hpp"
#include "brindlecot_dat/archive.hpp"
#include "command.hpp"
#include "json_writer.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_content::repository::StackIndex;
using brindlecot_dat::ResourceCopy;

using brindlecot_dat::archive::ZevEntry;

}  // namespace

int run_ls(const Invocation& c) {
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  // Which copy serves each key is known only once every archive's index
  // has been read: marked first, at most two bits per entry, then listed in a
  // second walk.
  auto marksOrErr = StackIndex::of(sources);
  if (!marksOrErr) {
    c.error(sources.label(marksOrErr.error().archive), marksOrErr.error().message);
    return kFailureStatus;
  }
  const StackIndex& marks = *marksOrErr;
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
    // Each archive's name and each label escaped once, not once per row.
    std::vector<std::string> archive_members(sources.size());
    std::vector<std::vector<std::string>> label_members(sources.size());
    for (std::size_t a = 0; a < sources.size(); ++a) {
      // The archive's name as members ("archive", and its bytes when they
      // are not UTF-8), the object's braces cut off.
      std::string object;
      brindlecot_tools::JsonObject(object, c.out_is_terminal())
          .path("archive", archive_path(sources, a))
          .close();
      archive_members[a] = object.substr(1, object.size() - 2);
      for (const std::string_view ns :
           brindlecot_content::repository::labels_of(*sources.archive(a))) {
        std::string& member = label_members[a].emplace_back();
        brindlecot_tools::append_json_string(member, ns, c.out_is_terminal());
      }
    }
    std::string row;
    const bool listed = list([&](std::size_t a, const ResourceCopy& item) {
      const ZevEntry& e = item.entry;
      const std::string& ns = label_members[a][item.namespace_index];
      // The key is the label's JSON string with the id inside its quotes.
      std::string key = ns;
      key.pop_back();
      fmt::format_to(std::back_inserter(key), ":0x{:08X}\"", e.file_id);
      row.clear();
      brindlecot_tools::JsonObject(row, c.out_is_terminal())
          .members(archive_members[a])
          .raw("namespace", ns)
          .number("file_id", e.file_id)
          .raw("key", key)
          .number("type_id", e.type_id)
          .number("size", e.size)
          .number("stored_size", e.comp_size)
          .number("offset", e.offset)
          .boolean("compressed", (e.flags & ZevEntry::kFlagCompressed) != 0)
          .boolean("fallback", (e.flags & ZevEntry::kFlagFallback) != 0)
          .boolean("serves", marks.serves(a, item.position))
          .boolean("reachable", !marks.unreachable(a, item.position))
          .close();
      row += '\n';
      out.write(row);
      ++entries;
    });
    if (!listed) return kFailureStatus;
    row.clear();
    brindlecot_tools::JsonObject(row, c.out_is_terminal())
        .boolean("summary", true)
        .number("archives", sources.size())
        .number("entries", entries)
        .number("distinct_keys", counts.distinct_keys)
        .number("reachable_keys", counts.reachable_keys)
        .number("hidden_copies", counts.hidden)
        .number("unreachable_copies", counts.unreachable)
        .close();
    row += '\n';
    out.write(row);
    return 0;
  }
  // The key column's width from the labels as shown, not from one text per
  // row; the output escapes whole lines on a terminal.
  std::size_t key_width = 3;
  constexpr std::size_t kIdWidth = 11;  // ":0x" and eight digits
  std::vector<std::vector<std::size_t>> label_widths(sources.size());
  for (std::size_t a = 0; a < sources.size(); ++a) {
    for (const std::string_view ns :
         brindlecot_content::repository::labels_of(*sources.archive(a))) {
      label_widths[a].push_back(c.shown_size(ns));
      key_width = std::max(key_width, label_widths[a].back() + kIdWidth);
    }
  }
  out.line("{:>10}  {:>10}  {:<10}  {:<5}  {:<{}}  {}", "size", "stored", "type", "flags", "key",
           key_width, "archive");
  const bool listed = list([&](std::size_t a, const ResourceCopy& item) {
    const ZevEntry& e = item.entry;
    const bool serves = marks.serves(a, item.position);
    const std::string flags{(e.flags & ZevEntry::kFlagCompressed) != 0 ? 'z' : '-',
                            (e.flags & ZevEntry::kFlagFallback) != 0 ? 'f' : '-',
                            serves                                ? 's'
                            : marks.unreachable(a, item.position) ? 'u'
                            : marks.hidden(a, item.position)      ? 'h'
                                                                  : '-'};
    const std::string_view ns = sources.archive(a)->namespaces().label(item.namespace_index);
    const std::size_t width = label_widths[a][item.namespace_index];
    out.line("{:>10}  {:>10}  0x{:08X}  {:<5}  {}:0x{:08X}{:{}}  {}", e.size, e.comp_size,
             e.type_id, flags, ns, e.file_id, "", key_width - width - kIdWidth, sources.label(a));
    ++entries;
  });
  if (!listed) return kFailureStatus;
  // Counts first, so that "1" never needs a singular.
  out.line(
      "archives: {}, entries: {}, distinct keys: {}, copies hidden by another archive: {}, keys a "
      "lookup reaches: {}, copies no lookup reaches: {}",
      sources.size(), entries, counts.distinct_keys, counts.hidden, counts.reachable_keys,
      counts.unreachable);
  return 0;
}

}  // namespace zev_inspector
