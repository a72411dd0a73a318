// SPDX-License-Identifier: MIT
// The ZEV archive reader.
//
// On-disk layout (all integers unsigned little-endian, offsets absolute, no
// padding, no checksum):
//
//   header, 24 bytes at 0          magic "ZEV\0" | version u32 (= 2) | entry_count u32
//                                  | index_offset u64 | metadata_size u32
//   namespace metadata             namespace_count u32, then namespace_count records of
//     [index_offset - metadata_size, index_offset)
//                                  40 bytes: label[32] | start_index u32 | entry_count u32
//   entry index at index_offset    entry_count records of 60 bytes: label[32] | file_id u32
//                                  | type_id u32 | offset u64 | size u32 | comp_size u32
//                                  | flags u8 | storage_id u8 | reserved u16
//   entry data                     comp_size bytes at each entry's offset
//
// Each namespace owns a contiguous run (span) of the entry index, sorted by
// file_id; flags bit 0 marks zstd-compressed data, bit 2 a fallback entry.
// src/zev_records.hpp declares each record once, as a struct of these
// fields; the reader decodes every record through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/file.hpp"
#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/position_iterator.hpp"

namespace brindlecot_dat::archive {

// The decoded records; src/zev_records.hpp declares them as stored.
struct BRINDLECOT_DAT_EXPORT ZevHeader {
  std::array<std::uint8_t, 4> magic;
  std::uint32_t version;
  std::uint32_t entry_count;
  std::uint64_t index_offset;
  std::uint32_t metadata_size;
};

// The entry record, ZevEntry, is declared in brindlecot_dat/lib.hpp, with
// the copy of a key that carries it.

struct BRINDLECOT_DAT_EXPORT NamespaceSpan {
  ResourceNamespace namespace_;
  std::uint32_t start_index;
  std::uint32_t entry_count;
};

// The namespace index of an opened archive: the metadata block as read,
// every record checked at opening, each span decoded from its record when
// asked for. Holding the block rather than a decoded copy keeps a block as
// large as the file at its own size.
class BRINDLECOT_DAT_EXPORT NamespaceSpans {
 public:
  NamespaceSpans() = default;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  NamespaceSpan operator[](std::size_t i) const;
  // The label of span i, a view of the block.
  std::string_view label(std::size_t i) const noexcept;
  // The 32-byte label field of span i, as stored.
  std::span<const std::uint8_t, ResourceNamespace::kSize> field(std::size_t i) const noexcept;

  using value_type = NamespaceSpan;
  using iterator = utils::PositionIterator<NamespaceSpans>;
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, count_}; }

 private:
  // Made only there, once every record of the block has passed its checks:
  // the accessors rely on that.
  friend Result<NamespaceSpans> read_namespace_spans(const utils::FileExtPolyfill& file,
                                                     std::uint64_t file_len,
                                                     std::uint64_t metadata_offset,
                                                     std::uint32_t metadata_size,
                                                     std::uint32_t entry_count);
  NamespaceSpans(utils::ByteBuffer block, std::size_t count) noexcept
      : block_(std::move(block)), count_(count) {}

  // The count, then count_ namespace records.
  utils::ByteBuffer block_;
  std::size_t count_ = 0;
};

// Reads and checks the metadata block of `metadata_size` bytes at
// `metadata_offset` of `file`, whose length is `file_len`.
BRINDLECOT_DAT_EXPORT Result<NamespaceSpans> read_namespace_spans(
    const utils::FileExtPolyfill& file, std::uint64_t file_len, std::uint64_t metadata_offset,
    std::uint32_t metadata_size, std::uint32_t entry_count);

// Decompresses one zstd run into at most `expected_size` bytes; none when the
// data is not valid compressed data or would not fit, and the out-of-memory
// error when there is no memory to decompress into.
[[nodiscard]] BRINDLECOT_DAT_EXPORT IoResult<std::optional<utils::ByteBuffer>> decompress_zstd(
    std::span<const std::uint8_t> data, std::uint32_t expected_size);

// The memory one reader of many entries uses again from entry to entry: the
// stored bytes, the decompressed bytes and zstd's context, each kept at the
// largest size asked of it so far and given back when this goes. Reading a
// run of entries through one of these costs no allocation and no page fault
// per entry, where a fresh buffer per entry would be given back to the
// system and faulted in again each time. A streamed read keeps only its
// pieces here, and the context's window. One thread at a time.
class BRINDLECOT_DAT_EXPORT EntryReadMemory {
 public:
  EntryReadMemory() noexcept;
  EntryReadMemory(const EntryReadMemory&) = delete;
  EntryReadMemory& operator=(const EntryReadMemory&) = delete;
  EntryReadMemory(EntryReadMemory&&) noexcept;
  EntryReadMemory& operator=(EntryReadMemory&&) noexcept;
  ~EntryReadMemory();

 private:
  friend class ZevReader;
  struct FreeContext {
    void operator()(void* context) const noexcept;
  };
  // `buffer` holding at least `size` bytes, or the out-of-memory error.
  static IoResult<std::span<std::uint8_t>> room(utils::ByteBuffer& buffer, std::size_t size);

  utils::ByteBuffer stored_;
  utils::ByteBuffer output_;
  // A ZSTD_DCtx, made at the first compressed entry.
  std::unique_ptr<void, FreeContext> context_;
};

// Where a streamed read (ZevReader::stream_entry_data) hands an entry's
// bytes: in order, in pieces of any size, each viewed only during the call.
// An error stops the read at once and is what the read returns, so that a
// write that fails (a full disk) ends the read there rather than after the
// rest of the entry has been read and decoded.
class BRINDLECOT_DAT_EXPORT EntrySink {
 public:
  virtual Result<void> take(std::span<const std::uint8_t> piece) = 0;

 protected:
  EntrySink() = default;
  EntrySink(const EntrySink&) = default;
  EntrySink& operator=(const EntrySink&) = default;
  EntrySink(EntrySink&&) = default;
  EntrySink& operator=(EntrySink&&) = default;
  // Never destroyed through this type: the caller owns the sink.
  ~EntrySink() = default;
};

// An EntrySink that calls `take` with each piece: a lambda returning a
// Result<void> serves as a sink.
template <class Take>
class EntrySinkOf final : public EntrySink {
 public:
  explicit EntrySinkOf(Take take) : take_(std::move(take)) {}
  Result<void> take(std::span<const std::uint8_t> piece) override { return take_(piece); }

 private:
  Take take_;
};

class ZevReader;

// Every entry record of an opened archive, in index order (which is the
// namespaces' order), each as a copy of its key (its span, its position, its
// record; `source` is 0) and each read once: the index is read in blocks of
// up to kBlockRecords records, so a small archive costs one read and a large
// one holds no more than one block. A failed read is yielded as an error and
// ends the walk; nothing is skipped silently. Single pass: begin() once.
class BRINDLECOT_DAT_EXPORT ZevEntryWalk {
 public:
  static constexpr std::uint32_t kBlockRecords = 16384;

  explicit ZevEntryWalk(const ZevReader& reader) noexcept : reader_(&reader) {}

  class iterator {
   public:
    using value_type = Result<ResourceCopy>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(ZevEntryWalk* walk) noexcept : walk_(walk) {}
    const value_type& operator*() const noexcept { return *walk_->current_; }
    const value_type* operator->() const noexcept { return &*walk_->current_; }
    iterator& operator++() {
      walk_->advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept {
      return it.at_end();
    }

   private:
    bool at_end() const noexcept { return !walk_->current_.has_value(); }
    ZevEntryWalk* walk_ = nullptr;
  };

  iterator begin() {
    advance();
    return iterator(this);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  void advance();

  const ZevReader* reader_;
  std::optional<Result<ResourceCopy>> current_;
  utils::ByteBuffer block_;
  std::uint32_t block_start_ = 0;
  std::uint32_t block_count_ = 0;
  std::uint32_t next_ = 0;
  // Spans entered so far; the current one is the last of them.
  std::size_t spans_taken_ = 0;
  std::uint64_t span_end_ = 0;
  bool ended_ = false;
};

class BRINDLECOT_DAT_EXPORT ZevReader final : public ResourceSource {
 public:
  static Result<std::unique_ptr<ZevReader>> open(const std::filesystem::path& path);
  // Opens `name` relative to the open directory `dir`; an error names
  // `path`, the directory's path joined with `name`.
  static Result<std::unique_ptr<ZevReader>> open_at(utils::DirectoryHandle dir,
                                                    const std::filesystem::path& name,
                                                    const std::filesystem::path& path);
  // Takes ownership of an opened file; on failure the file is closed.
  static Result<std::unique_ptr<ZevReader>> from_source(
      std::unique_ptr<utils::FileExtPolyfill> file);

  const ZevHeader& header() const noexcept { return header_; }
  std::uint64_t file_len() const noexcept { return file_len_; }
  const NamespaceSpans& namespaces() const noexcept { return namespaces_; }

  // The lookup: a binary search of the key's span by file id. Returns the
  // copy it lands on, with its position, which in a span holding the id
  // more than once (or out of order) is whichever record the search meets
  // first; `source` is 0.
  Result<ResourceCopy> find_entry_in_namespace(std::string_view namespace_label,
                                               std::uint32_t file_id) const;
  // The record at `position` of the entry index, read on its own (one read
  // of 60 bytes), as a lookup's probe reads it. A position past the index
  // is an error, not a read of whatever follows it.
  Result<ZevEntry> entry_at(std::uint32_t position) const;
  // The bytes of the entry whose record this is, checked and decompressed
  // as get_file_by_key returns them.
  Result<utils::ByteBuffer> read_entry_data(const ZevEntry& entry) const;
  // The same bytes, read into `memory` and viewed there until its next use.
  Result<std::span<const std::uint8_t>> read_entry_data(const ZevEntry& entry,
                                                        EntryReadMemory& memory) const;

  // How many stored bytes a streamed read reads at a time, and at most how
  // many decompressed bytes it hands on at a time.
  static constexpr std::size_t kStreamPiece = std::size_t{1} << 20U;
  // The same bytes again, handed to `sink` piece by piece as they are read
  // and decompressed, so that the memory an entry costs is bounded by the
  // pieces and by the zstd window of its frames, never by its size: an entry
  // of 4 GiB - 1 costs a few MiB. Gives every error that read_entry_data
  // gives, decided as it decides it, with the same message; where read_entry_data
  // would fail only for want of memory for the whole entry, this reads on.
  // One frame is read otherwise: one whose matches reach further back than
  // the window its header declares (no encoder writes one) is refused here,
  // while the one-shot read, which holds the whole output, takes it.
  // The sink may have taken part of the bytes when the read then fails. Stored
  // entries are copied in pieces too. `memory` keeps the pieces' buffers and the
  // zstd context from entry to entry. `piece_size` (at least 1) exists for
  // tests of pieces that split frames anywhere.
  Result<void> stream_entry_data(const ZevEntry& entry, EntryReadMemory& memory, EntrySink& sink,
                                 std::size_t piece_size = kStreamPiece) const;
  // Every entry record, in index order; see ZevEntryWalk.
  ZevEntryWalk entries() const noexcept { return ZevEntryWalk(*this); }

  Result<utils::ByteBuffer> get_file_by_key(ResourceKey key) const override;
  [[nodiscard]] std::optional<ResourceCopy> find_by_key(ResourceKey key) const override;
  // Reads the copy from its record alone: no second lookup.
  Result<utils::ByteBuffer> read_found(ResourceKey key, const ResourceCopy& found) const override;
  [[nodiscard]] bool has_namespace(std::string_view label) const override;

 private:
  friend class ZevEntryWalk;
  // Only from_source makes a reader, after the checks that lookups rely on.
  ZevReader(std::unique_ptr<utils::FileExtPolyfill> file, const ZevHeader& header,
            std::uint64_t file_len, NamespaceSpans namespaces)
      : file_(std::move(file)),
        header_(header),
        file_len_(file_len),
        namespaces_(std::move(namespaces)) {}
  // The position of `ns`'s span in namespaces().
  std::optional<std::size_t> find_span(const ResourceNamespace& ns) const;
  // Record `position`, which the caller has checked lies within the index.
  Result<ZevEntry> read_record(std::uint32_t position) const;

  std::unique_ptr<utils::FileExtPolyfill> file_;
  ZevHeader header_;
  std::uint64_t file_len_;
  NamespaceSpans namespaces_;
};

}  // namespace brindlecot_dat::archive
