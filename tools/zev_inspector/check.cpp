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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace zev_inspector {
namespace {

using brindlecot_content::repository::ContentRepository;
using brindlecot_content::repository::SkipList;
using brindlecot_content::repository::SourceList;
using brindlecot_dat::LayeredResourceResolver;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_dat::archive::ZevReader;
using Json = nlohmann::ordered_json;

// Invalid UTF-8 from an archive becomes U+FFFD rather than an exception.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

}  // namespace

int run_check(const Invocation& c) {
  SkipList skipped;
  std::string failure;
  auto repo = c.mount(&skipped, &failure);
  std::vector<Finding> findings;
  std::uint64_t entries = 0;
  std::size_t archives = 0;
  if (!repo) {
    // One archive that does not open is the finding, not a usage problem.
    findings.push_back({c.shown_path(), std::nullopt, failure});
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
        if (!c.streams().err_is_terminal || archives == 0 ||
            std::chrono::steady_clock::now() - start < c.streams().progress_delay) {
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
  BufferedOutput& out = c.out();
  if (c.cli().json) {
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
        out.join_line("'", c.out_text(f.archive), "': ", c.out_text(*f.key), ": ", c.out_text(f.message));
      } else {
        out.join_line("'", c.out_text(f.archive), "': ", f.skipped ? "skipped: " : "",
                      c.out_text(f.message));
      }
    }
    out.line("archives: {}, entries checked: {}, failures: {}, archives skipped: {}{}", archives,
             entries, failed - skipped.size(), skipped.size(), failed == 0 ? " (all OK)" : "");
  }
  return failed == 0 ? 0 : kFailureStatus;
}

}  // namespace zev_inspector
