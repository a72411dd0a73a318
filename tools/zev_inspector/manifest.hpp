// SPDX-License-Identifier: MIT
// The manifest (layout::kManifestName) that `extract` writes beside the
// files and `pack` reads back: what each file was in its archive, so that
// packing the folder again gives the entries their settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlecot_dat/expected.hpp"
#include "file_system.hpp"

namespace zev_inspector {

// Which form a file of --decode is in (table_document.hpp names them).
enum class FileForm : std::uint8_t { kBytes, kDocument };

struct ManifestEntry {
  // The key's text, brindlecot_dat::key_text.
  std::string key;
  std::uint32_t file_id = 0;
  // The file, relative to the manifest's folder and '/'-separated.
  std::string file;
  std::uint32_t type_id = 0;
  bool fallback = false;
  // None when a manifest does not say: pack then stores the entry as a
  // frame when that is smaller.
  std::optional<bool> compressed;
  // The file name of the archive the entry came from.
  std::filesystem::path source;
  // With --decode only.
  std::optional<FileForm> form;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct ManifestNamespace {
  std::string label;
  // Its folder, layout::path_of_label.
  std::string path;
  std::vector<ManifestEntry> entries;

  friend bool operator==(const ManifestNamespace&, const ManifestNamespace&) = default;
};

struct Manifest {
  // The archive's file name, when the manifest is of that archive alone
  // (extract --all-copies).
  std::optional<std::filesystem::path> archive;
  std::vector<ManifestNamespace> namespaces;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The document: two-space indentation, each entry one object on one line,
// the members in the order declared above (a name that is not UTF-8 also
// as base64, as JsonObject::path writes it), ending in a newline. Written a
// namespace and an entry at a time, so that extract can hand each entry
// from one buffer, made again for the next.
class ManifestWriter {
 public:
  // `entries`: about how many there will be, to grow the text once.
  ManifestWriter(const std::optional<std::filesystem::path>& archive, std::size_t entries);
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;
  ~ManifestWriter();

  // The next namespace, which the entries added after it are of.
  void add_namespace(std::string_view label, std::string_view path);
  void add_entry(const ManifestEntry& entry);
  // The whole document; nothing may be added after.
  [[nodiscard]] std::string finish();

 private:
  struct Open;
  std::string text_;
  std::unique_ptr<Open> open_;
};

[[nodiscard]] std::string manifest_text(const Manifest& manifest);

// Asked of each entry as it is read, in document order, with its
// namespace's label: a reason to refuse the manifest, or none.
using ManifestEntryCheck =
    std::function<std::optional<std::string>(std::string_view label, const ManifestEntry& entry)>;

// The manifest a document holds, or why it is refused ("namespaces[0]:
// ..."). Only what pack uses is required and checked: a manifest written
// by hand may leave out the key, path, source and archive, which are taken
// when they are text and passed over otherwise, and type_id, fallback,
// compressed and form, which are checked when given.
[[nodiscard]] brindlecot_dat::Expected<Manifest, std::string> parse_manifest(
    std::string_view text, const ManifestEntryCheck& check = {});

// The manifest file at `path`, read whole and parsed; a file that cannot be
// read is refused with the system's reason.
[[nodiscard]] brindlecot_dat::Expected<Manifest, std::string> read_manifest_file(
    const std::filesystem::path& path, const ManifestEntryCheck& check = {});
// The same for a manifest already open.
[[nodiscard]] brindlecot_dat::Expected<Manifest, std::string> read_manifest_from(
    const brindlecot_tools::InputFile& file, const ManifestEntryCheck& check = {});

}  // namespace zev_inspector
