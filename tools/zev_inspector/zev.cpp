// SPDX-License-Identifier: MIT
#include "zev.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "terminal_text.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::SkipList;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::KeyHolder;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::ResourceMetadata;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevReader;
using Json = nlohmann::ordered_json;

constexpr int kFailureStatus = 1;

// Invalid UTF-8 from an archive becomes U+FFFD rather than an exception.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Run {
 public:
  Run(const ZevCli& cli, Streams& streams) : cli_(cli), s_(streams) {}

  int ls();
  int cat();
  int which();
  int check();

 private:
  // A text from an archive or a file name, as shown on standard output.
  std::string out_text(std::string_view text) const {
    return s_.out_is_terminal ? brindlecot_tools::terminal_safe(text) : std::string(text);
  }
  // "brindlecot-zev: 'SUBJECT': reason" on standard error.
  void error(std::string_view subject, std::string_view reason) const {
    std::string line = fmt::format("{}: '{}': {}", kCommandName, subject, reason);
    s_.errors.push_back(s_.err_is_terminal ? brindlecot_tools::terminal_safe(line)
                                           : std::move(line));
  }
  std::string shown_path() const { return brindlecot_dat::utils::display_path(cli_.path); }
  // The repository exactly as the catalog tool mounts PATH; the skipped
  // archives are listed when PATH is a directory.
  std::optional<ContentRepository> mount(SkipList* skipped, std::string* failure = nullptr) {
    const bool is_dir = brindlecot_content::repository::names_directory(cli_.path);
    SkipList unused;
    auto repoOrErr =
        is_dir ? ContentRepository::from_zev_dir(cli_.path, skipped != nullptr ? *skipped : unused)
               : ContentRepository::from_zev_path(cli_.path);
    if (!repoOrErr) {
      if (failure != nullptr) {
        *failure = repoOrErr.error().message();
      } else {
        error(shown_path(), repoOrErr.error().message());
      }
      return std::nullopt;
    }
    return std::move(*repoOrErr);
  }

  const ZevCli& cli_;
  Streams& s_;
};

// ---------------------------------------------------------------- ls

// One entry as listed: where it is, its record's fields, and its part in
// the stack.
struct Row {
  std::uint32_t archive;
  std::uint32_t namespace_index;
  std::uint32_t position;
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint32_t size;
  std::uint32_t comp_size;
  std::uint64_t offset;
  std::uint8_t flags;
  // The copy its archive answers a lookup of its key with.
  bool answers = false;
  bool serves = false;
  bool hidden = false;
  bool compressed() const noexcept { return (flags & ZevEntry::kFlagCompressed) != 0; }
  bool fallback() const noexcept { return (flags & ZevEntry::kFlagFallback) != 0; }
};

bool same_record(const Row& row, const ZevEntry& entry) {
  return row.file_id == entry.file_id && row.type_id == entry.type_id &&
         row.offset == entry.offset && row.size == entry.size && row.comp_size == entry.comp_size &&
         row.flags == entry.flags;
}

// Marks which copy of each key the archive answers with. A span in file id
// order with one copy of a key answers with it; duplicates, and spans out of
// order (where the search may miss a record), are asked of the reader
// itself, so that the listing never disagrees with a lookup.
void mark_answering_copies(const ZevReader& reader, std::span<Row> rows,
                           const std::vector<bool>& span_sorted) {
  std::size_t i = 0;
  while (i < rows.size()) {
    const std::uint32_t ns = rows[i].namespace_index;
    std::size_t end = i;
    while (end < rows.size() && rows[end].namespace_index == ns) ++end;
    std::span<Row> span = rows.subspan(i, end - i);
    std::vector<std::size_t> order(span.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    if (!span_sorted[ns]) {
      std::stable_sort(order.begin(), order.end(), [span](std::size_t a, std::size_t b) {
        return span[a].file_id < span[b].file_id;
      });
    }
    for (std::size_t g = 0; g < order.size();) {
      std::size_t g_end = g + 1;
      while (g_end < order.size() && span[order[g_end]].file_id == span[order[g]].file_id) ++g_end;
      if (span_sorted[ns] && g_end == g + 1) {
        span[order[g]].answers = true;
      } else {
        const auto entryOrErr =
            reader.find_entry_in_namespace(reader.namespaces().label(ns), span[order[g]].file_id);
        if (entryOrErr) {
          for (std::size_t k = g; k < g_end; ++k) {
            if (same_record(span[order[k]], *entryOrErr)) {
              span[order[k]].answers = true;
              break;
            }
          }
        }
      }
      g = g_end;
    }
    i = end;
  }
}

int Run::ls() {
  auto repo = mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  std::vector<Row> rows;
  for (std::size_t a = 0; a < sources.size(); ++a) {
    const ZevReader& reader = *sources.archive(a);
    const std::size_t first = rows.size();
    std::vector<bool> span_sorted(reader.namespaces().size(), true);
    for (const auto& itemOrErr : reader.entries()) {
      if (!itemOrErr) {
        error(sources.label(a), itemOrErr.error().message());
        return kFailureStatus;
      }
      const auto& [ns, position, e] = *itemOrErr;
      if (rows.size() > first && rows.back().namespace_index == ns &&
          rows.back().file_id > e.file_id) {
        span_sorted[ns] = false;
      }
      rows.push_back(Row{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(ns), position,
                         e.file_id, e.type_id, e.size, e.comp_size, e.offset, e.flags});
    }
    mark_answering_copies(reader, std::span(rows).subspan(first), span_sorted);
  }

  const auto label = [&sources](const Row& r) {
    return sources.archive(r.archive)->namespaces().label(r.namespace_index);
  };
  // Every key's copies together, in mount order: the serving rule is the
  // resolver's, applied to the copies each archive answers with.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::forward_as_tuple(label(rows[a]), rows[a].file_id, rows[a].archive,
                                 rows[a].position) <
           std::forward_as_tuple(label(rows[b]), rows[b].file_id, rows[b].archive,
                                 rows[b].position);
  });
  std::size_t distinct_keys = 0;
  std::size_t hidden = 0;
  std::vector<KeyHolder> holders;
  std::vector<std::size_t> holder_rows;
  for (std::size_t g = 0; g < order.size();) {
    const Row& head = rows[order[g]];
    std::size_t g_end = g + 1;
    while (g_end < order.size() && rows[order[g_end]].file_id == head.file_id &&
           label(rows[order[g_end]]) == label(head)) {
      ++g_end;
    }
    ++distinct_keys;
    holders.clear();
    holder_rows.clear();
    for (std::size_t k = g; k < g_end; ++k) {
      const Row& r = rows[order[k]];
      if (!r.answers) continue;
      holders.push_back(KeyHolder{r.archive, ResourceMetadata{r.file_id, r.size, r.fallback()}});
      holder_rows.push_back(order[k]);
    }
    if (const auto serving = LayeredResourceResolver::serving_holder(holders)) {
      Row& winner = rows[holder_rows[*serving]];
      winner.serves = true;
      for (std::size_t k = g; k < g_end; ++k) {
        Row& r = rows[order[k]];
        if (r.archive != winner.archive) {
          r.hidden = true;
          ++hidden;
        }
      }
    }
    g = g_end;
  }

  BufferedOutput& out = s_.out;
  if (cli_.json) {
    for (const Row& r : rows) {
      const std::string_view ns = label(r);
      Json entry;
      entry["archive"] = sources.label(r.archive);
      entry["namespace"] = ns;
      entry["file_id"] = r.file_id;
      entry["key"] = format_key(ns, r.file_id);
      entry["type_id"] = r.type_id;
      entry["size"] = r.size;
      entry["stored_size"] = r.comp_size;
      entry["offset"] = r.offset;
      entry["compressed"] = r.compressed();
      entry["fallback"] = r.fallback();
      entry["serves"] = r.serves;
      out.join_line(dump(entry));
    }
    Json summary;
    summary["summary"] = true;
    summary["archives"] = sources.size();
    summary["entries"] = rows.size();
    summary["distinct_keys"] = distinct_keys;
    summary["hidden_copies"] = hidden;
    out.join_line(dump(summary));
    return 0;
  }
  // The key column's width from the labels, not from one text per row: the
  // rows already cost memory in proportion to the entries.
  std::vector<std::vector<std::string>> shown_labels(sources.size());
  std::size_t key_width = 3;
  constexpr std::size_t kIdWidth = 11;  // ":0x" and eight digits
  for (std::size_t a = 0; a < sources.size(); ++a) {
    for (const std::string_view ns :
         brindlecot_content::repository::labels_of(*sources.archive(a))) {
      shown_labels[a].push_back(out_text(ns));
      key_width = std::max(key_width, shown_labels[a].back().size() + kIdWidth);
    }
  }
  std::vector<std::string> archives;
  for (std::size_t a = 0; a < sources.size(); ++a) archives.push_back(out_text(sources.label(a)));
  out.line("{:>10}  {:>10}  {:<10}  {:<5}  {:<{}}  {}", "size", "stored", "type", "flags", "key",
           key_width, "archive");
  for (const Row& r : rows) {
    const std::string flags{r.compressed() ? 'z' : '-', r.fallback() ? 'f' : '-',
                            r.serves ? 's' : (r.hidden ? 'h' : '-')};
    const std::string& ns = shown_labels[r.archive][r.namespace_index];
    out.line("{:>10}  {:>10}  0x{:08X}  {:<5}  {}:0x{:08X}{:{}}  {}", r.size, r.comp_size,
             r.type_id, flags, ns, r.file_id, "", key_width - ns.size() - kIdWidth,
             archives[r.archive]);
  }
  // Counts first, so that "1" never needs a singular.
  out.line("archives: {}, entries: {}, distinct keys: {}, copies hidden by another archive: {}",
           sources.size(), rows.size(), distinct_keys, hidden);
  return 0;
}

// ---------------------------------------------------------------- cat

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

int Run::cat() {
  const Key& key = *cli_.key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  // As zstd does: binary data is no use on a terminal, and can upset it.
  if (!cli_.output && s_.out_is_terminal) {
    s_.errors.push_back(fmt::format(
        "{}: refusing to write binary data to a terminal; use -o FILE or redirect stdout",
        kCommandName));
    return kUsageErrorStatus;
  }
  auto repo = mount(nullptr);
  if (!repo) return kFailureStatus;
  const LayeredResourceResolver resolver(repo->sources().handles());
  const brindlecot_dat::ResourceKey rkey{key.namespace_, key.file_id};
  const auto served = resolver.find_serving_source(rkey);
  if (!served) {
    error(shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  // Read as the catalog reads its table: through the resolver.
  auto bytesOrErr = resolver.get_file_by_key(rkey);
  if (!bytesOrErr) {
    error(repo->sources().label(served->index),
          fmt::format("{}: {}", key_text, bytesOrErr.error().message()));
    return kFailureStatus;
  }
  if (!cli_.output) {
    s_.out.write(
        std::string_view(reinterpret_cast<const char*>(bytesOrErr->data()), bytesOrErr->size()));
    return 0;
  }
  const std::string shown_output = brindlecot_dat::utils::display_path(*cli_.output);
  const int fd = ::open(cli_.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error(shown_output, brindlecot_dat::IoError::from_errno(errno).message());
    return kFailureStatus;
  }
  const bool written = write_all(fd, bytesOrErr->span());
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    error(shown_output,
          brindlecot_dat::IoError::from_errno(written ? errno : write_errno).message());
    return kFailureStatus;
  }
  if (cli_.json) {
    Json done;
    done["archive"] = repo->sources().label(served->index);
    done["namespace"] = key.namespace_;
    done["file_id"] = key.file_id;
    done["key"] = key_text;
    done["size"] = bytesOrErr->size();
    done["output"] = shown_output;
    s_.out.join_line(dump(done));
  }
  return 0;
}

// ---------------------------------------------------------------- which

int Run::which() {
  const Key& key = *cli_.key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  auto repo = mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  const LayeredResourceResolver resolver(sources.handles());
  const auto found = resolver.find_holding_sources({key.namespace_, key.file_id});
  std::string reason;
  if (found.serving) {
    const bool fallback = found.holders[*found.serving].metadata.is_fallback;
    reason = fallback ? "no archive holds it without the fallback flag, so the first fallback "
                        "copy serves"
                      : "it is the first archive in mount order that holds it without the "
                        "fallback flag";
  }
  if (cli_.json) {
    Json result;
    result["key"] = key_text;
    result["namespace"] = key.namespace_;
    result["file_id"] = key.file_id;
    Json holders = Json::array();
    for (std::size_t k = 0; k < found.holders.size(); ++k) {
      const KeyHolder& h = found.holders[k];
      Json holder;
      holder["archive"] = sources.label(h.index);
      holder["size"] = h.metadata.size;
      holder["fallback"] = h.metadata.is_fallback;
      holder["serves"] = found.serving == k;
      holders.push_back(std::move(holder));
    }
    result["holders"] = std::move(holders);
    result["serving"] =
        found.serving ? Json(sources.label(found.holders[*found.serving].index)) : Json(nullptr);
    result["reason"] = found.serving ? Json(reason) : Json(nullptr);
    s_.out.join_line(dump(result));
  }
  if (!found.serving) {
    error(shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  if (cli_.json) return 0;
  for (std::size_t k = 0; k < found.holders.size(); ++k) {
    const KeyHolder& h = found.holders[k];
    s_.out.line("{}  {:<8}  {}", found.serving == k ? "serves" : "hidden",
                h.metadata.is_fallback ? "fallback" : "regular", out_text(sources.label(h.index)));
  }
  s_.out.line("{} is served by {}: {}.", out_text(key_text),
              out_text(sources.label(found.holders[*found.serving].index)), reason);
  return 0;
}

// ---------------------------------------------------------------- check

struct Finding {
  std::string archive;
  std::optional<std::string> key;
  std::string message;
  bool skipped = false;
};

// What checking one archive found.
struct ArchiveReport {
  std::uint64_t entries = 0;
  std::vector<Finding> failures;
};

ArchiveReport check_archive(const ZevReader& reader, const std::string& label,
                            std::atomic<std::uint64_t>& entries_done) {
  ArchiveReport report;
  for (const auto& itemOrErr : reader.entries()) {
    if (!itemOrErr) {
      report.failures.push_back({label, std::nullopt, itemOrErr.error().message()});
      break;
    }
    ++report.entries;
    entries_done.fetch_add(1, std::memory_order_relaxed);
    // Read, checked and decompressed, then dropped: memory stays at the
    // largest entry.
    const auto bytesOrErr = reader.read_entry_data(itemOrErr->entry);
    if (!bytesOrErr) {
      report.failures.push_back({label,
                                 format_key(reader.namespaces().label(itemOrErr->namespace_index),
                                            itemOrErr->entry.file_id),
                                 bytesOrErr.error().message()});
    }
  }
  return report;
}

int Run::check() {
  SkipList skipped;
  std::string failure;
  auto repo = mount(&skipped, &failure);
  std::vector<Finding> findings;
  std::uint64_t entries = 0;
  std::size_t archives = 0;
  if (!repo) {
    // One archive that does not open is the finding, not a usage problem.
    findings.push_back({shown_path(), std::nullopt, failure});
  } else {
    const SourceList& sources = repo->sources();
    archives = sources.size();
    std::vector<ArchiveReport> reports(archives);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> archives_done{0};
    std::atomic<std::uint64_t> entries_done{0};
    std::mutex mutex;
    std::condition_variable finished;
    const auto worker = [&] {
      for (std::size_t a = next.fetch_add(1); a < archives; a = next.fetch_add(1)) {
        reports[a] = check_archive(*sources.archive(a), sources.label(a), entries_done);
        archives_done.fetch_add(1);
        const std::lock_guard lock(mutex);
        finished.notify_one();
      }
    };
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                        std::max<std::size_t>(archives, 1));
    {
      std::vector<std::jthread> threads;
      for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(worker);
      // Progress only where someone watches, and only for work that is slow
      // enough to wonder about.
      const auto start = std::chrono::steady_clock::now();
      bool shown = false;
      std::unique_lock lock(mutex);
      while (archives_done.load() < archives) {
        finished.wait_for(lock, std::chrono::milliseconds(200));
        if (s_.err_is_terminal &&
            std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
          const std::string line = fmt::format("\rchecking: {}/{} archives, {} entries",
                                               archives_done.load(), archives, entries_done.load());
          (void)std::fwrite(line.data(), 1, line.size(), stderr);
          (void)std::fflush(stderr);
          shown = true;
        }
      }
      if (shown) {
        (void)std::fputs("\r\033[K", stderr);
        (void)std::fflush(stderr);
      }
    }
    // The report in mount order, whatever order the workers finished in.
    for (ArchiveReport& report : reports) {
      entries += report.entries;
      for (Finding& f : report.failures) findings.push_back(std::move(f));
    }
    for (auto& skip : skipped) {
      findings.push_back({brindlecot_dat::utils::display_path(skip.path), std::nullopt,
                          std::move(skip.reason), true});
    }
  }
  const std::size_t failed = findings.size();
  BufferedOutput& out = s_.out;
  if (cli_.json) {
    for (const Finding& f : findings) {
      Json finding;
      finding["archive"] = f.archive;
      if (f.key) finding["key"] = *f.key;
      finding["message"] = f.message;
      finding["skipped"] = f.skipped;
      out.join_line(dump(finding));
    }
    Json summary;
    summary["summary"] = true;
    summary["archives"] = archives;
    summary["entries"] = entries;
    summary["failures"] = failed - skipped.size();
    summary["skipped"] = skipped.size();
    summary["ok"] = failed == 0;
    out.join_line(dump(summary));
  } else {
    for (const Finding& f : findings) {
      if (f.key) {
        out.join_line("'", out_text(f.archive), "': ", out_text(*f.key), ": ", out_text(f.message));
      } else {
        out.join_line("'", out_text(f.archive), "': ", f.skipped ? "skipped: " : "",
                      out_text(f.message));
      }
    }
    out.line("archives: {}, entries checked: {}, failures: {}, archives skipped: {}{}", archives,
             entries, failed - skipped.size(), skipped.size(), failed == 0 ? " (all OK)" : "");
  }
  return failed == 0 ? 0 : kFailureStatus;
}

}  // namespace

int run(const ZevCli& cli, Streams& streams) {
  Run r(cli, streams);
  switch (cli.command) {
    case Command::kLs:
      return r.ls();
    case Command::kCat:
      return r.cat();
    case Command::kWhich:
      return r.which();
    case Command::kCheck:
      return r.check();
  }
  return kFailureStatus;
}

int run_main(int argc, char** argv) {
  // A closed pipe shows up as EPIPE from write(2) instead of killing us.
  (void)std::signal(SIGPIPE, SIG_IGN);
  BufferedOutput out(STDOUT_FILENO);
  std::vector<std::string> errors;
  int status = 0;
  auto outcome = parse_cli(std::vector<std::string>(argv, argv + argc));
  if (const auto* exit = std::get_if<CliExit>(&outcome)) {
    out.write(exit->out);
    if (!exit->err.empty()) errors.push_back(exit->err);
    status = exit->status;
  } else {
    Streams streams{out, errors, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
    status = run(std::get<ZevCli>(outcome), streams);
  }
  const bool written = out.flush();
  // Whoever closed the pipe has all they wanted; any other lost output must
  // not look like success.
  if (!written && out.error() != EPIPE) {
    errors.push_back(fmt::format("{}: failed to write to standard output: {}", kCommandName,
                                 brindlecot_dat::IoError::from_errno(out.error()).message()));
    if (status == 0) status = kFailureStatus;
  }
  BufferedOutput err(STDERR_FILENO);
  for (const std::string& e : errors) {
    err.write(e);
    if (!e.empty() && e.back() != '\n') err.write("\n");
  }
  (void)err.flush();
  return status;
}

}  // namespace zev_inspector
