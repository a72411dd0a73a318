// SPDX-License-Identifier: MIT
// The ZEV archive writer: namespaces and entries added by key, written as an
// archive that the reader opens (layout in brindlecot_dat/archive.hpp).
//
// The file is written as header | entry data | namespace metadata | entry
// index. Each entry's bytes go to the file as the entry is added; the
// header is a placeholder of zeros until finish() writes the metadata and
// the index (sorted by label, then by file id) after the data and the real
// header last. So the writer holds the index, never the data: 32 bytes of
// record and at most 16 bytes of key table per entry, and one namespace
// record per namespace. A file left unfinished has no valid magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "brindlecot_dat/byte_buffer.hpp"
#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/export.hpp"
#include "brindlecot_dat/lib.hpp"
#include "brindlecot_dat/native_handle.hpp"
#include "brindlecot_dat/safe_output.hpp"

namespace brindlecot_dat::archive {

// How an entry's bytes are stored.
enum class Compression : std::uint8_t {
  // As a zstd frame when the frame is smaller than the content, else as is.
  kWhenSmaller,
  kAlways,
  kNever,
};

inline constexpr int kDefaultZstdLevel = 3;

// The zstd levels the writer accepts, as the zstd library in use has them.
struct BRINDLECOT_DAT_EXPORT ZstdLevels {
  int min;
  int max;
};
[[nodiscard]] BRINDLECOT_DAT_EXPORT ZstdLevels zstd_levels() noexcept;

struct BRINDLECOT_DAT_EXPORT EntrySettings {
  std::uint32_t type_id = 0;
  // Flags bit 2: the entry serves its key only when no archive offers it
  // without the mark.
  bool fallback = false;
  Compression compression = Compression::kWhenSmaller;
  int level = kDefaultZstdLevel;
};

// An entry's bytes as they are to be stored, with what its record says of
// them: made by a ZevCompressor, on any thread, and handed to the writer.
struct BRINDLECOT_DAT_EXPORT PreparedEntry {
  utils::ByteBuffer stored;
  // The content's size, which the record calls `size`.
  std::uint64_t size = 0;
  bool compressed = false;
  std::uint32_t type_id = 0;
  bool fallback = false;
};

// The format's limits, which the writer checks before it writes anything of
// the entry or namespace that would pass one. A test may lower them.
struct BRINDLECOT_DAT_EXPORT ZevLimits {
  // The index's size, 60 bytes a record, fits in 32 bits.
  std::uint32_t max_entries = 71'582'788;
  // The metadata block's size, 4 + 40 bytes a namespace, fits in 32 bits.
  std::uint32_t max_namespaces = 107'374'182;
  // `size` and `comp_size` are 32-bit fields.
  std::uint64_t max_entry_size = 0xFFFF'FFFF;
};

// Compresses entries apart from the writer, so that several threads can
// prepare entries that one writer then adds in order. Each keeps one zstd
// context for all it compresses; one object is for one thread at a time.
// Frames carry their content size and a checksum, so that a damaged byte
// fails the read instead of giving other bytes; the same content and level
// always give the same frame (single-threaded zstd).
class BRINDLECOT_DAT_EXPORT ZevCompressor {
 public:
  ZevCompressor();
  ZevCompressor(const ZevCompressor&) = delete;
  ZevCompressor& operator=(const ZevCompressor&) = delete;
  ZevCompressor(ZevCompressor&&) noexcept;
  ZevCompressor& operator=(ZevCompressor&&) noexcept;
  ~ZevCompressor();

  // The entry to store for `content`. `key` names the entry in errors
  // ("eor/portal:0x0E000007"). Fails on a content or a frame over
  // `limits.max_entry_size`, a level outside zstd_levels(), or no memory.
  [[nodiscard]] Result<PreparedEntry> prepare(std::string_view key,
                                              std::span<const std::uint8_t> content,
                                              const EntrySettings& settings,
                                              const ZevLimits& limits = {});
  // The same, keeping `content` as the stored bytes when it is stored as is.
  [[nodiscard]] Result<PreparedEntry> prepare(std::string_view key, utils::ByteBuffer&& content,
                                              const EntrySettings& settings,
                                              const ZevLimits& limits = {});

 private:
  friend class ZevWriter;
  // The frame to store for `content`, or none when it is stored as is.
  Result<std::optional<utils::ByteBuffer>> frame_of(std::string_view key,
                                                    std::span<const std::uint8_t> content,
                                                    const EntrySettings& settings,
                                                    const ZevLimits& limits);

  struct Context;
  std::unique_ptr<Context> context_;
};

// Gives a streamed entry's content piece by piece: fills the start of
// `into` with the content's bytes from `offset` on and returns how many it
// put there, at least one (0 means the content ended early). Offsets go up
// from 0, each where the last piece ended; the writer starts again at 0 at
// most once, to store as is a content whose frame turned out no smaller.
using ContentSource =
    std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> into)>;

class BRINDLECOT_DAT_EXPORT ZevWriter {
 public:
  // Writes to `fd` (a descriptor, a HANDLE on Windows), open for writing at
  // positions: the archive starts at offset 0 and the caller keeps it open.
  [[nodiscard]] static Result<ZevWriter> to_fd(utils::NativeHandle fd, ZevLimits limits = {});
  // Writes to `stream` from where it stands (an std::ofstream, an
  // std::stringstream), which must be able to seek back there: the header
  // goes last. A stream that cannot (a pipe) is refused with ESPIPE. The
  // caller keeps the stream; finish() flushes it and leaves it at the
  // archive's end.
  [[nodiscard]] static Result<ZevWriter> to_stream(std::ostream& stream, ZevLimits limits = {});
  // Writes the archive at `path` as a utils::SafeOutput under `rules`
  // (brindlecot_dat/safe_output.hpp): to a temporary file beside it, which
  // finish() renames into place. Until then a file at `path` stays as it
  // was; a writer stopped by a failed write, or destroyed unfinished, leaves
  // no file of its own. Never over one of `rules.inputs` (give it the
  // archives the entries are read from), nor over an existing file without
  // `rules.force`. A target the rules refuse is DatError::OutputRefused; one
  // the system cannot write there, DatError::PathError.
  [[nodiscard]] static Result<ZevWriter> create(const std::filesystem::path& path,
                                                const utils::OutputRules& rules,
                                                ZevLimits limits = {});
  // The same under the default rules: never over an existing file.
  [[nodiscard]] static Result<ZevWriter> create(const std::filesystem::path& path,
                                                ZevLimits limits = {});

  ZevWriter(const ZevWriter&) = delete;
  ZevWriter& operator=(const ZevWriter&) = delete;
  ZevWriter(ZevWriter&&) noexcept;
  ZevWriter& operator=(ZevWriter&&) noexcept;
  ~ZevWriter();

  // A namespace, also one without entries. Adding one twice is no error.
  [[nodiscard]] Result<void> add_namespace(std::string_view label);
  // An entry, its namespace added with it. Refused, with nothing written:
  // a label that is no valid namespace, a key added before
  // (DuplicateNamespacedId), and anything past a limit.
  [[nodiscard]] Result<void> add(std::string_view label, std::uint32_t file_id,
                                 std::span<const std::uint8_t> content,
                                 const EntrySettings& settings = {});
  // An entry that a ZevCompressor prepared; refused as add() refuses.
  [[nodiscard]] Result<void> add_prepared(std::string_view label, std::uint32_t file_id,
                                          const PreparedEntry& entry);
  // An entry of `size` bytes read from `source` in pieces and written as it
  // is compressed, so that memory stays bounded whatever its size: the same
  // bytes, and the same refusals before anything is written, as add() of
  // the whole content. A failure once the entry's first byte is written
  // (the source's, the file's, a frame past the entry size) stops the
  // writer, as a failed write does. Gives whether the entry is stored as a
  // zstd frame.
  [[nodiscard]] Result<bool> add_streamed(std::string_view label, std::uint32_t file_id,
                                          std::uint64_t size, const ContentSource& source,
                                          const EntrySettings& settings = {});
  // Writes the namespace metadata, the index and the header; returns the
  // archive's size. Nothing may be added after, nor after a failed write.
  [[nodiscard]] Result<std::uint64_t> finish();

  std::size_t entry_count() const noexcept { return records_.size(); }
  std::size_t namespace_count() const noexcept { return namespaces_.size(); }
  const ZevLimits& limits() const noexcept { return limits_; }

 private:
  // An entry as the writer keeps it until the index is written: the label
  // as the position of its namespace in `namespaces_`' insertion order.
  struct Record {
    std::uint64_t offset;
    std::uint32_t namespace_id;
    std::uint32_t file_id;
    std::uint32_t type_id;
    std::uint32_t size;
    std::uint32_t comp_size;
    std::uint8_t flags;
  };
  // The keys added, for refusing one added twice: an open-addressing table
  // of (namespace_id << 32 | file_id).
  class KeySet {
   public:
    // False when `key` was there already.
    bool insert(std::uint64_t key);
    bool contains(std::uint64_t key) const noexcept;

   private:
    void grow();
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
  };
  class Sink;

  ZevWriter(std::unique_ptr<Sink> sink, ZevLimits limits);
  // Writes the placeholder header through `sink`.
  static Result<ZevWriter> start(std::unique_ptr<Sink> sink, ZevLimits limits);
  Result<void> usable() const;
  // After a failed write: nothing more is written, and a file of create()'s
  // is removed at once.
  void stop() noexcept;
  // Refuses a label that is no namespace and a key added before.
  Result<void> check_key(std::string_view label, std::uint32_t file_id) const;
  // The namespace's id, added when new; refused past the namespace limit.
  Result<std::uint32_t> namespace_id(std::string_view label);
  // Writes `size` bytes of `source` as they are at `offset`, through no buffer.
  Result<void> copy_streamed(std::string_view key, std::uint64_t offset, std::uint64_t size,
                             const ContentSource& source);
  // Writes the zstd frame of `source` at `offset`; its size, or none when
  // the frame must save bytes and would not.
  Result<std::optional<std::uint64_t>> compress_streamed(std::string_view key, std::uint64_t offset,
                                                         std::uint64_t size,
                                                         const ContentSource& source,
                                                         const EntrySettings& settings);
  void add_record(std::uint32_t namespace_id, std::uint32_t file_id, std::uint64_t offset,
                  std::uint64_t size, std::uint64_t stored, bool compressed, std::uint32_t type_id,
                  bool fallback);
  Result<void> write_entry(std::string_view label, std::uint32_t file_id,
                           std::span<const std::uint8_t> stored, std::uint64_t size,
                           bool compressed, std::uint32_t type_id, bool fallback);

  std::unique_ptr<Sink> sink_;
  ZevLimits limits_;
  // Label -> id, in label order; ids count up in the order of addition.
  std::map<ResourceNamespace, std::uint32_t> namespaces_;
  std::vector<Record> records_;
  KeySet keys_;
  std::unique_ptr<ZevCompressor> compressor_;
  bool finished_ = false;
  bool failed_ = false;
};

}  // namespace brindlecot_dat::archive
