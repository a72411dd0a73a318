// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_content/stack_index.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/lib.hpp"
#include "command.hpp"
#include "file_system.hpp"
#include "json_writer.hpp"
#include "plain_text.hpp"
#include "progress.hpp"
#include "system.hpp"
#include "worker_pool.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SkipList;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::archive::ZevReader;

struct Finding {
  std::string archive;
  std::optional<std::string> key;
  std::string message;
  bool skipped = false;
  // A block laid out by its producer under the message: a decode error's
  // frames, as brindlecot-tools shows them.
  std::optional<std::string> detail = std::nullopt;
  // The file's name as stored, where it is known: JSON gives its bytes too
  // when they are not UTF-8.
  std::filesystem::path path = {};
};

// Whether the libraries decode the file type of this key: its bytes are
// then decoded too, not only read.
bool is_known_type(std::string_view label, std::uint32_t file_id) {
  namespace repo = brindlecot_content::repository;
  return label == repo::kChatPoseNamespace && file_id == repo::kChatPoseFileId;
}

// A file type the libraries decode, decoded as the catalog decodes it:
// what check finds is then what brindlecot-tools would meet.
std::optional<Finding> decode_known_type(brindlecot_dat::utils::ByteBuffer bytes) {
  namespace repo = brindlecot_content::repository;
  auto catalogOrErr = repo::catalog_from_table_bytes(std::move(bytes));
  if (catalogOrErr) return std::nullopt;
  const auto& chain = catalogOrErr.error().chain();
  if (catalogOrErr.error().is_laid_out(chain.size() - 1) && chain.size() > 1) {
    return Finding{{}, {}, chain.front(), false, chain.back()};
  }
  std::string message = chain.front();
  for (std::size_t k = 1; k < chain.size(); ++k) message += ": " + chain[k];
  return Finding{{}, {}, std::move(message), false, std::nullopt};
}

// Where an entry's stored bytes lie and what they must become: entries
// that share all of it read and decompress to the same outcome.
struct StoredRange {
  std::uint64_t offset;
  std::uint32_t stored_size;
  std::uint32_t size;
  bool compressed;
  friend bool operator==(const StoredRange&, const StoredRange&) = default;
};

struct StoredRangeHash {
  std::size_t operator()(const StoredRange& r) const noexcept {
    std::size_t h = std::hash<std::uint64_t>()(r.offset);
    h = h * 31 + r.stored_size;
    h = h * 31 + r.size;
    return h * 2 + (r.compressed ? 1 : 0);
  }
};

// Outcomes are remembered only for entries this large once decompressed:
// redoing a smaller one costs no more than reading it, while one record
// pointing at a large frame again would cost the whole frame again. So the
// memory kept is a sliver of what was decompressed.
constexpr std::uint32_t kRememberFrom = 64 * 1024;

// Records taken and not yet reported, per thread.
constexpr std::size_t kRecordsPerThread = 4;

// The findings of the archive's lookup rules for a record, in the words
// check reports them with.
void rule_findings(
    const brindlecot_content::repository::ArchiveLookupRules& rules, const ZevReader& reader,
    const std::string& label, const brindlecot_dat::ResourceCopy& copy,
    const std::vector<brindlecot_content::repository::ArchiveLookupRules::Unreached>& unreached,
    std::vector<Finding>& findings) {
  const auto key_of = [&](const brindlecot_dat::ResourceCopy& c) {
    return format_key(reader.namespaces().label(c.namespace_index), c.entry.file_id);
  };
  const auto order = rules.out_of_order(copy.namespace_index);
  if (order && order->position == copy.position) {
    findings.push_back({label, key_of(copy),
                        fmt::format("file id out of order: 0x{:08X} follows 0x{:08X} in its "
                                    "namespace; a lookup relies on that order",
                                    order->after, order->before)});
  }
  for (const auto& u : unreached) {
    if (!u.served) {
      findings.push_back(
          {label, key_of(u.copy),
           fmt::format("a lookup cannot find this key: the file ids of its namespace are out "
                       "of order from index position {}",
                       rules.out_of_order(u.copy.namespace_index)->position)});
    } else {
      findings.push_back({label, key_of(u.copy),
                          fmt::format("held twice in this archive: a lookup serves the copy at "
                                      "index position {}, so the copy at {} can never be served",
                                      *u.served, u.copy.position)});
    }
  }
}

// One record to check, as the walk over the archives gives it: the lookup
// rules' findings for it, and the entry to read unless its outcome is an
// earlier one's. Or, in its place, why the archive's index could not be
// walked further.
struct Record {
  std::size_t archive = 0;
  std::vector<Finding> findings;
  std::optional<std::string> index_failure;
  brindlecot_dat::archive::ZevEntry entry{};
  std::string_view label;
  bool known = false;
  // The stored range, and whether an earlier record's outcome for it
  // stands for this one's.
  StoredRange range{};
  bool same_as_before = false;
};

// What reading (and, for a known type, decoding) a record gave.
struct Outcome {
  std::optional<std::string> failure;
  std::optional<Finding> decoded;
  // The machine, not the archive, failed (no descriptor left): the run
  // ends with this message.
  std::optional<std::string> machine_failure;
};

// The records of every archive in mount and index order, the lookup rules
// applied on the way: what the pool's threads take, one at a time.
class Records {
 public:
  explicit Records(const SourceList& sources) : sources_(sources) {}

  std::optional<Record> next() {
    for (;;) {
      if (!walk_) {
        if (a_ >= sources_.size()) return std::nullopt;
        walk_.emplace(sources_.archive(a_)->entries());
        at_ = walk_->begin();
        rules_.emplace(*sources_.archive(a_));
        seen_.clear();
      }
      if (at_ == walk_->end()) {
        end_archive();
        continue;
      }
      Record r;
      r.archive = a_;
      const auto& itemOrErr = *at_;
      if (!itemOrErr) {
        r.index_failure = itemOrErr.error().message();
        end_archive();
        return r;
      }
      const ZevReader& reader = *sources_.archive(a_);
      unreached_.clear();
      rules_->next(*itemOrErr, unreached_);
      rule_findings(*rules_, reader, sources_.label(a_), *itemOrErr, unreached_, r.findings);
      r.entry = itemOrErr->entry;
      r.label = reader.namespaces().label(itemOrErr->namespace_index);
      // A known type is decoded whatever another record sharing its bytes met.
      r.known = is_known_type(r.label, r.entry.file_id);
      r.range =
          StoredRange{r.entry.offset, r.entry.comp_size, r.entry.size,
                      (r.entry.flags & brindlecot_dat::archive::ZevEntry::kFlagCompressed) != 0};
      if (r.range.size >= kRememberFrom) {
        r.same_as_before = !seen_.insert(r.range).second && !r.known;
      }
      ++at_;
      return r;
    }
  }

 private:
  void end_archive() {
    walk_.reset();
    rules_.reset();
    ++a_;
  }

  const SourceList& sources_;
  std::size_t a_ = 0;
  std::optional<brindlecot_dat::archive::ZevEntryWalk> walk_;
  brindlecot_dat::archive::ZevEntryWalk::iterator at_;
  std::optional<brindlecot_content::repository::ArchiveLookupRules> rules_;
  std::vector<brindlecot_content::repository::ArchiveLookupRules::Unreached> unreached_;
  // The ranges of this archive met so far, of the sizes remembered.
  std::unordered_set<StoredRange, StoredRangeHash> seen_;
};

// Reads the record's entry, checked and decompressed into the thread's
// memory, which its next entry uses again; a known type is decoded from
// bytes of its own.
Outcome read_record(const SourceList& sources, const Record& r,
                    brindlecot_dat::archive::EntryReadMemory& memory) {
  Outcome outcome;
  if (r.index_failure || r.same_as_before) return outcome;
  const ZevReader& reader = *sources.archive(r.archive);
  std::optional<brindlecot_dat::DatError> error;
  if (r.known) {
    auto bytesOrErr = reader.read_entry_data(r.entry);
    if (!bytesOrErr) {
      error = std::move(bytesOrErr.error());
    } else if (auto decoded = decode_known_type(std::move(*bytesOrErr))) {
      decoded->archive = sources.label(r.archive);
      decoded->key = format_key(r.label, r.entry.file_id);
      outcome.decoded = std::move(*decoded);
    }
  } else if (auto bytesOrErr = reader.read_entry_data(r.entry, memory); !bytesOrErr) {
    error = std::move(bytesOrErr.error());
  }
  if (error) {
    if (error->is_out_of_resources()) {
      const auto* io = error->get_if<brindlecot_dat::DatError::Io>();
      if (io != nullptr && io->error.raw_os_error() == ENOMEM) throw std::bad_alloc();
      outcome.machine_failure = error->message();
    } else {
      outcome.failure = error->message();
    }
  }
  return outcome;
}

// Why a directory gave no archive, with the names that look like archives
// but whose extension differs from "zev" in case only.
std::string nothing_to_check(const std::filesystem::path& dir) {
  std::string message = "no archive to check: no file named *.zev here opens as one";
  std::vector<std::string> near;
  // A folder that cannot be listed has no such names to give.
  const auto entriesOrErr = brindlecot_tools::folder_entries(dir);
  for (const auto& [name, path] : entriesOrErr ? *entriesOrErr : decltype(*entriesOrErr){}) {
    const auto extension = brindlecot_content::repository::zev_extension_of(path);
    if (extension && *extension != "zev" && extension->size() == 3 &&
        brindlecot_tools::equals_ignoring_case(*extension, "zev")) {
      near.push_back(brindlecot_dat::utils::display_path(path.filename()));
    }
  }
  std::sort(near.begin(), near.end());
  for (std::size_t k = 0; k < near.size(); ++k) {
    message += fmt::format("{}'{}'", k == 0 ? "; not taken: " : ", ", near[k]);
  }
  if (!near.empty()) message += " (the extension is matched exactly: \"zev\", in lower case)";
  return message;
}

}  // namespace

int run_check(const Invocation& c) {
  SkipList skipped;
  std::optional<brindlecot_content::Error> failure;
  auto repo = c.mount(&skipped, &failure);
  std::vector<Finding> findings;
  std::uint64_t entries = 0;
  std::size_t archives = 0;
  if (!repo) {
    // Running out of descriptors or memory says nothing of the archives.
    if (failure->is_out_of_resources()) {
      c.error(c.shown_path(), Invocation::reason_of(*failure));
      return kFailureStatus;
    }
    // One archive that does not open is the finding, not a usage problem.
    findings.push_back({c.shown_path(), std::nullopt, Invocation::reason_of(*failure)});
  } else {
    const SourceList& sources = repo->sources();
    archives = sources.size();
    std::uint64_t total = 0;
    for (std::size_t a = 0; a < archives; ++a) total += sources.archive(a)->header().entry_count;
    std::optional<std::pair<std::size_t, std::string>> machine_failure;
    {
      CommandProgress progress(c, "checking", total, std::nullopt);
      Records records(sources);
      // Each archive's outcomes for the ranges it remembers, by the first
      // record to read them.
      std::size_t outcomes_of = archives;
      std::unordered_map<StoredRange, std::optional<std::string>, StoredRangeHash> outcomes;
      const std::size_t threads = brindlecot_tools::thread_count(c.cli().threads);
      brindlecot_tools::run_in_order<Record, Outcome>(
          threads, kRecordsPerThread * threads,
          [] { return brindlecot_dat::archive::EntryReadMemory(); }, [&] { return records.next(); },
          [&](const Record& r, brindlecot_dat::archive::EntryReadMemory& memory) {
            return read_record(sources, r, memory);
          },
          [&](Record r, Outcome outcome) {
            if (outcome.machine_failure) {
              machine_failure.emplace(r.archive, std::move(*outcome.machine_failure));
              return false;
            }
            // Each finding names its archive by the path it was opened at.
            const auto add = [&](Finding f) {
              f.path = sources.path(r.archive);
              findings.push_back(std::move(f));
            };
            for (Finding& f : r.findings) add(std::move(f));
            if (r.index_failure) {
              add({sources.label(r.archive), std::nullopt, *r.index_failure});
              return true;
            }
            ++entries;
            if (outcomes_of != r.archive) {
              outcomes.clear();
              outcomes_of = r.archive;
            }
            if (r.same_as_before) {
              outcome.failure = outcomes.at(r.range);
            } else if (r.range.size >= kRememberFrom) {
              outcomes.emplace(r.range, outcome.failure);
            }
            if (outcome.decoded) add(std::move(*outcome.decoded));
            if (outcome.failure) {
              add({sources.label(r.archive), format_key(r.label, r.entry.file_id),
                   std::move(*outcome.failure)});
            }
            progress->add(1, r.entry.size);
            return true;
          },
          [&] { progress->show(); });
    }
    if (machine_failure) {
      c.error(sources.label(machine_failure->first), machine_failure->second);
      return kFailureStatus;
    }
    // The archives may each be sound and the set still not load: the
    // catalog tool reads one table, and nothing else says that no archive
    // serves it (a set without it, or a key moved by a changed bit).
    namespace repo = brindlecot_content::repository;
    if (archives > 0 &&
        !brindlecot_dat::LayeredResourceResolver(sources.handles())
             .find_serving_source({repo::kChatPoseNamespace, repo::kChatPoseFileId})) {
      c.warning(c.shown_path(),
                fmt::format("no archive holds {}, the chat pose table that brindlecot-tools reads",
                            format_key(repo::kChatPoseNamespace, repo::kChatPoseFileId)));
    }
  }
  // Counted apart, so that neither count depends on the other.
  const std::size_t failures = findings.size();
  // Every archive the scan skipped, also when mounting failed after it.
  for (auto& skip : skipped) {
    findings.push_back({brindlecot_dat::utils::display_path(skip.path), std::nullopt,
                        std::move(skip.reason), true, std::nullopt, skip.path});
  }
  // A check of nothing is no check: a mistyped PATH must not pass a CI job.
  const bool nothing_checked = repo && archives == 0;
  const std::size_t failed = findings.size() + (nothing_checked ? 1 : 0);
  if (nothing_checked) c.error(c.shown_path(), nothing_to_check(c.cli().path));
  BufferedOutput& out = c.out();
  if (c.cli().json) {
    std::string line;
    for (const Finding& f : findings) {
      line.clear();
      brindlecot_tools::JsonObject finding(line, c.out_is_terminal());
      if (f.path.empty()) {
        finding.string("archive", f.archive);
      } else {
        finding.path("archive", f.path);
      }
      if (f.key) finding.string("key", *f.key);
      finding.string("message", f.message);
      if (f.detail) finding.string("detail", *f.detail);
      finding.boolean("skipped", f.skipped).close();
      line += '\n';
      out.write(line);
    }
    line.clear();
    brindlecot_tools::JsonObject(line, c.out_is_terminal())
        .boolean("summary", true)
        .number("archives", archives)
        .number("entries", entries)
        .number("failures", failures)
        .number("skipped", skipped.size())
        .boolean("ok", failed == 0)
        .close();
    line += '\n';
    out.write(line);
  } else {
    for (const Finding& f : findings) {
      if (f.key) {
        out.join_line("'", f.archive, "': ", *f.key, ": ", f.message);
        // Laid out already, with its own emphasis: written as it stands,
        // under the finding, indented as the catalog tool's report does.
        if (f.detail && !f.detail->empty()) {
          std::string_view detail = *f.detail;
          if (detail.ends_with('\n')) detail.remove_suffix(1);
          std::string block;
          brindlecot_tools::append_indented(block, detail, "    ", "    ");
          block += '\n';
          out.write(block);
        }
      } else {
        out.join_line("'", f.archive, "': ", f.skipped ? "skipped: " : "", f.message);
      }
    }
    out.line("archives: {}, entries checked: {}, failures: {}, archives skipped: {}{}", archives,
             entries, failures, skipped.size(), failed == 0 ? " (all OK)" : "");
  }
  return failed == 0 ? 0 : kFailureStatus;
}

}  // namespace zev_inspector
