// SPDX-License-Identifier: MIT
// `pack DIR -o OUT`: one archive from a folder laid out as `extract` writes
// it. Everything is checked before OUT's temporary file exists: the whole
// folder is walked, every key file opened once, the manifest read, and
// OUT's place checked. Then the entries are compressed on every core, each
// worker with its own compressor, and written in key order by one writer,
// so that the same folder always gives the same bytes.
//
// Symbolic links inside DIR are refused, not followed: a link can lead out
// of the folder or back into it, and what was packed should be what the
// folder holds.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
#include "brindlecot_dat/file.hpp"
#include "brindlecot_dat/writer.hpp"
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

namespace fs = std::filesystem;
using brindlecot_dat::archive::Compression;
using brindlecot_dat::archive::EntrySettings;
using brindlecot_dat::archive::PreparedEntry;
using brindlecot_dat::archive::ZevCompressor;
using brindlecot_dat::archive::ZevLimits;
using brindlecot_dat::archive::ZevWriter;
using brindlecot_dat::utils::display_path;
using brindlecot_tools::FileIdentity;
using brindlecot_tools::Folder;
using brindlecot_tools::Found;
using brindlecot_tools::InputFile;

// What stops the command: the file it names and why.
struct Failure {
  // Text ready for display, not a path to open. It is left empty when the trouble lies with the
  // archive being written, and run_pack then puts OUT's name in.
  std::string subject;
  std::string reason;
};

// Either a result or the reason to stop. Nothing is printed where a failure arises: each caller
// hands it up, and run_pack reports it once.
template <class T>
using Checked = tl::expected<T, Failure>;

// The unexpected value converts to Checked of any type, so one helper serves functions with
// different results.
tl::unexpected<Failure> fail(const fs::path& path, std::string reason) {
  return tl::make_unexpected(Failure{display_path(path), std::move(reason)});
}

std::string errno_text(int err) { return brindlecot_tools::os_reason(err); }

// A folder of DIR as the walk met it. It is opened again from DIR down
// through its parents, never through a link, and read only while it is the
// folder the walk met: what is swapped in meanwhile is never read.
struct WalkedFolder {
  std::size_t parent = 0;  // in Plan::folders; DIR is the first, its own parent
  fs::path name;           // as the system names it in its parent
  FileIdentity identity;
  fs::path path;  // for messages
  // Relative to DIR, '/'-separated, as the manifest names it ("" for DIR).
  std::string relative;
};

// One key file, in as few bytes as its folder allows (a folder may hold a
// million): its label and its folder's texts are kept once, with them.
struct KeyFile {
  const std::string* label_text = nullptr;  // in Plan::labels
  const WalkedFolder* in = nullptr;         // in Plan::folders
  std::uint32_t folder = 0;                 // its position there
  std::uint32_t file_id = 0;
  // As the system names it in its folder (a path's 8 bytes more would be
  // kept for nothing).
  fs::path::string_type name;
  FileIdentity identity;
  EntrySettings settings;
  // The form the manifest gives the file, when it lists it.
  std::optional<bool> document;
  // A document's table, encoded and checked before OUT is started.
  std::unique_ptr<brindlecot_dat::utils::ByteBuffer> encoded;

  const std::string& label() const noexcept { return *label_text; }
  // For messages.
  fs::path path() const { return in->path / name; }
  // Relative to DIR, '/'-separated, as the manifest names it.
  std::string relative() const {
    std::string text = in->relative;
    if (!text.empty()) text += '/';
    text += brindlecot_dat::utils::native_bytes(name);
    return text;
  }
};

// What the folder holds, checked.
struct Plan {
  // DIR, open, and the folders in it, DIR first.
  Folder root;
  // A deque: the files point into it as it grows.
  std::deque<WalkedFolder> folders;
  // In key order: label bytes, then file id.
  // A deque, which grows without a spare third of its size.
  std::deque<KeyFile> files;
  // Every namespace, empty ones too.
  std::set<std::string> labels;
  // Everything pack reads, so that OUT is none of it.
  std::vector<brindlecot_tools::FileIdentity> inputs;
  std::optional<fs::path> manifest;
  std::optional<FileIdentity> manifest_identity;
};

// Wording for the error message only; layout::file_id_of decides what is accepted, and it takes
// lower-case digits too.
constexpr std::string_view kKeyForm =
    "0x and 8 hexadecimal digits, then any extension, such as 0x0E000007.bin";

constexpr std::string_view kLinkRefused =
    "a symbolic link: pack reads only regular files and folders";
// What the walk met is no longer there as it was.
constexpr std::string_view kChanged = "changed while pack read it";

// Why `name` in `in` did not open (`err`): a link put in its place is
// refused as the walk refuses one.
Failure open_failure(const Folder& in, const fs::path& name, const fs::path& full, int err) {
  const auto foundOrErr = in.examine(name);
  if (foundOrErr && foundOrErr->kind == Found::Kind::kLink) {
    return {display_path(full), std::string(kLinkRefused)};
  }
  return {display_path(full), errno_text(err)};
}

// The folder `name` in `in`, never through a link, taken only while it is
// the folder `identity` names.
Checked<Folder> open_walked(const Folder& in, const fs::path& name, const fs::path& full,
                            const FileIdentity& identity) {
  auto folderOrErr = in.open_folder(name);
  if (!folderOrErr) return tl::make_unexpected(open_failure(in, name, full, folderOrErr.error()));
  const auto idOrErr = folderOrErr->identity();
  if (!idOrErr) return fail(full, errno_text(idOrErr.error()));
  if (*idOrErr != identity) return fail(full, std::string(kChanged));
  return std::move(*folderOrErr);
}

// The file `name` in `in`, never through a link, taken only while it is the
// file `identity` names (when given).
Checked<InputFile> open_walked_file(const Folder& in, const fs::path& name, const fs::path& full,
                                    const std::optional<FileIdentity>& identity) {
  auto fileOrErr = InputFile::open_in(in, name);
  if (!fileOrErr) return tl::make_unexpected(open_failure(in, name, full, fileOrErr.error()));
  if (identity) {
    const auto idOrErr = fileOrErr->identity();
    if (!idOrErr) return fail(full, errno_text(idOrErr.error()));
    if (*idOrErr != *identity) return fail(full, std::string(kChanged));
  }
  return std::move(*fileOrErr);
}

class Walk {
 public:
  explicit Walk(Plan& plan) : plan_(plan) {}

  // The open folder `open`, `index` in the plan's folders, at `path`,
  // `relative` to DIR ("" for DIR itself).
  Checked<void> folder(const Folder& open, std::size_t index, const fs::path& path,
                       const std::string& relative) {
    auto entriesOrErr = open.names();
    if (!entriesOrErr) return fail(path, errno_text(entriesOrErr.error()));
    auto& entries = *entriesOrErr;
    // Sorted by their bytes, so that the first failure reported is the same
    // every time (path's own comparison, component by component, cost 5 %
    // of a whole pack of 20,000 small files).
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    bool holds_files = false;
    bool holds_folders = false;
    for (const auto& [name, native] : entries) {
      const fs::path full = path / native;
      std::string child = relative;
      if (!child.empty()) child += '/';
      child += name;
      const auto foundOrErr = open.examine(native);
      if (!foundOrErr) return fail(full, errno_text(foundOrErr.error()));
      const Found& st = *foundOrErr;
      if (st.kind == Found::Kind::kLink) return fail(full, std::string(kLinkRefused));
      if (st.kind == Found::Kind::kFolder) {
        holds_folders = true;
        auto childOrErr = open_walked(open, native, full, st.identity);
        if (!childOrErr) return tl::make_unexpected(std::move(childOrErr.error()));
        plan_.folders.push_back({index, native, st.identity, full, child});
        if (auto done = folder(*childOrErr, plan_.folders.size() - 1, full, child); !done) {
          return done;
        }
        continue;
      }
      if (st.kind != Found::Kind::kFile) {
        return fail(full, "not a regular file: pack reads only regular files and folders");
      }
      if (relative.empty() && name == layout::kManifestName) {
        plan_.manifest = full;
        plan_.manifest_identity = st.identity;
        if (auto readable = check_readable(open, native, full, st); !readable) return readable;
        continue;
      }
      holds_files = true;
      if (auto added = key_file(open, index, native, full, relative, name, st); !added) {
        return added;
      }
    }
    // A folder with nothing in it is a namespace without entries.
    if (!relative.empty() && !holds_files && !holds_folders) {
      const auto label = layout::label_of_path(relative);
      if (!label) return fail(path, "the folder's path maps to no namespace label");
      plan_.labels.insert(*label);
    }
    return {};
  }

 private:
  Checked<void> check_readable(const Folder& open, const fs::path& native, const fs::path& full,
                               const Found& st) {
    if (auto fileOrErr = open_walked_file(open, native, full, st.identity); !fileOrErr) {
      return tl::make_unexpected(std::move(fileOrErr.error()));
    }
    plan_.inputs.push_back(st.identity);
    return {};
  }

  Checked<void> key_file(const Folder& open, std::size_t index, const fs::path& native,
                         const fs::path& full, const std::string& folder, const std::string& name,
                         const Found& st) {
    if (folder.empty()) return fail(full, "a file outside every namespace folder");
    const auto label = layout::label_of_path(folder);
    if (!label) return fail(full.parent_path(), "the folder's path maps to no namespace label");
    const auto file_id = layout::file_id_of(name);
    if (!file_id) return fail(full, fmt::format("the file name is no key: expected {}", kKeyForm));
    const ZevLimits limits;
    if (st.size > limits.max_entry_size) {
      return fail(full, fmt::format("{} bytes, more than an archive entry can hold ({})", st.size,
                                    limits.max_entry_size));
    }
    if (auto readable = check_readable(open, native, full, st); !readable) return readable;
    plan_.labels.insert(*label);
    KeyFile file;
    file.label_text = &*plan_.labels.find(*label);
    file.in = &plan_.folders[index];
    file.folder = static_cast<std::uint32_t>(index);
    file.file_id = *file_id;
    file.name = native.native();
    file.identity = st.identity;
    plan_.files.push_back(std::move(file));
    return {};
  }

  // Borrowed: the plan must outlive the walk.
  Plan& plan_;
};

// The manifest's settings for the files it names, and its namespaces.
Checked<void> take_manifest(const fs::path& path, Plan& plan) {
  auto fileOrErr = open_walked_file(plan.root, fs::path(std::string(layout::kManifestName)), path,
                                    plan.manifest_identity);
  if (!fileOrErr) return tl::make_unexpected(std::move(fileOrErr.error()));
  std::map<std::string, KeyFile*> by_file;
  for (KeyFile& f : plan.files) by_file.emplace(f.relative(), &f);
  // Each entry names a key file of the folder, as the key it is.
  const auto names_key_file = [&by_file](std::string_view label,
                                         const ManifestEntry& e) -> std::optional<std::string> {
    const auto found = by_file.find(e.file);
    if (found == by_file.end()) {
      return fmt::format("names '{}', which is not a key file of the folder", e.file);
    }
    const KeyFile& f = *found->second;
    if (f.label() != label || f.file_id != e.file_id) {
      return fmt::format("names '{}' as {}, but the file is {}", e.file,
                         format_key(label, e.file_id), format_key(f.label(), f.file_id));
    }
    return std::nullopt;
  };
  auto manifestOrErr = read_manifest_from(*fileOrErr, names_key_file);
  if (!manifestOrErr) return fail(path, std::move(manifestOrErr.error()));
  for (const ManifestNamespace& ns : manifestOrErr->namespaces) {
    plan.labels.insert(ns.label);
    // An entry named twice takes the settings it is given last.
    for (const ManifestEntry& e : ns.entries) {
      KeyFile& f = *by_file.at(e.file);
      f.settings.type_id = e.type_id;
      f.settings.fallback = e.fallback;
      f.settings.compression = Compression::kWhenSmaller;
      if (e.compressed) {
        f.settings.compression = *e.compressed ? Compression::kAlways : Compression::kNever;
      }
      f.document = e.form ? std::optional(*e.form == FileForm::kDocument) : std::nullopt;
    }
  }
  return {};
}

// The whole folder, checked, in key order.
Checked<Plan> plan_folder(const fs::path& dir, int level) {
  Plan plan;
  if (!brindlecot_content::repository::names_directory(dir)) {
    return fail(dir, "not a folder");
  }
  // DIR itself is taken as any path the user gives is, links followed.
  auto rootOrErr = Folder::open(dir);
  if (!rootOrErr) return fail(dir, std::move(rootOrErr.error()));
  plan.root = std::move(*rootOrErr);
  auto rootIdOrErr = plan.root.identity();
  if (!rootIdOrErr) return fail(dir, errno_text(rootIdOrErr.error()));
  plan.folders.push_back({0, {}, *rootIdOrErr, dir, ""});
  Walk walk(plan);
  if (auto walked = walk.folder(plan.root, 0, dir, ""); !walked) {
    return tl::make_unexpected(walked.error());
  }
  std::sort(plan.files.begin(), plan.files.end(), [](const KeyFile& a, const KeyFile& b) {
    if (a.label_text != b.label_text) return a.label() < b.label();
    if (a.file_id != b.file_id) return a.file_id < b.file_id;
    return a.relative() < b.relative();
  });
  for (std::size_t i = 1; i < plan.files.size(); ++i) {
    const KeyFile& a = plan.files[i - 1];
    const KeyFile& b = plan.files[i];
    if (a.label_text == b.label_text && a.file_id == b.file_id) {
      return fail(b.path(), fmt::format("the same key as '{}': {}", display_path(a.path()),
                                        format_key(a.label(), a.file_id)));
    }
  }
  if (plan.manifest) {
    if (auto read = take_manifest(*plan.manifest, plan); !read) {
      return tl::make_unexpected(read.error());
    }
  }
  for (KeyFile& f : plan.files) f.settings.level = level;
  return plan;
}

// The empty namespaces that make OUT mount before ARCHIVE.
struct Before {
  // Kept with the count and the added labels for the closing report only; the added labels are
  // already in the plan.
  fs::path archive;
  std::size_t archive_namespaces = 0;
  std::vector<std::string> added;
};

// Deterministic labels that the folder's own do not clash with.
constexpr std::string_view kPaddingLabel = "pack-padding/{}";

// The folder a path names a file in, links followed; none when it cannot
// be examined.
std::optional<brindlecot_tools::FileIdentity> folder_identity(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return brindlecot_tools::identity_of(parent.empty() ? fs::path(".") : parent);
}

// OUT mounts before ARCHIVE only where a directory scan mounts both: OUT
// named as the scan takes names, in ARCHIVE's folder.
Checked<void> check_mounted_beside(const fs::path& archive, const fs::path& out,
                                   bool out_is_stdout) {
  const std::string shown_archive = display_path(archive);
  if (out_is_stdout) {
    return fail(out, fmt::format("standard output, which no directory scan mounts, so it would not "
                                 "mount before '{}'",
                                 shown_archive));
  }
  if (!brindlecot_content::repository::scan_mounts_name(out)) {
    return fail(out, fmt::format("a directory scan skips this name (it mounts only files with the "
                                 "extension \"zev\", matched exactly), so it would not mount "
                                 "before '{}'",
                                 shown_archive));
  }
  // A folder that cannot be examined is left to the output's own checks.
  const auto out_folder = folder_identity(out);
  const auto archive_folder = folder_identity(archive);
  if (out_folder && archive_folder && *out_folder != *archive_folder) {
    return fail(out, fmt::format("not in the folder of '{}', so no directory scan mounts the two "
                                 "together",
                                 shown_archive));
  }
  return {};
}

Checked<Before> plan_before(const fs::path& archive, const fs::path& out, bool out_is_stdout,
                            Plan& plan) {
  auto readerOrErr = brindlecot_dat::archive::ZevReader::open(archive);
  if (!readerOrErr) return fail(archive, readerOrErr.error().message());
  if (auto beside = check_mounted_beside(archive, out, out_is_stdout); !beside) {
    return tl::make_unexpected(std::move(beside.error()));
  }
  if (auto identity = brindlecot_tools::identity_of(archive)) plan.inputs.push_back(*identity);
  Before before{archive, (*readerOrErr)->namespaces().size(), {}};
  // Archives of one folder differ in their file names alone.
  const fs::path out_name = out.filename();
  const fs::path archive_name = archive.filename();
  using brindlecot_content::repository::mounts_before;
  std::size_t count = plan.labels.size();
  const auto before_archive = [&] {
    return mounts_before({count, out_name}, {before.archive_namespaces, archive_name});
  };
  if (!before_archive() && count < before.archive_namespaces) count = before.archive_namespaces;
  if (!before_archive()) ++count;
  const std::uint32_t max = ZevLimits{}.max_namespaces;
  if (count > max) {
    return fail(archive, fmt::format("{} namespaces: no archive can mount before it",
                                     before.archive_namespaces));
  }
  for (std::size_t n = 1; plan.labels.size() < count; ++n) {
    std::string label = fmt::format(fmt::runtime(kPaddingLabel), n);
    if (plan.labels.insert(label).second) before.added.push_back(std::move(label));
  }
  return before;
}

// Opens the walk's folders again, from DIR down, keeping the last one:
// files are taken in key order, so that one folder's files come together.
class FolderOpener {
 public:
  explicit FolderOpener(const Plan& plan) noexcept : plan_(&plan) {}

  Checked<const Folder*> folder(std::size_t index) {
    if (index == 0) return &plan_->root;
    if (cached_ == index) return &folder_;
    std::vector<std::size_t> chain;
    for (std::size_t i = index; i != 0; i = plan_->folders[i].parent) chain.push_back(i);
    Folder opened;
    const Folder* in = &plan_->root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const WalkedFolder& w = plan_->folders[*it];
      auto nextOrErr = open_walked(*in, w.name, w.path, w.identity);
      if (!nextOrErr) return tl::make_unexpected(std::move(nextOrErr.error()));
      opened = std::move(*nextOrErr);
      in = &opened;
    }
    folder_ = std::move(opened);
    cached_ = index;
    return &folder_;
  }

 private:
  const Plan* plan_;
  std::optional<std::size_t> cached_;
  Folder folder_;
};

// The key file, open, from the folder the walk met it in, and its size.
struct OpenKeyFile {
  InputFile file;
  std::uint64_t size = 0;
};

Checked<OpenKeyFile> open_key_file(FolderOpener& opener, const KeyFile& f) {
  const fs::path& path = f.path();
  const auto inOrErr = opener.folder(f.folder);
  if (!inOrErr) return tl::make_unexpected(inOrErr.error());
  auto fileOrErr = open_walked_file(**inOrErr, fs::path(f.name), path, f.identity);
  if (!fileOrErr) return tl::make_unexpected(std::move(fileOrErr.error()));
  const auto sizeOrErr = fileOrErr->regular_size();
  if (!sizeOrErr) return fail(path, errno_text(sizeOrErr.error()));
  const std::uint64_t size = *sizeOrErr;
  if (size > ZevLimits{}.max_entry_size) {
    return fail(path, fmt::format("{} bytes, more than an archive entry can hold ({})", size,
                                  ZevLimits{}.max_entry_size));
  }
  return OpenKeyFile{std::move(*fileOrErr), size};
}

// Up to `into.size()` bytes of the file, at least one; a file that ends
// before the size it had when opened changed meanwhile.
Checked<std::size_t> read_some(const OpenKeyFile& open, const fs::path& path,
                               std::span<std::uint8_t> into) {
  const auto nOrErr = open.file.read(std::span(reinterpret_cast<char*>(into.data()), into.size()));
  if (!nOrErr) return fail(path, errno_text(nOrErr.error()));
  if (*nOrErr == 0) return fail(path, std::string(kChanged));
  return *nOrErr;
}

// The rest of the key file's bytes, read whole.
Checked<brindlecot_dat::utils::ByteBuffer> read_whole(const OpenKeyFile& open,
                                                      const fs::path& path) {
  auto bufferOrErr = brindlecot_dat::utils::try_buffer(open.size);
  if (!bufferOrErr) return fail(path, bufferOrErr.error().message());
  for (std::size_t got = 0; got < open.size;) {
    const auto nOrErr =
        read_some(open, path, std::span(bufferOrErr->data() + got, open.size - got));
    if (!nOrErr) return tl::make_unexpected(nOrErr.error());
    got += *nOrErr;
  }
  return std::move(*bufferOrErr);
}

// The key file's bytes, read whole, from the folder the walk met it in.
Checked<brindlecot_dat::utils::ByteBuffer> read_file(FolderOpener& opener, const KeyFile& f) {
  auto openOrErr = open_key_file(opener, f);
  if (!openOrErr) return tl::make_unexpected(std::move(openOrErr.error()));
  return read_whole(*openOrErr, f.path());
}

// The reason of a writer's error, as the other messages give reasons: the
// system's text for a failed write, the tools' words for a refused OUT.
std::string reason_of(const brindlecot_dat::DatError& error) {
  using brindlecot_dat::DatError;
  if (const auto* io = error.get_if<DatError::Io>()) return io->error.message();
  if (const auto* path = error.get_if<DatError::PathError>()) return path->source.message();
  if (const auto* refused = error.get_if<DatError::OutputRefused>()) {
    return std::string(brindlecot_tools::output_reason(refused->reason));
  }
  return error.message();
}

// Whether a file holds its key's document: as the manifest says, else by
// its name, for the one key that has a document.
bool holds_document(const KeyFile& f) {
  if (f.document) return *f.document;
  const std::string name = brindlecot_dat::utils::native_bytes(f.name);
  return has_document_form(f.label(), f.file_id) && name.size() > kDocumentExtension.size() &&
         name.compare(name.size() - kDocumentExtension.size(), kDocumentExtension.size(),
                      kDocumentExtension) == 0;
}

// Every document of the folder as its table's bytes, each checked as
// `encode` checks one, so that a document that cannot be encoded stops
// pack before OUT exists.
template <class Warn>
Checked<void> encode_documents(Plan& plan, Warn warn) {
  FolderOpener opener(plan);
  for (KeyFile& f : plan.files) {
    if (!holds_document(f)) continue;
    if (!has_document_form(f.label(), f.file_id)) {
      return fail(
          f.path(),
          fmt::format("{} has no document form; only {} has one", format_key(f.label(), f.file_id),
                      format_key(brindlecot_content::repository::kChatPoseNamespace,
                                 brindlecot_content::repository::kChatPoseFileId)));
    }
    auto bytesOrErr = read_file(opener, f);
    if (!bytesOrErr) return tl::make_unexpected(std::move(bytesOrErr.error()));
    const std::string shown = display_path(f.path());
    auto tableOrErr = table_of_document(std::move(*bytesOrErr),
                                        [&](const std::string& why) { warn(shown, why); });
    if (!tableOrErr) return fail(f.path(), std::move(tableOrErr.error()));
    f.encoded = std::make_unique<brindlecot_dat::utils::ByteBuffer>(std::move(*tableOrErr));
  }
  return {};
}

// Above this size a file is not read whole on the pool, but streamed by the
// one thread that writes, in pieces: an entry prepared whole holds its
// content and a frame as large, twice its size, and up to `window` of them
// are in flight. Under 96 MiB / window each, they hold at most 192 MiB
// together; at 4 MiB or less streaming would take most of the work off
// the pool, and at 64 MiB and up one entry alone is a quarter of the
// 256 MiB that a pack should stay under.
constexpr std::uint64_t kInFlightBudget = std::uint64_t{96} << 20;
constexpr std::uint64_t kLeastStreamed = std::uint64_t{4} << 20;
constexpr std::uint64_t kMostPreparedWhole = std::uint64_t{64} << 20;

std::uint64_t streamed_above(std::size_t window) {
  // For the tests, which compare an archive of streamed entries with one
  // of entries prepared whole: not documented, no promise.
  if (const auto forced =
          brindlecot_tools::environment_variable("BRINDLECOT_ZEV_PACK_STREAM_ABOVE")) {
    std::uint64_t n = 0;
    if (const auto [end, ec] = std::from_chars(forced->data(), forced->data() + forced->size(), n);
        ec == std::errc() && end == forced->data() + forced->size()) {
      return n;
    }
  }
  return std::clamp<std::uint64_t>(kInFlightBudget / std::max<std::size_t>(window, 1),
                                   kLeastStreamed, kMostPreparedWhole);
}

// What each of pack's threads keeps from one entry to the next.
struct PackWorker {
  ZevCompressor compressor;
  FolderOpener opener;
};

// One entry read and made ready to store; none for a file above
// `streamed_above`, which the writing thread streams.
Checked<std::optional<PreparedEntry>> prepare_entry(PackWorker& worker, const KeyFile& f,
                                                    std::uint64_t streamed_above) {
  ZevCompressor& compressor = worker.compressor;
  const auto read = [&]() -> Checked<std::optional<brindlecot_dat::utils::ByteBuffer>> {
    if (f.encoded) return *f.encoded;
    auto openOrErr = open_key_file(worker.opener, f);
    if (!openOrErr) return tl::make_unexpected(std::move(openOrErr.error()));
    if (openOrErr->size > streamed_above) return std::nullopt;
    return read_whole(*openOrErr, f.path());
  };
  auto bytesOrErr = read();
  if (!bytesOrErr) return tl::make_unexpected(std::move(bytesOrErr.error()));
  if (!*bytesOrErr) return std::optional<PreparedEntry>();
  auto preparedOrErr =
      compressor.prepare(format_key(f.label(), f.file_id), std::move(**bytesOrErr), f.settings);
  if (!preparedOrErr) return fail(f.path(), preparedOrErr.error().message());
  return std::optional<PreparedEntry>(std::move(*preparedOrErr));
}

// The reason a streamed entry failed for: the source's own failure, else
// the writer's, for the file written (subject left empty) when a write
// failed and for the input file otherwise, as for an entry prepared whole.
Failure streamed_failure(const KeyFile& f, std::optional<Failure>& source_failure,
                         const brindlecot_dat::DatError& error) {
  if (source_failure) return std::move(*source_failure);
  if (error.get_if<brindlecot_dat::DatError::Io>() != nullptr) return {"", reason_of(error)};
  return {display_path(f.path()), error.message()};
}

struct StreamedEntry {
  bool compressed = false;
  std::uint64_t size = 0;
};

// Adds the file `f` to `writer`, read and compressed in pieces.
Checked<StreamedEntry> stream_entry(FolderOpener& opener, const KeyFile& f, ZevWriter& writer) {
  auto openOrErr = open_key_file(opener, f);
  if (!openOrErr) return tl::make_unexpected(std::move(openOrErr.error()));
  std::optional<OpenKeyFile> open(std::move(*openOrErr));
  const std::uint64_t size = open->size;
  std::uint64_t position = 0;
  std::optional<Failure> source_failure;
  const auto source = [&](std::uint64_t offset,
                          std::span<std::uint8_t> into) -> brindlecot_dat::Result<std::size_t> {
    const auto failed = [&](Failure failure) {
      source_failure = std::move(failure);
      return tl::make_unexpected(brindlecot_dat::DatError::Other{source_failure->reason});
    };
    // From the start again, to store the content as is: opened again, and
    // taken only while it is the file the walk met.
    if (offset != position) {
      open.reset();
      auto againOrErr = open_key_file(opener, f);
      if (!againOrErr) return failed(std::move(againOrErr.error()));
      if (againOrErr->size != size) {
        return failed({display_path(f.path()), std::string(kChanged)});
      }
      open.emplace(std::move(*againOrErr));
      position = 0;
    }
    auto nOrErr = read_some(*open, f.path(), into);
    if (!nOrErr) return failed(std::move(nOrErr.error()));
    position += *nOrErr;
    return *nOrErr;
  };
  auto compressedOrErr = writer.add_streamed(f.label(), f.file_id, size, source, f.settings);
  if (!compressedOrErr) {
    return tl::make_unexpected(streamed_failure(f, source_failure, compressedOrErr.error()));
  }
  return StreamedEntry{*compressedOrErr, size};
}

// The entries, compressed on the pool's threads and added to `writer` in
// key order; large ones streamed by this thread.
Checked<std::size_t> write_entries(const Invocation& c, const Plan& plan, ZevWriter& writer) {
  const std::size_t threads = brindlecot_tools::thread_count(c.cli().threads);
  const std::size_t window = 2 * threads;
  const std::uint64_t stream_above = streamed_above(window);
  const std::size_t total = plan.files.size();
  CommandProgress progress(c, "packing", total, std::nullopt);
  std::optional<Failure> failure;
  std::size_t compressed = 0;
  std::size_t next = 0;
  FolderOpener own_opener(plan);
  brindlecot_tools::run_in_order<std::size_t, Checked<std::optional<PreparedEntry>>>(
      threads, window,
      [&plan] {
        return PackWorker{ZevCompressor(), FolderOpener(plan)};
      },
      [&]() -> std::optional<std::size_t> {
        if (next >= total) return std::nullopt;
        return next++;
      },
      [&](std::size_t i, PackWorker& worker) {
        return prepare_entry(worker, plan.files[i], stream_above);
      },
      [&](std::size_t i, Checked<std::optional<PreparedEntry>> entry) {
        if (!entry) {
          failure = std::move(entry.error());
          return false;
        }
        const KeyFile& f = plan.files[i];
        if (!*entry) {
          auto streamedOrErr = stream_entry(own_opener, f, writer);
          if (!streamedOrErr) {
            failure = std::move(streamedOrErr.error());
            return false;
          }
          if (streamedOrErr->compressed) ++compressed;
          progress->add(1, streamedOrErr->size);
          return true;
        }
        if (auto added = writer.add_prepared(f.label(), f.file_id, **entry); !added) {
          failure = Failure{"", reason_of(added.error())};
          return false;
        }
        if ((*entry)->compressed) ++compressed;
        progress->add(1, (*entry)->size);
        return true;
      },
      [&] { progress->show(); });
  if (failure) return tl::make_unexpected(std::move(*failure));
  return compressed;
}

// What --before added, in words.
std::string added_text(const std::vector<std::string>& added) {
  // Labels are added with rising numbers, so the first and last give the range; numbers the folder
  // already used may be missing from it.
  if (added.empty()) return "no namespace added";
  if (added.size() == 1) return fmt::format("added 1 empty namespace ({})", added.front());
  return fmt::format("added {} empty namespaces ({} to {})", added.size(), added.front(),
                     added.back());
}

}  // namespace

int run_pack(const Invocation& c) {
  const ZevCli& cli = c.cli();
  // -o - or /dev/stdout: the archive goes to standard output, never to a
  // terminal, and the report to standard error.
  const bool to_stdout = !cli.output;
  const fs::path& out = to_stdout ? *cli.output_to_stdout : *cli.output;
  if (to_stdout && c.refuses_binary_on_terminal()) return kUsageErrorStatus;
  const auto report = [&c](const Failure& f) {
    c.error(f.subject, f.reason);
    return kFailureStatus;
  };
  auto planOrErr = plan_folder(cli.path, cli.level);
  if (!planOrErr) return report(planOrErr.error());
  Plan& plan = *planOrErr;
  // As tar refuses an empty archive: one without namespaces is what a
  // directory scan skips and check fails.
  if (plan.labels.empty()) {
    return report({display_path(cli.path),
                   "no namespace to pack (no folder in it, none in a manifest): a directory scan "
                   "would skip the archive"});
  }
  if (auto encoded = encode_documents(
          plan, [&c](std::string_view subject, std::string_view why) { c.warning(subject, why); });
      !encoded) {
    return report(encoded.error());
  }
  std::optional<Before> before;
  if (cli.before) {
    auto beforeOrErr = plan_before(*cli.before, out, to_stdout, plan);
    if (!beforeOrErr) return report(beforeOrErr.error());
    before = std::move(*beforeOrErr);
  }
  // OUT is checked (not one of the files read, a link replaced only with
  // -f and never written through) before its temporary file is made, which
  // finish() renames into place.
  const std::string shown_out = display_path(out);
  const brindlecot_tools::OutputRules rules{cli.force, plan.inputs};
  // Standard output cannot go back to offset 0 for the header, which the
  // writer puts last: the archive is made in a file no name reaches, which
  // goes when it is closed, then copied out (in memory it would cost its
  // size).
  std::unique_ptr<brindlecot_dat::utils::File> spool;
  brindlecot_dat::utils::NativeHandle spool_handle{};
  if (to_stdout) {
    auto spoolOrErr = brindlecot_tools::anonymous_file();
    if (!spoolOrErr) return report({shown_out, errno_text(spoolOrErr.error())});
    spool_handle = *spoolOrErr;
    // Closes it, whatever comes.
    spool = std::make_unique<brindlecot_dat::utils::File>(spool_handle);
  }
  auto writerOrErr = to_stdout ? ZevWriter::to_fd(spool_handle) : ZevWriter::create(out, rules);
  if (!writerOrErr) return report({shown_out, reason_of(writerOrErr.error())});
  for (const std::string& label : plan.labels) {
    if (auto added = writerOrErr->add_namespace(label); !added) {
      return report({shown_out, added.error().message()});
    }
  }
  auto compressedOrErr = write_entries(c, plan, *writerOrErr);
  if (!compressedOrErr) {
    Failure f = std::move(compressedOrErr.error());
    if (f.subject.empty()) f.subject = shown_out;
    return report(f);
  }
  auto sizeOrErr = writerOrErr->finish();
  if (!sizeOrErr) return report({shown_out, reason_of(sizeOrErr.error())});
  if (to_stdout) {
    // In pieces, as the archive was made.
    std::vector<std::uint8_t> piece(std::size_t{1} << 20U);
    for (std::uint64_t at = 0; at < *sizeOrErr;) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), *sizeOrErr - at));
      if (auto read = spool->read_exact_at_compat(std::span(piece).first(n), at); !read) {
        return report({shown_out, read.error().message()});
      }
      c.out().write_direct(std::string_view(reinterpret_cast<const char*>(piece.data()), n));
      at += n;
    }
  }

  std::string text;
  if (cli.json) {
    brindlecot_tools::JsonObject o(text, c.out_is_terminal());
    o.path("output", out)
        .number("namespaces", plan.labels.size())
        .number("entries", plan.files.size())
        .number("compressed", *compressedOrErr)
        .number("size", *sizeOrErr);
    if (before) {
      std::string added = "[";
      for (const std::string& label : before->added) {
        if (added.size() > 1) added += ',';
        brindlecot_tools::append_json_string(added, label, c.out_is_terminal());
      }
      added += ']';
      std::string b;
      brindlecot_tools::JsonObject(b, c.out_is_terminal())
          .path("archive", before->archive)
          .number("archive_namespaces", before->archive_namespaces)
          .raw("added_namespaces", added)
          .close();
      o.raw("before", b);
    }
    o.close();
    text += '\n';
  } else {
    text =
        fmt::format("{}: namespaces: {}, entries: {}, compressed: {}, size: {} bytes\n", shown_out,
                    plan.labels.size(), plan.files.size(), *compressedOrErr, *sizeOrErr);
    if (before) {
      text += fmt::format("{} mounts before {} (namespaces: {} against {}): {}\n", shown_out,
                          display_path(before->archive), plan.labels.size(),
                          before->archive_namespaces, added_text(before->added));
    }
  }
  if (!to_stdout) {
    c.out().write(text);
    return 0;
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    c.report_line(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

}  // namespace zev_inspector
