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
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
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
using brindlecot_tools::Found;
using brindlecot_tools::InputFile;

// What stops the command: the file it names and why.
struct Failure {
  std::string subject;
  std::string reason;
};

template <class T>
using Checked = tl::expected<T, Failure>;

tl::unexpected<Failure> fail(const fs::path& path, std::string reason) {
  return tl::make_unexpected(Failure{display_path(path), std::move(reason)});
}

std::string errno_text(int err) { return brindlecot_tools::os_reason(err); }

struct KeyFile {
  std::string label;
  std::uint32_t file_id = 0;
  // Relative to DIR, '/'-separated, as the manifest names it.
  std::string relative;
  fs::path path;
  EntrySettings settings;
  // The form the manifest gives the file, when it lists it.
  std::optional<bool> document;
  // A document's table, encoded and checked before OUT is started.
  std::optional<brindlecot_dat::utils::ByteBuffer> encoded;
};

// What the folder holds, checked.
struct Plan {
  // In key order: label bytes, then file id.
  std::vector<KeyFile> files;
  // Every namespace, empty ones too.
  std::set<std::string> labels;
  // Everything pack reads, so that OUT is none of it.
  std::vector<brindlecot_tools::FileIdentity> inputs;
  std::optional<fs::path> manifest;
};

constexpr std::string_view kKeyForm =
    "0x and 8 hexadecimal digits, then any extension, such as 0x0E000007.bin";

class Walk {
 public:
  explicit Walk(Plan& plan) : plan_(plan) {}

  // The folder at `path`, `relative` to DIR ("" for DIR itself).
  Checked<void> folder(const fs::path& path, const std::string& relative) {
    auto entriesOrErr = brindlecot_tools::folder_entries(path);
    if (!entriesOrErr) return fail(path, errno_text(entriesOrErr.error()));
    auto& entries = *entriesOrErr;
    // Sorted by their bytes, so that the first failure reported is the same
    // every time (path's own comparison, component by component, cost 5 %
    // of a whole pack of 20,000 small files).
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    bool holds_files = false;
    bool holds_folders = false;
    for (const auto& [name, full] : entries) {
      std::string child = relative;
      if (!child.empty()) child += '/';
      child += name;
      const auto foundOrErr = brindlecot_tools::examine(full);
      if (!foundOrErr) return fail(full, errno_text(foundOrErr.error()));
      const Found& st = *foundOrErr;
      if (st.kind == Found::Kind::kLink) {
        return fail(full, "a symbolic link: pack reads only regular files and folders");
      }
      if (st.kind == Found::Kind::kFolder) {
        holds_folders = true;
        if (auto done = folder(full, child); !done) return done;
        continue;
      }
      if (st.kind != Found::Kind::kFile) {
        return fail(full, "not a regular file: pack reads only regular files and folders");
      }
      if (relative.empty() && name == layout::kManifestName) {
        plan_.manifest = full;
        if (auto readable = check_readable(full, st); !readable) return readable;
        continue;
      }
      holds_files = true;
      if (auto added = key_file(full, relative, child, name, st); !added) return added;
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
  Checked<void> check_readable(const fs::path& full, const Found& st) {
    if (auto fileOrErr = InputFile::open(full); !fileOrErr) {
      return fail(full, errno_text(fileOrErr.error()));
    }
    plan_.inputs.push_back(st.identity);
    return {};
  }

  Checked<void> key_file(const fs::path& full, const std::string& folder,
                         const std::string& relative, const std::string& name, const Found& st) {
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
    if (auto readable = check_readable(full, st); !readable) return readable;
    plan_.labels.insert(*label);
    KeyFile file;
    file.label = *label;
    file.file_id = *file_id;
    file.relative = relative;
    file.path = full;
    plan_.files.push_back(std::move(file));
    return {};
  }

  Plan& plan_;
};

// The manifest's settings for the files it names, and its namespaces.
Checked<void> take_manifest(const fs::path& path, Plan& plan) {
  std::map<std::string, KeyFile*> by_file;
  for (KeyFile& f : plan.files) by_file.emplace(f.relative, &f);
  // Each entry names a key file of the folder, as the key it is.
  const auto names_key_file = [&by_file](std::string_view label,
                                         const ManifestEntry& e) -> std::optional<std::string> {
    const auto found = by_file.find(e.file);
    if (found == by_file.end()) {
      return fmt::format("names '{}', which is not a key file of the folder", e.file);
    }
    const KeyFile& f = *found->second;
    if (f.label != label || f.file_id != e.file_id) {
      return fmt::format("names '{}' as {}, but the file is {}", e.file,
                         format_key(label, e.file_id), format_key(f.label, f.file_id));
    }
    return std::nullopt;
  };
  auto manifestOrErr = read_manifest_file(path, names_key_file);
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
  Walk walk(plan);
  if (auto walked = walk.folder(dir, ""); !walked) return tl::make_unexpected(walked.error());
  std::sort(plan.files.begin(), plan.files.end(), [](const KeyFile& a, const KeyFile& b) {
    if (a.label != b.label) return a.label < b.label;
    if (a.file_id != b.file_id) return a.file_id < b.file_id;
    return a.relative < b.relative;
  });
  for (std::size_t i = 1; i < plan.files.size(); ++i) {
    const KeyFile& a = plan.files[i - 1];
    const KeyFile& b = plan.files[i];
    if (a.label == b.label && a.file_id == b.file_id) {
      return fail(b.path, fmt::format("the same key as '{}': {}", display_path(a.path),
                                      format_key(a.label, a.file_id)));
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
  fs::path archive;
  std::size_t archive_namespaces = 0;
  std::vector<std::string> added;
};

// Deterministic labels that the folder's own do not clash with.
constexpr std::string_view kPaddingLabel = "pack-padding/{}";

Checked<Before> plan_before(const fs::path& archive, const fs::path& out, Plan& plan) {
  auto readerOrErr = brindlecot_dat::archive::ZevReader::open(archive);
  if (!readerOrErr) return fail(archive, readerOrErr.error().message());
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

// The file's bytes, read whole.
Checked<brindlecot_dat::utils::ByteBuffer> read_file(const fs::path& path) {
  const auto fileOrErr = InputFile::open(path);
  if (!fileOrErr) return fail(path, errno_text(fileOrErr.error()));
  const auto sizeOrErr = fileOrErr->regular_size();
  if (!sizeOrErr) return fail(path, errno_text(sizeOrErr.error()));
  const std::uint64_t size = *sizeOrErr;
  if (size > ZevLimits{}.max_entry_size) {
    return fail(path, fmt::format("{} bytes, more than an archive entry can hold ({})", size,
                                  ZevLimits{}.max_entry_size));
  }
  auto bufferOrErr = brindlecot_dat::utils::try_buffer(size);
  if (!bufferOrErr) return fail(path, bufferOrErr.error().message());
  std::size_t got = 0;
  while (got < size) {
    const auto nOrErr =
        fileOrErr->read(std::span(reinterpret_cast<char*>(bufferOrErr->data()) + got, size - got));
    if (!nOrErr) return fail(path, errno_text(nOrErr.error()));
    if (*nOrErr == 0) return fail(path, "changed while pack read it");
    got += *nOrErr;
  }
  return std::move(*bufferOrErr);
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
  const std::string name = brindlecot_dat::utils::path_bytes(f.path.filename());
  return has_document_form(f.label, f.file_id) && name.size() > kDocumentExtension.size() &&
         name.compare(name.size() - kDocumentExtension.size(), kDocumentExtension.size(),
                      kDocumentExtension) == 0;
}

// Every document of the folder as its table's bytes, each checked as
// `encode` checks one, so that a document that cannot be encoded stops
// pack before OUT exists.
template <class Warn>
Checked<void> encode_documents(Plan& plan, Warn warn) {
  for (KeyFile& f : plan.files) {
    if (!holds_document(f)) continue;
    if (!has_document_form(f.label, f.file_id)) {
      return fail(f.path, fmt::format("{} has no document form; only {} has one",
                                      format_key(f.label, f.file_id),
                                      format_key(brindlecot_content::repository::kChatPoseNamespace,
                                                 brindlecot_content::repository::kChatPoseFileId)));
    }
    auto bytesOrErr = read_file(f.path);
    if (!bytesOrErr) return tl::make_unexpected(std::move(bytesOrErr.error()));
    const std::string shown = display_path(f.path);
    auto tableOrErr = table_of_document(std::move(*bytesOrErr),
                                        [&](const std::string& why) { warn(shown, why); });
    if (!tableOrErr) return fail(f.path, std::move(tableOrErr.error()));
    f.encoded = std::move(*tableOrErr);
  }
  return {};
}

// One entry read and made ready to store.
Checked<PreparedEntry> prepare_entry(ZevCompressor& compressor, const KeyFile& f) {
  const auto read = [&f]() -> Checked<brindlecot_dat::utils::ByteBuffer> {
    if (f.encoded) return *f.encoded;
    return read_file(f.path);
  };
  return read().and_then([&](brindlecot_dat::utils::ByteBuffer bytes) -> Checked<PreparedEntry> {
    auto preparedOrErr =
        compressor.prepare(format_key(f.label, f.file_id), std::move(bytes), f.settings);
    if (!preparedOrErr) return fail(f.path, preparedOrErr.error().message());
    return std::move(*preparedOrErr);
  });
}

// The entries, compressed on the pool's threads and added to `writer` in
// key order.
Checked<std::size_t> write_entries(const Invocation& c, const Plan& plan, ZevWriter& writer) {
  const std::size_t threads = brindlecot_tools::thread_count(c.cli().threads);
  const std::size_t total = plan.files.size();
  CommandProgress progress(c, "packing", total, std::nullopt);
  std::optional<Failure> failure;
  std::size_t compressed = 0;
  std::size_t next = 0;
  brindlecot_tools::run_in_order<std::size_t, Checked<PreparedEntry>>(
      threads, 2 * threads, [] { return ZevCompressor(); },
      [&]() -> std::optional<std::size_t> {
        if (next >= total) return std::nullopt;
        return next++;
      },
      [&](std::size_t i, ZevCompressor& compressor) {
        return prepare_entry(compressor, plan.files[i]);
      },
      [&](std::size_t i, Checked<PreparedEntry> entry) {
        if (!entry) {
          failure = std::move(entry.error());
          return false;
        }
        const KeyFile& f = plan.files[i];
        if (auto added = writer.add_prepared(f.label, f.file_id, *entry); !added) {
          failure = Failure{"", reason_of(added.error())};
          return false;
        }
        if (entry->compressed) ++compressed;
        progress->add(1, entry->size);
        return true;
      },
      [&] { progress->show(); });
  if (failure) return tl::make_unexpected(std::move(*failure));
  return compressed;
}

// What --before added, in words.
std::string added_text(const std::vector<std::string>& added) {
  if (added.empty()) return "no namespace added";
  if (added.size() == 1) return fmt::format("added 1 empty namespace ({})", added.front());
  return fmt::format("added {} empty namespaces ({} to {})", added.size(), added.front(),
                     added.back());
}

}  // namespace

int run_pack(const Invocation& c) {
  const ZevCli& cli = c.cli();
  const fs::path& out = *cli.output;
  const auto report = [&c](const Failure& f) {
    c.error(f.subject, f.reason);
    return kFailureStatus;
  };
  auto planOrErr = plan_folder(cli.path, cli.level);
  if (!planOrErr) return report(planOrErr.error());
  Plan& plan = *planOrErr;
  if (auto encoded = encode_documents(
          plan, [&c](std::string_view subject, std::string_view why) { c.warning(subject, why); });
      !encoded) {
    return report(encoded.error());
  }
  std::optional<Before> before;
  if (cli.before) {
    auto beforeOrErr = plan_before(*cli.before, out, plan);
    if (!beforeOrErr) return report(beforeOrErr.error());
    before = std::move(*beforeOrErr);
  }
  // OUT is checked (not one of the files read, a link replaced only with
  // -f and never written through) before its temporary file is made, which
  // finish() renames into place.
  const std::string shown_out = display_path(out);
  const brindlecot_tools::OutputRules rules{cli.force, plan.inputs};
  auto writerOrErr = ZevWriter::create(out, rules);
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
  c.out().write(text);
  return 0;
}

}  // namespace zev_inspector
