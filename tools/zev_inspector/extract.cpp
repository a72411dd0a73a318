// SPDX-License-Identifier: MIT
// `extract`: every served entry (or, with --all-copies, every reachable
// copy of every archive) as a file of its own under DIR, laid out as
// layout.hpp fixes it, with the manifest written last.
//
// Nothing leaves DIR: each folder and file is made relative to an open
// descriptor of its parent, a component at a time, and a symbolic link met
// on the way is an error, never followed. Entries are read and written by
// worker threads, a batch at a time; what the batch did is reported in the
// order the entries were taken, so output never depends on timing.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_content/stack_index.hpp"
#include "brindlecot_dat/archive.hpp"
#include "command.hpp"
#include "file_system.hpp"
#include "json_writer.hpp"
#include "layout.hpp"
#include "manifest.hpp"
#include "safe_output.hpp"
#include "system.hpp"
#include "table_document.hpp"
#include "worker_pool.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_content::repository::StackIndex;
using brindlecot_dat::ResourceCopy;
using brindlecot_dat::archive::ZevEntry;
using brindlecot_tools::FileIdentity;
using brindlecot_tools::Folder;
using brindlecot_tools::path_of_bytes;

// A folder that could not be made or opened: its path under the tree's
// root, and why.
struct FolderFailure {
  std::string at;
  std::string reason;
};

// Which label each folder of one tree belongs to. Some file systems take two
// names for one folder (those that fold case, such as Windows' and macOS's,
// or a case-insensitive folder on Linux; those that normalise Unicode): a
// label whose folder turns out to be another's is written under the second
// form of its path (layout::distinct_component), which pack reads back to
// the label, and never into the other's folder. Told by what the system
// opens (the folder's identity), not by guessing its rules.
class TreeFolders {
 public:
  struct Owner {
    std::string path;  // under the tree's root
    std::string label;
  };
  struct Opened {
    Folder folder;
    std::string path;
    // The folder whose name the label's first form took, when it took one.
    std::optional<Owner> displaced;
    // Whether the first form holds a name Windows keeps for a device.
    bool device_name = false;
  };

  // The folders of a tree's manifest, where they are there: a label a run
  // before wrote keeps its path, and a new label never lands in its folder.
  void take_existing(const Folder& root, const std::string& label, const std::string& path) {
    if (path_of_.count(label) > 0 || !layout::label_of_path(path)) return;
    Folder at;
    const Folder* in = &root;
    std::size_t start = 0;
    while (start < path.size()) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      auto nextOrErr = in->open_folder(path_of_bytes(path.substr(start, end - start)));
      if (!nextOrErr) return;
      at = std::move(*nextOrErr);
      in = &at;
      if (const auto idOrErr = at.identity())
        owners_.try_emplace(*idOrErr, Owner{path.substr(0, end), label});
      start = end + 1;
    }
    path_of_.emplace(label, path);
  }

  // The label's folder, made where missing, each component opened without
  // following a link, in the form no other label's folder has taken. A link,
  // or a file where a folder goes, stops it there. (Two labels such as "a"
  // and "a/0x00000001" want one path as a file and as a folder: the second
  // to come is that error.) `path` is its first form (path_of_label's, unless a
  // manifest said another).
  brindlecot_dat::Expected<Opened, FolderFailure> open(const Folder& root, const std::string& label,
                                                       const std::string& path) {
    const auto known = path_of_.find(label);
    const std::string& first = known != path_of_.end() ? known->second : path;
    auto currentOrErr = root.duplicate();
    if (!currentOrErr)
      return tl::make_unexpected(FolderFailure{"", std::move(currentOrErr.error())});
    Opened opened{std::move(*currentOrErr), {}, std::nullopt};
    std::size_t start = 0;
    while (start < first.size()) {
      const std::size_t end = std::min(first.find('/', start), first.size());
      const std::string component = first.substr(start, end - start);
      const std::string parent = opened.path;
      // Opens `name` in the current folder and takes it, unless it is the
      // folder of another path: then that path's owner.
      const auto step = [&](const std::string& name)
          -> brindlecot_dat::Expected<std::optional<Owner>, FolderFailure> {
        std::string at = parent;
        if (!at.empty()) at += '/';
        at += name;
        auto childOrErr = opened.folder.child(name);
        if (!childOrErr) {
          return tl::make_unexpected(FolderFailure{std::move(at), std::move(childOrErr.error())});
        }
        const auto idOrErr = childOrErr->identity();
        if (!idOrErr) {
          return tl::make_unexpected(
              FolderFailure{std::move(at), brindlecot_tools::os_reason(idOrErr.error())});
        }
        const auto [owner, added] = owners_.try_emplace(*idOrErr, Owner{at, label});
        if (!added && owner->second.path != at) return owner->second;
        opened.folder = std::move(*childOrErr);
        opened.path = std::move(at);
        return std::nullopt;
      };
      auto takenOrErr = step(component);
      // A name Windows keeps for a device: its second form is none.
      if (!takenOrErr && takenOrErr.error().reason == brindlecot_tools::kDeviceNameReason) {
        takenOrErr = step(layout::distinct_component(component));
        if (takenOrErr && !*takenOrErr) opened.device_name = true;
      }
      if (!takenOrErr) return tl::make_unexpected(std::move(takenOrErr.error()));
      if (*takenOrErr) {
        Owner other = std::move(**takenOrErr);
        auto againOrErr = step(layout::distinct_component(component));
        if (!againOrErr) return tl::make_unexpected(std::move(againOrErr.error()));
        if (*againOrErr) {
          std::string at = parent;
          if (!at.empty()) at += '/';
          at += component;
          return tl::make_unexpected(FolderFailure{
              std::move(at),
              fmt::format("the file system takes this folder for that of '{}', and its second "
                          "name for that of '{}'; '{}' is not extracted",
                          other.label, (*againOrErr)->label, label)});
        }
        if (!opened.displaced) opened.displaced = std::move(other);
      }
      start = end + 1;
    }
    path_of_[label] = opened.path;
    return opened;
  }

 private:
  struct IdentityLess {
    bool operator()(const FileIdentity& a, const FileIdentity& b) const noexcept {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
  };
  std::map<FileIdentity, Owner, IdentityLess> owners_;
  std::map<std::string, std::string> path_of_;
};

// What the manifest says of one file written.
struct Written {
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint8_t flags;
  std::size_t source;  // position in the mount order
  bool document;       // written as its document, not its bytes
};

// What one manifest is made of: every namespace of its archive(s), by
// label bytes, with the files written for it.
using WrittenFiles = std::map<std::string, std::vector<Written>>;

// One entry to read and write, and what came of it; or, in its place
// among the entries' reports, a notice of what could not be taken.
struct Job {
  std::size_t archive;
  ResourceCopy copy;
  // The namespace's folder, shared by its entries in flight.
  std::shared_ptr<const Folder> folder;
  // Its path under the tree's root, as written (see TreeFolders).
  std::shared_ptr<const std::string> folder_path = nullptr;
  // Before the entry: its namespace's folder was given its second name.
  std::optional<FolderFailure> folder_notice = std::nullopt;
  // Filled by the worker.
  std::uint64_t size = 0;
  std::optional<std::string> read_failure = std::nullopt;
  std::optional<std::string> write_failure = std::nullopt;
  // The file system written to is full: nothing after it can be written.
  bool out_of_space = false;
  // With --decode: written as its document, or why it could not be.
  bool document = false;
  std::optional<std::string> decode_failure = std::nullopt;
  // Not an entry: the folder that its namespace's entries could not go to.
  std::optional<FolderFailure> folder_failure = std::nullopt;
  // Not an entry: why the archive's index could not be walked further.
  std::optional<std::string> index_failure = std::nullopt;
  // With --all-copies: a copy no lookup reaches, which is not written.
  bool unreachable = false;

  bool writes() const noexcept { return !folder_failure && !index_failure && !unreachable; }
};

// The selection of keys: exact labels and patterns over the key text.
class Filters {
 public:
  explicit Filters(const ZevCli& cli)
      : globs_(cli.globs),
        namespaces_(cli.namespaces.begin(), cli.namespaces.end()),
        glob_matched_(cli.globs.size(), false) {}

  bool takes(std::string_view label, std::uint32_t file_id) {
    if (!namespaces_.empty() && namespaces_.count(std::string(label)) == 0) return false;
    if (globs_.empty()) return true;
    const std::string key = format_key(label, file_id);
    bool taken = false;
    for (std::size_t g = 0; g < globs_.size(); ++g) {
      if (brindlecot_tools::matches_pattern(globs_[g], key)) {
        glob_matched_[g] = true;
        taken = true;
      }
    }
    return taken;
  }
  // After the run: each filter that selected nothing, and why.
  template <class Report>
  void report_unmatched(const std::set<std::string>& labels, Report report) const {
    for (std::size_t g = 0; g < globs_.size(); ++g) {
      if (!glob_matched_[g]) report(globs_[g], "no key matches this pattern");
    }
    for (const std::string& label : namespaces_) {
      if (labels.count(label) == 0) report(label, "no archive has this namespace");
    }
  }
  bool all_matched(const std::set<std::string>& labels) const {
    bool matched =
        std::all_of(glob_matched_.begin(), glob_matched_.end(), [](bool m) { return m; });
    for (const std::string& label : namespaces_) matched = matched && labels.count(label) > 0;
    return matched;
  }

 private:
  std::vector<std::string> globs_;
  std::set<std::string> namespaces_;
  std::vector<bool> glob_matched_;
};

// An archive's file name, as the manifest and the folders name it.
// A file under `dir` by its '/'-separated relative path, as the system
// writes paths: on Windows with '\\' throughout, not a mix of both.
std::string shown_under(const std::filesystem::path& dir, const std::string& relative) {
  return brindlecot_dat::utils::display_path((dir / path_of_bytes(relative)).make_preferred());
}

// A failure of std::filesystem in the tools' form: an errno, or where the
// library reports the system's own code (Windows), that code.
std::string reason_of(const std::error_code& ec) {
  if (ec.category() == std::generic_category()) {
    return brindlecot_dat::IoError::from_errno(ec.value()).message();
  }
  return brindlecot_tools::os_reason(ec.value());
}

// The name of the file written for a key: its document's, or its bytes'.
std::string written_name(std::uint32_t file_id, bool document) {
  std::string name = layout::file_name_of(file_id);
  if (document) name += kDocumentExtension;
  return name;
}

std::filesystem::path file_name_of_archive(const SourceList& sources, std::size_t a) {
  return archive_path(sources, a).filename();
}

// What a manifest already in the tree holds, by label (its namespaces in
// byte order, each one's entries by file id): the entries that a run which
// replaces it keeps unless it writes their keys again.
struct KeptNamespace {
  std::string path;
  std::vector<ManifestEntry> entries;
};
using KeptEntries = std::map<std::string, KeptNamespace>;

KeptEntries kept_of(Manifest manifest) {
  KeptEntries kept;
  // A label listed twice (by hand) keeps the entries of both.
  for (ManifestNamespace& ns : manifest.namespaces) {
    auto [at, added] = kept.try_emplace(std::move(ns.label));
    if (added) at->second.path = std::move(ns.path);
    std::move(ns.entries.begin(), ns.entries.end(), std::back_inserter(at->second.entries));
  }
  for (auto& [label, ns] : kept) {
    std::stable_sort(
        ns.entries.begin(), ns.entries.end(),
        [](const ManifestEntry& x, const ManifestEntry& y) { return x.file_id < y.file_id; });
  }
  return kept;
}

// The manifest of the files written from archives [first, last), each
// namespace's sorted by file id, with the kept entries of the keys not
// written again.
std::string manifest_of(const SourceList& sources, std::size_t first, std::size_t last,
                        WrittenFiles& written, const std::map<std::string, std::string>& paths,
                        const KeptEntries& kept, std::optional<std::size_t> archive, bool decode) {
  std::size_t entries = written.size() + kept.size();
  for (const auto& [label, files] : written) entries += files.size();
  for (const auto& [label, ns] : kept) entries += ns.entries.size();
  std::optional<std::filesystem::path> name;
  if (archive) name = file_name_of_archive(sources, *archive);
  ManifestWriter writer(name, entries);
  // One entry for each archive written from, its source set once: its
  // texts are made again for each file, in the memory they had. Only those
  // archives': with --all-copies a manifest is made for each archive.
  std::vector<ManifestEntry> from(last - first);
  for (std::size_t a = first; a < last; ++a) {
    from[a - first].source = file_name_of_archive(sources, a);
  }
  const auto add_written = [&](const std::string& label, const std::string& path,
                               const Written& w) {
    ManifestEntry& e = from[w.source - first];
    e.key.clear();
    brindlecot_dat::append_key_text(e.key, label, w.file_id);
    e.file_id = w.file_id;
    e.file.assign(path).append("/").append(written_name(w.file_id, w.document));
    e.type_id = w.type_id;
    e.fallback = (w.flags & ZevEntry::kFlagFallback) != 0;
    e.compressed = (w.flags & ZevEntry::kFlagCompressed) != 0;
    // With --decode, each file says which form it is in.
    if (decode) e.form = w.document ? FileForm::kDocument : FileForm::kBytes;
    writer.add_entry(e);
  };
  auto next_written = written.begin();
  auto next_kept = kept.begin();
  // The labels of both, in byte order.
  while (next_written != written.end() || next_kept != kept.end()) {
    const bool in_written = next_written != written.end() &&
                            (next_kept == kept.end() || next_written->first <= next_kept->first);
    const bool in_kept = next_kept != kept.end() &&
                         (next_written == written.end() || next_kept->first <= next_written->first);
    const std::string& label = in_written ? next_written->first : next_kept->first;
    std::vector<Written>* files = in_written ? &next_written->second : nullptr;
    if (files != nullptr) {
      std::sort(files->begin(), files->end(),
                [](const Written& x, const Written& y) { return x.file_id < y.file_id; });
    }
    const std::span<const Written> now =
        files != nullptr ? std::span<const Written>(*files) : std::span<const Written>();
    const std::span<const ManifestEntry> before =
        in_kept ? std::span<const ManifestEntry>(next_kept->second.entries)
                : std::span<const ManifestEntry>();
    const auto written_at = paths.find(label);
    const std::string path = !in_written                 ? next_kept->second.path
                             : written_at != paths.end() ? written_at->second
                                                         : layout::path_of_label(label);
    writer.add_namespace(label, path);
    // Both by file id: a key written now replaces what was said of it.
    std::size_t j = 0;
    for (const Written& w : now) {
      for (; j < before.size() && before[j].file_id <= w.file_id; ++j) {
        if (before[j].file_id < w.file_id) writer.add_entry(before[j]);
      }
      add_written(label, path, w);
    }
    for (; j < before.size(); ++j) writer.add_entry(before[j]);
    if (in_written) ++next_written;
    if (in_kept) ++next_kept;
  }
  return writer.finish();
}

// Why a tree whose manifest cannot be read is not extracted, after the
// reason it cannot.
constexpr std::string_view kManifestKept =
    "; nothing extracted here, so as not to lose the settings it holds";

// Entries larger than this are written as they are read (stream_job), the
// others read whole first: one write each, and no streaming machinery for
// the many small ones.
constexpr std::uint32_t kStreamedFrom = 4U << 20U;

// Entries taken and not yet reported, per thread: enough to keep every
// thread busy, few enough that reports come steadily and memory stays
// bounded.
constexpr std::size_t kJobsPerThread = 4;

class Extraction {
 public:
  Extraction(const Invocation& c, const SourceList& sources, const StackIndex& marks,
             const Folder& dir, std::vector<FileIdentity> inputs)
      : c_(c),
        sources_(sources),
        marks_(marks),
        dir_(dir),
        inputs_(std::move(inputs)),
        filters_(c.cli()) {}

  // Every archive's served copies into one tree (DIR), or each archive's
  // reachable copies into its own folder.
  void run() {
    if (!c_.cli().all_copies) {
      auto kept = kept_manifest(dir_, "");
      if (!kept) return;
      start_tree(dir_, *kept);
      WrittenFiles manifest;
      take_archives(0, sources_.size(), dir_, "", manifest);
      if (!out_of_space_) write_manifest(dir_, "", 0, sources_.size(), manifest, *kept);
      return;
    }
    for (std::size_t a = 0; a < sources_.size() && !out_of_space_; ++a) {
      const std::string name = layout::folder_of_archive(file_name_of_archive(sources_, a));
      // Two archives whose names differ only in case: as two labels.
      auto openedOrErr = archive_folders_.open(dir_, name, name);
      if (!openedOrErr) {
        folder_failed(openedOrErr.error());
        continue;
      }
      const std::string& folder = openedOrErr->path;
      if (openedOrErr->displaced) {
        c_.warning(shown_under(c_.cli().directory, folder),
                   fmt::format("'{}' and '{}' would share one folder on this file system; "
                               "written here instead",
                               name, openedOrErr->displaced->label));
      }
      auto kept = kept_manifest(openedOrErr->folder, folder + "/");
      if (!kept) continue;
      start_tree(openedOrErr->folder, *kept);
      WrittenFiles manifest;
      take_archives(a, a + 1, openedOrErr->folder, folder + "/", manifest);
      if (out_of_space_) break;
      write_manifest(openedOrErr->folder, folder + "/", a, a + 1, manifest, *kept);
    }
  }

  // The end: the filters that selected nothing, the summary line or
  // object, and the status.
  int finish() {
    // A filter may have matched in a tree that was not extracted.
    if (!tree_refused_) {
      filters_.report_unmatched(labels_, [this](std::string_view subject, std::string_view why) {
        c_.error(subject, why);
      });
    }
    const bool ok = failures_ == 0 && filters_.all_matched(labels_);
    const std::string shown_dir = brindlecot_dat::utils::display_path(c_.cli().directory);
    if (c_.cli().json) {
      std::string line;
      brindlecot_tools::JsonObject(line, c_.out_is_terminal())
          .boolean("summary", true)
          .path("directory", c_.cli().directory)
          .number("files", files_)
          .number("bytes", bytes_)
          .number("failures", failures_)
          .number("unreachable_copies", unreachable_)
          .boolean("ok", ok)
          .close();
      line += '\n';
      c_.out().write(line);
    } else if (c_.cli().all_copies) {
      c_.out().line(
          "extracted {} files ({} bytes) into '{}'; failures: {}, copies no lookup "
          "reaches (not written): {}",
          files_, bytes_, shown_dir, failures_, unreachable_);
    } else {
      c_.out().line("extracted {} files ({} bytes) into '{}'; failures: {}", files_, bytes_,
                    shown_dir, failures_);
    }
    return ok ? 0 : kFailureStatus;
  }

 private:
  // The jobs of archives [a, last), in mount and index order: what the
  // pool's threads take, one at a time under its lock.
  class Jobs {
   public:
    Jobs(Extraction& x, std::size_t a, std::size_t last, const Folder& root, std::string prefix)
        : x_(x), a_(a), last_(last), root_(root), prefix_(std::move(prefix)) {}

    std::optional<Job> next() {
      for (;;) {
        if (!walk_) {
          if (a_ >= last_) return std::nullopt;
          walk_.emplace(x_.sources_.archive(a_)->entries());
          at_ = walk_->begin();
          current_ns_.reset();
          folder_.reset();
        }
        if (at_ == walk_->end()) {
          walk_.reset();
          ++a_;
          continue;
        }
        if (auto job = take(*at_)) {
          // The walk stops at a record it cannot read; it is reported.
          if (job->index_failure) {
            walk_.reset();
            ++a_;
          } else {
            ++at_;
          }
          return job;
        }
        ++at_;
      }
    }

   private:
    // The job for one record, or none when it is not taken.
    std::optional<Job> take(
        const brindlecot_dat::archive::ZevEntryWalk::iterator::value_type& itemOrErr) {
      if (!itemOrErr) {
        Job failed{a_, ResourceCopy{}, nullptr};
        failed.index_failure = itemOrErr.error().message();
        return failed;
      }
      const ResourceCopy& copy = *itemOrErr;
      const ZevCli& cli = x_.c_.cli();
      const std::string_view label =
          x_.sources_.archive(a_)->namespaces().label(copy.namespace_index);
      if (!cli.all_copies && !x_.marks_.serves(a_, copy.position)) return std::nullopt;
      if (!x_.filters_.takes(label, copy.entry.file_id)) return std::nullopt;
      if (cli.all_copies && x_.marks_.unreachable(a_, copy.position)) {
        Job notice{a_, copy, nullptr};
        notice.unreachable = true;
        return notice;
      }
      if (current_ns_ != copy.namespace_index) {
        current_ns_ = copy.namespace_index;
        folder_.reset();
        const std::string path = prefix_ + layout::path_of_label(label);
        // Served copies of one namespace may come from several archives,
        // and several namespaces lie in one folder: a folder that failed is
        // reported once, with what lies in it.
        if (!x_.under_failed_folder(path)) {
          const std::string owned(label);
          auto folderOrErr = x_.tree_.open(root_, owned, layout::path_of_label(label));
          if (folderOrErr) {
            folder_ = std::make_shared<const Folder>(std::move(folderOrErr->folder));
            folder_path_ = std::make_shared<const std::string>(std::move(folderOrErr->path));
            if (folderOrErr->displaced) {
              notice_ = FolderFailure{
                  prefix_ + *folder_path_,
                  fmt::format("'{}' and '{}' would share one folder on this file system; written "
                              "here instead, which pack reads back as '{}'",
                              owned, folderOrErr->displaced->label, owned)};
            } else if (folderOrErr->device_name) {
              notice_ = FolderFailure{
                  prefix_ + *folder_path_,
                  fmt::format("'{}' holds a name Windows keeps for a device; written here "
                              "instead, which pack reads back as '{}'",
                              owned, owned)};
            }
          } else {
            x_.failed_folders_.insert(path);
            x_.failed_folders_.insert(prefix_ + folderOrErr.error().at);
            Job failed{a_, copy, nullptr};
            failed.folder_failure = FolderFailure{prefix_ + folderOrErr.error().at,
                                                  std::move(folderOrErr.error().reason)};
            return failed;
          }
        }
      }
      // Its folder's error named it already.
      if (!folder_) return std::nullopt;
      Job job{a_, copy, folder_};
      job.folder_path = folder_path_;
      job.folder_notice = std::exchange(notice_, std::nullopt);
      return job;
    }

    Extraction& x_;
    std::size_t a_;
    std::size_t last_;
    const Folder& root_;
    std::string prefix_;
    std::optional<brindlecot_dat::archive::ZevEntryWalk> walk_;
    brindlecot_dat::archive::ZevEntryWalk::iterator at_;
    std::optional<std::size_t> current_ns_;
    std::shared_ptr<const Folder> folder_;
    std::shared_ptr<const std::string> folder_path_;
    std::optional<FolderFailure> notice_;
  };

  // The copies of archives [a, last) that go into the tree at `root`, whose
  // path under DIR is `prefix`: read and written on the pool's threads,
  // reported in the order they were taken.
  void take_archives(std::size_t a, std::size_t last, const Folder& root, const std::string& prefix,
                     WrittenFiles& manifest) {
    std::uint64_t entries = 0;
    for (std::size_t k = a; k < last; ++k) {
      const auto& spans = sources_.archive(k)->namespaces();
      for (std::size_t n = 0; n < spans.size(); ++n) {
        labels_.insert(std::string(spans.label(n)));
        manifest.try_emplace(std::string(spans.label(n)));
      }
      entries += sources_.archive(k)->header().entry_count;
    }
    CommandProgress progress(c_, "extracting", entries, std::nullopt);
    Jobs jobs(*this, a, last, root, prefix);
    const brindlecot_tools::OutputRules rules{c_.cli().force, inputs_, false};
    // No more threads than entries: with --all-copies a pool is started
    // for each archive, and most hold only a few.
    const std::size_t threads = static_cast<std::size_t>(std::min<std::uint64_t>(
        brindlecot_tools::thread_count(c_.cli().threads), std::max<std::uint64_t>(entries, 1)));
    brindlecot_tools::run_in_order<Job, Job>(
        threads, kJobsPerThread * threads,
        // Each thread reads into memory of its own, used again for every
        // entry it takes; the reader's reads are positional, so no lock is
        // taken.
        [] { return brindlecot_dat::archive::EntryReadMemory(); }, [&] { return jobs.next(); },
        [&](Job& job, brindlecot_dat::archive::EntryReadMemory& memory) {
          Job done = std::move(job);
          if (done.writes()) write_job(done, memory, rules);
          return done;
        },
        [&](const Job&, const Job& done) {
          report(done, prefix, manifest);
          progress->add(1, done.size);
          // As tar does: one "No space left on device", not one per entry
          // left.
          if (done.out_of_space) out_of_space_ = true;
          return !out_of_space_;
        },
        [&] { progress->show(); });
  }

  // A tree begins: no label has a folder yet but those its manifest names.
  void start_tree(const Folder& root, const KeptEntries& kept) {
    tree_ = TreeFolders();
    written_paths_.clear();
    for (const auto& [label, ns] : kept) tree_.take_existing(root, label, ns.path);
  }

  // Reads the job's entry and writes its file, on a pool thread.
  void write_job(Job& job, brindlecot_dat::archive::EntryReadMemory& memory,
                 const brindlecot_tools::OutputRules& rules) const {
    const auto& reader = *sources_.archive(job.archive);
    const bool as_document =
        c_.cli().decode && has_document_form(reader.namespaces().label(job.copy.namespace_index),
                                             job.copy.entry.file_id);
    // A large entry is written as it is read, never held whole; a document
    // is made from the whole table.
    if (!as_document && job.copy.entry.size > kStreamedFrom) {
      stream_job(job, memory, rules);
      return;
    }
    auto bytesOrErr = reader.read_entry_data(job.copy.entry, memory);
    if (!bytesOrErr) {
      job.read_failure = bytesOrErr.error().message();
      return;
    }
    std::string_view bytes(reinterpret_cast<const char*>(bytesOrErr->data()), bytesOrErr->size());
    std::string document;
    if (as_document) {
      // A table that does not decode is still written, as its bytes.
      auto documentOrErr = document_of_table(*bytesOrErr);
      if (documentOrErr) {
        document = std::move(*documentOrErr);
        bytes = document;
        job.document = true;
      } else {
        job.decode_failure = std::move(documentOrErr.error());
      }
    }
    job.size = bytes.size();
    auto writtenOrErr = brindlecot_dat::utils::write_file_whole(
        job.folder->directory(), path_of_bytes(written_name(job.copy.entry.file_id, job.document)),
        bytes, rules);
    if (!writtenOrErr) {
      job.write_failure = brindlecot_tools::output_reason(writtenOrErr.error());
      const auto* io = writtenOrErr.error().io_error();
      job.out_of_space = io != nullptr && io->is_out_of_space();
    }
  }

  // The entry's bytes written into its file piece by piece as they are
  // read, with what the whole read and write would have said: a read that
  // fails is its failure (the file is not made, or its temporary file goes),
  // and a target refused is a write failure only when the read succeeds.
  void stream_job(Job& job, brindlecot_dat::archive::EntryReadMemory& memory,
                  const brindlecot_tools::OutputRules& rules) const {
    using brindlecot_dat::utils::SafeOutput;
    const auto& reader = *sources_.archive(job.archive);
    const auto name = path_of_bytes(written_name(job.copy.entry.file_id, false));
    auto outputOrErr = SafeOutput::create(job.folder->directory(), name, rules);
    std::optional<brindlecot_dat::OutputError> write_error;
    if (!outputOrErr) write_error = std::move(outputOrErr.error());
    brindlecot_dat::archive::EntrySinkOf sink(
        [&](std::span<const std::uint8_t> piece) -> brindlecot_dat::Result<void> {
          // Refused: read on to the end all the same, for its failure.
          if (write_error) return {};
          auto written = outputOrErr->write(
              std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
          if (written) return {};
          write_error = std::move(written.error());
          // Stops the read; what stopped it is write_error.
          return tl::make_unexpected(
              brindlecot_dat::DatError(brindlecot_dat::IoError::from_errno(EIO)));
        });
    auto readOrErr = reader.stream_entry_data(job.copy.entry, memory, sink);
    if (!readOrErr && !(write_error && outputOrErr)) {
      job.read_failure = readOrErr.error().message();
      return;
    }
    if (!write_error) {
      if (auto committed = outputOrErr->commit(); !committed)
        write_error = std::move(committed.error());
    }
    if (write_error) {
      job.write_failure = brindlecot_tools::output_reason(*write_error);
      const auto* io = write_error->io_error();
      job.out_of_space = io != nullptr && io->is_out_of_space();
      return;
    }
    job.size = job.copy.entry.size;
  }

  void folder_failed(const FolderFailure& failure) {
    c_.error(shown_under(c_.cli().directory, failure.at), failure.reason);
    ++failures_;
  }

  void report(const Job& job, const std::string& prefix, WrittenFiles& manifest) {
    if (job.folder_failure) {
      folder_failed(*job.folder_failure);
      return;
    }
    if (job.folder_notice) {
      c_.warning(shown_under(c_.cli().directory, job.folder_notice->at), job.folder_notice->reason);
    }
    if (job.index_failure) {
      c_.error(sources_.label(job.archive), *job.index_failure);
      ++failures_;
      return;
    }
    const auto& reader = *sources_.archive(job.archive);
    const std::string_view label = reader.namespaces().label(job.copy.namespace_index);
    const ZevEntry& e = job.copy.entry;
    if (job.unreachable) {
      c_.warning(sources_.label(job.archive),
                 fmt::format("{} at index position {}: no lookup reaches this copy; not written",
                             format_key(label, e.file_id), job.copy.position));
      ++unreachable_;
      return;
    }
    // The texts only a message or a JSON line needs.
    const auto key = [&] { return format_key(label, e.file_id); };
    const auto file = [&] {
      return prefix + (job.folder_path ? *job.folder_path : layout::path_of_label(label)) + "/" +
             written_name(e.file_id, job.document);
    };
    if (job.read_failure) {
      c_.error(sources_.label(job.archive), fmt::format("{}: {}", key(), *job.read_failure));
      ++failures_;
      return;
    }
    if (job.write_failure) {
      c_.error(shown_under(c_.cli().directory, file()), *job.write_failure);
      ++failures_;
      return;
    }
    if (job.decode_failure) {
      c_.warning(sources_.label(job.archive),
                 fmt::format("{}: {}; written as its bytes", key(), *job.decode_failure));
    }
    ++files_;
    bytes_ += job.size;
    manifest[std::string(label)].push_back(
        Written{e.file_id, e.type_id, e.flags, job.archive, job.document});
    if (job.folder_path) written_paths_.try_emplace(std::string(label), *job.folder_path);
    if (!c_.cli().json) return;
    std::string line;
    brindlecot_tools::JsonObject(line, c_.out_is_terminal())
        .string("key", key())
        .path("archive", archive_path(sources_, job.archive))
        .string("file", file())
        .number("size", job.size)
        .close();
    line += '\n';
    c_.out().write(line);
  }

  // With -f, the manifest already in `root` (DIR, or an archive's folder, at
  // `prefix` under DIR) is replaced, and what it says of the keys not written
  // again is kept. One that cannot be read stops that tree before anything
  // is written in it: its settings would be lost without a word. Without -f
  // it is never replaced (kExistsReason), so it is not read. It is opened in
  // the open folder, as the files written beside it are, a link not
  // followed.
  std::optional<KeptEntries> kept_manifest(const Folder& root, const std::string& prefix) {
    if (!c_.cli().force) return KeptEntries{};
    const std::filesystem::path name = path_of_bytes(std::string(layout::kManifestName));
    std::string reason;
    if (auto fileOrErr = brindlecot_tools::InputFile::open_in(root, name)) {
      auto manifestOrErr = read_manifest_from(*fileOrErr);
      if (manifestOrErr) return kept_of(std::move(*manifestOrErr));
      reason = std::move(manifestOrErr.error());
    } else {
      // None there: nothing to keep.
      const auto foundOrErr = root.examine(name);
      if (!foundOrErr &&
          foundOrErr.error() == brindlecot_dat::IoError::from_errno(ENOENT).raw_os_error()) {
        return KeptEntries{};
      }
      reason = brindlecot_tools::os_reason(fileOrErr.error());
    }
    c_.error(shown_under(c_.cli().directory, prefix + std::string(layout::kManifestName)),
             fmt::format("{}{}", reason, kManifestKept));
    ++failures_;
    tree_refused_ = true;
    return std::nullopt;
  }

  // Last, so that a manifest names only files that are there.
  void write_manifest(const Folder& root, const std::string& prefix, std::size_t first,
                      std::size_t last, WrittenFiles& manifest, const KeptEntries& kept) {
    std::optional<std::size_t> archive;
    if (c_.cli().all_copies) archive = first;
    const brindlecot_tools::OutputRules rules{c_.cli().force, inputs_, false};
    auto writtenOrErr = brindlecot_tools::write_file_whole(
        root, std::string(layout::kManifestName),
        manifest_of(sources_, first, last, manifest, written_paths_, kept, archive,
                    c_.cli().decode),
        rules);
    if (!writtenOrErr) {
      c_.error(shown_under(c_.cli().directory, prefix + std::string(layout::kManifestName)),
               writtenOrErr.error());
      ++failures_;
    }
  }

  const Invocation& c_;
  const SourceList& sources_;
  const StackIndex& marks_;
  const Folder& dir_;
  std::vector<FileIdentity> inputs_;
  Filters filters_;
  // Every label of every archive mounted, for the -n filters' report.
  std::set<std::string> labels_;
  // Folders that could not be made or opened, by their path under DIR.
  std::set<std::string> failed_folders_;
  // The labels' folders of the tree being written (taken by the jobs'
  // producer), and where its entries went, by label (by the reports).
  TreeFolders tree_;
  std::map<std::string, std::string> written_paths_;
  // The archives' own folders under DIR, with --all-copies.
  TreeFolders archive_folders_;
  // Whether the folder at `path` ('/'-separated), or one it lies in, failed.
  bool under_failed_folder(const std::string& path) const {
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
      if (failed_folders_.count(path.substr(0, end)) > 0) return true;
      if (end == std::string::npos) return false;
    }
  }
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  // Errors reported: each is one entry, folder or manifest not written.
  std::uint64_t failures_ = 0;
  std::uint64_t unreachable_ = 0;
  // A tree not extracted, its manifest unreadable (kept_manifest).
  bool tree_refused_ = false;
  // The run stopped at a full file system: nothing more is written, not
  // even a manifest.
  bool out_of_space_ = false;
};

}  // namespace

int run_extract(const Invocation& c) {
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const SourceList& sources = repo->sources();
  if (sources.empty()) {
    // A mistyped PATH must not pass for an empty extraction.
    c.error(c.shown_path(), "no archive to extract: no file named *.zev here opens as one");
    return kFailureStatus;
  }
  auto marksOrErr = StackIndex::of(sources);
  if (!marksOrErr) {
    c.error(sources.label(marksOrErr.error().archive), marksOrErr.error().message);
    return kFailureStatus;
  }
  // DIR itself is the user's: made with its parents, as unzip -d does, and
  // reached however its path says. Only what lies inside it is guarded.
  const std::filesystem::path& dir = c.cli().directory;
  const std::string shown_dir = brindlecot_dat::utils::display_path(dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto rootOrErr = Folder::open(dir);
  if (!rootOrErr) {
    // Why DIR could not be made, rather than that it is not there.
    c.error(shown_dir, ec ? reason_of(ec) : rootOrErr.error());
    return kFailureStatus;
  }
  // Never over an archive being read, whatever -f says.
  Extraction extraction(c, sources, *marksOrErr, *rootOrErr, identities_of(sources));
  extraction.run();
  return extraction.finish();
}

}  // namespace zev_inspector
