// SPDX-License-Identifier: MIT
// Test fixtures: ZEV archives written byte by byte.
//
// make_archive() writes a valid archive from a list of entries with the
// library's writer; forge_archive() lays the same out field by field. Either
// gives an ArchiveImage whose every field a test may change before bytes()
// to break exactly one rule. Layout: header | entry data | metadata | index.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecot_fixtures {

using Bytes = std::vector<std::uint8_t>;
using LabelField = std::array<std::uint8_t, 32>;

// The 32-byte field of a label: its bytes, then zeros (longer labels are cut).
LabelField label_field(std::string_view label);
Bytes to_bytes(std::string_view text);

// The real zstd library, so that compressed payloads are what users ship.
// With `checksum` the frame ends with its content's checksum, which the
// decompressor verifies.
Bytes zstd_compress(const Bytes& content, int level = 3, bool checksum = false);

// A zstd frame that declares `content_size` bytes of content (single
// segment, 4-byte size field) but holds `content` in one raw block: a forged
// size, as the decompressor meets it.
Bytes zstd_frame_declaring(std::uint32_t content_size, const Bytes& content);

// A current frame of `size` zero bytes (a multiple of 128 KiB) with its
// content size, in a 2 MiB window, as RLE blocks of 128 KiB, which is what
// zstd makes of zeros: a few bytes for each 128 KiB, made at once.
Bytes zero_frame(std::uint32_t size);

// ---------------------------------------------------------------------------
// Frames of the legacy Zstandard formats v0.1 to v0.7, written byte by byte
// from the layout each version's decoder reads.
//
// Every legacy version shares the block header: 3 bytes, big-endian. The top
// 2 bits of the first byte are the block type, its low 3 bits and the next two
// bytes the 19-bit size of the block's stored bytes. A frame ends with a block
// header of type "end" and nothing after it.
//
//   version  magic (as stored)  frame header after the magic
//   v0.1     FD 2F B5 1E        none (the only big-endian magic number)
//   v0.2     22 B5 2F FD        none
//   v0.3     23 B5 2F FD        none
//   v0.4     24 B5 2F FD        1 byte: low nibble windowLog - 11, high nibble 0
//   v0.5     25 B5 2F FD        as v0.4
//   v0.6     26 B5 2F FD        1 byte descriptor, then 0/1/2/8 bytes of content size
//   v0.7     27 B5 2F FD        1 byte descriptor, [window byte], [dictID], [content size]
enum class LegacyBlock : std::uint8_t { kCompressed = 0, kRaw = 1, kRle = 2, kEnd = 3 };

Bytes legacy_block_header(LegacyBlock type, std::uint32_t size);
// A frame of `version` (1 to 7) holding `blocks` as raw blocks, in order.
Bytes legacy_frame(int version, std::initializer_list<std::string_view> blocks);

struct Entry {
  std::string namespace_label;
  std::uint32_t file_id = 0;
  Bytes content;
  bool compress = false;  // store as a zstd frame, flags bit 0
  bool fallback = false;  // flags bit 2
  bool checksum = false;  // a compressed entry's frame carries its checksum
};

struct HeaderFields {
  std::array<std::uint8_t, 4> magic{'Z', 'E', 'V', 0};
  std::uint32_t version = 2;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t metadata_size = 0;
};

struct NamespaceRecord {
  LabelField field{};
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;
};

struct EntryRecord {
  LabelField field{};
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t comp_size = 0;
  std::uint8_t flags = 0;
  std::uint8_t storage_id = 0;
  std::uint16_t reserved = 0;
};

struct ArchiveImage {
  HeaderFields header;
  // Written from offset 24; entry offsets point into it.
  Bytes data;
  // False writes no metadata block at all (metadata_size 0 after sync()).
  bool with_metadata = true;
  std::uint32_t namespace_count = 0;
  std::vector<NamespaceRecord> namespaces;
  Bytes metadata_tail;  // extra bytes inside the metadata block
  std::vector<EntryRecord> entries;
  Bytes trailing;  // after the index
  std::optional<std::size_t> truncate_to;

  // Recomputes the header's counts, sizes and offsets and namespace_count
  // from the current contents, as a valid archive has them.
  void sync();
  // Offsets where the regions are written.
  std::uint64_t metadata_offset() const { return 24 + data.size(); }
  std::uint64_t metadata_block_size() const;
  std::uint64_t index_position() const { return metadata_offset() + metadata_block_size(); }

  Bytes bytes() const;
};

// A valid archive as the library's writer makes it (zstd frames with their
// checksum), read back into an image: namespaces in label order, entries by
// file id within each, `empty_namespaces` added as spans without entries.
// Entry data in the same order. Throws when the writer refuses an entry
// (a duplicate key, a label that is no namespace).
ArchiveImage make_archive(std::vector<Entry> entries,
                          const std::vector<std::string>& empty_namespaces = {});

// The same layout written field by field, for what the writer refuses to
// make (labels cut to 32 bytes, duplicate keys) and for tests whose figures
// are those of frames without a checksum (zstd_compress).
ArchiveImage forge_archive(std::vector<Entry> entries,
                           const std::vector<std::string>& empty_namespaces = {});

// A new directory of the system's temporary folder, only its owner's, removed
// with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // `name` in UTF-8, and may name a file of a subfolder that exists.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
// The whole file, as bytes.
std::string read_file(const std::filesystem::path& path);
// The names in a folder, "." and ".." aside, in UTF-8.
std::set<std::string> names_in(const std::filesystem::path& dir);
// The path named by UTF-8 text, on every platform: std::filesystem takes a
// plain std::string in the narrow code page on Windows, not as UTF-8.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace brindlecot_fixtures
