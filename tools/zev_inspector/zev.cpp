// SPDX-License-Identifier: MIT
#include "zev.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindlecot_content/repository.hpp"
#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/path_display.hpp"
#include "entry_marks.hpp"
#include "terminal_text.hpp"
#include "write_all.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::SkipList;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::KeyHolder;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevEntryItem;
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

int Run::ls() {
  auto repo = mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  // Which copy serves each key is known only once every archive's index
  // has been read: marked first, at most two bits per entry, then listed in a
  // second walk.
  auto marksOrErr = EntryMarks::of(sources);
  if (!marksOrErr) {
    error(sources.label(marksOrErr.error().archive), marksOrErr.error().message);
    return kFailureStatus;
  }
  const EntryMarks& marks = *marksOrErr;
  // Each archive's entries in index order; the walk's failure (the file
  // changed since it was first read) ends the listing where it is.
  const auto list = [&](const auto& row) {
    for (std::size_t a = 0; a < sources.size(); ++a) {
      for (const auto& itemOrErr : sources.archive(a)->entries()) {
        if (!itemOrErr) {
          error(sources.label(a), itemOrErr.error().message());
          return false;
        }
        row(a, *itemOrErr);
      }
    }
    return true;
  };
  std::uint64_t entries = 0;
  const auto& counts = marks.counts();
  BufferedOutput& out = s_.out;
  if (cli_.json) {
    const bool listed = list([&](std::size_t a, const ZevEntryItem& item) {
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
      shown_labels[a].push_back(out_text(ns));
      key_width = std::max(key_width, shown_labels[a].back().size() + kIdWidth);
    }
  }
  std::vector<std::string> archives;
  for (std::size_t a = 0; a < sources.size(); ++a) archives.push_back(out_text(sources.label(a)));
  out.line("{:>10}  {:>10}  {:<10}  {:<5}  {:<{}}  {}", "size", "stored", "type", "flags", "key",
           key_width, "archive");
  const bool listed = list([&](std::size_t a, const ZevEntryItem& item) {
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

// ---------------------------------------------------------------- cat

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
  const bool written = brindlecot_tools::write_all(
      fd, std::string_view(reinterpret_cast<const char*>(bytesOrErr->data()), bytesOrErr->size()));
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
    // Set when a worker runs out of memory: that ends the run with the
    // out-of-memory report once every worker has stopped.
    std::atomic<bool> out_of_memory{false};
    const auto worker = [&] {
      for (std::size_t a = next.fetch_add(1); a < archives; a = next.fetch_add(1)) {
        try {
          reports[a] = check_archive(*sources.archive(a), sources.label(a), entries_done);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
        archives_done.fetch_add(1);
        const std::lock_guard lock(mutex);
        finished.notify_one();
      }
    };
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                        std::max<std::size_t>(archives, 1));
    {
      // Progress only where someone watches, and only for work that is slow
      // enough to wonder about (a delay of 0 shows it from the start).
      const auto start = std::chrono::steady_clock::now();
      bool shown = false;
      const auto show_when_due = [&] {
        if (!s_.err_is_terminal || archives == 0 ||
            std::chrono::steady_clock::now() - start < s_.progress_delay) {
          return;
        }
        const std::string line = fmt::format("\rchecking: {}/{} archives, {} entries",
                                             archives_done.load(), archives, entries_done.load());
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
        (void)std::fflush(stderr);
        shown = true;
      };
      show_when_due();
      std::vector<std::jthread> threads;
      for (std::size_t w = 0; w < workers; ++w) {
        // A thread that cannot be made (no address space for its stack, a
        // process limit) leaves the work to those that run; with none, this
        // thread does it all.
        try {
          threads.emplace_back(worker);
        } catch (const std::system_error&) {
          break;
        }
      }
      if (threads.empty()) worker();
      std::unique_lock lock(mutex);
      while (archives_done.load() < archives) {
        finished.wait_for(lock, std::chrono::milliseconds(200));
        show_when_due();
      }
      if (shown) {
        (void)std::fputs("\r\033[K", stderr);
        (void)std::fflush(stderr);
      }
    }
    if (out_of_memory) throw std::bad_alloc();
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

std::chrono::milliseconds progress_delay_from(const char* value) {
  const std::string_view text = value != nullptr ? value : "";
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return kProgressDelay;
  return std::chrono::milliseconds(ms);
}

namespace {

int run_process(int argc, char** argv) {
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
    Streams streams{out, errors, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1,
                    progress_delay_from(std::getenv("BRINDLECOT_ZEV_PROGRESS_DELAY_MS"))};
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

}  // namespace

int run_main(int argc, char** argv) {
  // Running out of memory anywhere ends the run with one message and status
  // 1, never an abort; the message is made first, so giving it allocates
  // nothing.
  const std::string out_of_memory =
      fmt::format("{}: {}\n", kCommandName, brindlecot_dat::IoError::from_errno(ENOMEM).message());
  try {
    return run_process(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)brindlecot_tools::write_all(STDERR_FILENO, out_of_memory);
    return kFailureStatus;
  }
}

}  // namespace zev_inspector
