// SPDX-License-Identifier: MIT
#include "brindlecot_dat/archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>
#include <zstd.h>
#include <boost/iterator/counting_iterator.hpp>
#if BRINDLECOT_ZSTD_LEGACY_ALL
#include <zstd_v01.h>
#include <zstd_v02.h>
#include <zstd_v03.h>
#include <zstd_v04.h>
#endif
#include <zstd_errors.h>

#include "brindlecot_dat/little_endian.hpp"
#include "zev_records.hpp"

namespace brindlecot_dat::archive {
namespace {

using utils::ByteBuffer;
using utils::load_le;

// Overflow-checked arithmetic for every size and offset taken from the file:
// a wrapped sum would compare as though it pointed inside the file.
template <class T>
std::optional<T> checked_add(T a, T b) noexcept {
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
template <class T>
std::optional<T> checked_mul(T a, T b) noexcept {
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

DatError corruption(std::string message) { return DatError::Corruption{std::move(message)}; }

// The corruption of the archive's own structure, as opposed to one entry's:
// these messages name the format first.
template <class... Args>
DatError zev_corruption(fmt::format_string<Args...> format, Args&&... args) {
  return corruption("ZEV " + fmt::format(format, std::forward<Args>(args)...));
}

// The error of a failed call, passed on as this file's error: the one line
// that ends a function where a call it made failed.
template <class T, class E>
tl::unexpected<DatError> pass_error(Expected<T, E>& failed) {
  return tl::make_unexpected(DatError(std::move(failed.error())));
}

constexpr std::uint64_t kHeaderSize = sizeof(records::Header);
constexpr std::uint32_t kEntryRecordSize = sizeof(records::EntryRecord);

// Where entry record `position` starts. Opening checked that the whole index
// lies within the file, so for a position in it this does not wrap.
std::uint64_t entry_record_offset(const ZevHeader& header, std::uint32_t position) noexcept {
  return header.index_offset + std::uint64_t{kEntryRecordSize} * position;
}

// The namespace records of a metadata block: what follows its count.
records::RecordTable<records::NamespaceRecord> namespace_records(
    std::span<const std::uint8_t> block) noexcept {
  constexpr std::size_t kCountSize = sizeof(records::NamespaceCount);
  return records::RecordTable<records::NamespaceRecord>(
      block.size() < kCountSize ? std::span<const std::uint8_t>() : block.subspan(kCountSize));
}

}  // namespace

namespace {

// The reader of a file just opened at `path`, or the failure to open it,
// which names `path`.
Result<std::unique_ptr<ZevReader>> read_opened(IoResult<std::unique_ptr<utils::File>> fileOrErr,
                                               const std::filesystem::path& path) {
  if (!fileOrErr) {
    return tl::make_unexpected(DatError(DatError::PathError{path, std::move(fileOrErr.error())}));
  }
  return ZevReader::from_source(std::move(*fileOrErr));
}

}  // namespace

Result<std::unique_ptr<ZevReader>> ZevReader::open(const std::filesystem::path& path) {
  return read_opened(utils::File::open_read_only(path), path);
}

Result<std::unique_ptr<ZevReader>> ZevReader::open_at(utils::DirectoryHandle dir,
                                                      const std::filesystem::path& name,
                                                      const std::filesystem::path& path) {
  return read_opened(utils::File::open_read_only_at(dir, name), path);
}

Result<std::unique_ptr<ZevReader>> ZevReader::from_source(
    std::unique_ptr<utils::FileExtPolyfill> file) {
  // Returning early drops `file`, which closes it: no partly opened reader exists.
  auto headerOrErr = records::read_record<records::Header>(*file, 0);
  if (!headerOrErr) return pass_error(headerOrErr);
  const ZevHeader& header = *headerOrErr;
  if (header.magic != records::kMagic) {
    return tl::make_unexpected(DatError(DatError::InvalidMagic{"ZEV"}));
  }
  if (header.version != records::kVersion) {
    return tl::make_unexpected(DatError(DatError::UnsupportedVersion{header.version}));
  }
  auto lenOrErr = file->len_compat();
  if (!lenOrErr) return pass_error(lenOrErr);
  const std::uint64_t file_len = *lenOrErr;

  const auto index_size = checked_mul<std::uint32_t>(header.entry_count, kEntryRecordSize);
  if (!index_size) return tl::make_unexpected(zev_corruption("index size overflow"));
  const auto index_end = checked_add<std::uint64_t>(header.index_offset, *index_size);
  if (!index_end) return tl::make_unexpected(zev_corruption("index range overflow"));
  if (*index_end > file_len) {
    return tl::make_unexpected(
        zev_corruption("index extends beyond file size ({} > {})", *index_end, file_len));
  }
  if (header.index_offset < header.metadata_size) {
    return tl::make_unexpected(zev_corruption("metadata offset underflow"));
  }
  const std::uint64_t metadata_offset = header.index_offset - header.metadata_size;
  if (metadata_offset < kHeaderSize) {
    return tl::make_unexpected(
        zev_corruption("metadata offset {} is within header area", metadata_offset));
  }
  if (header.entry_count != 0 && header.metadata_size == 0) {
    return tl::make_unexpected(
        zev_corruption("v2 archives with entries must include namespace metadata"));
  }
  auto spansOrErr = read_namespace_spans(*file, file_len, metadata_offset, header.metadata_size,
                                         header.entry_count);
  if (!spansOrErr) return pass_error(spansOrErr);
  return std::unique_ptr<ZevReader>(
      new ZevReader(std::move(file), header, file_len, std::move(*spansOrErr)));
}

namespace {

// Blocks up to this size are read whole in one read, as the count alone
// would cost the same read.
constexpr std::uint32_t kCountFirstAbove = 4096;

// The refusal of a block whose size is not what its count requires.
std::optional<DatError> metadata_size_mismatch(std::uint32_t metadata_size,
                                               std::uint32_t namespace_count) {
  // In 64 bits the required size cannot wrap.
  const std::uint64_t required = sizeof(records::NamespaceCount) +
                                 sizeof(records::NamespaceRecord) * std::uint64_t{namespace_count};
  if (required == metadata_size) return std::nullopt;
  return zev_corruption("metadata size mismatch: header says {}, metadata contents require {}",
                        metadata_size, required);
}

}  // namespace

Result<NamespaceSpans> read_namespace_spans(const utils::FileExtPolyfill& file,
                                            std::uint64_t file_len, std::uint64_t metadata_offset,
                                            std::uint32_t metadata_size,
                                            std::uint32_t entry_count) {
  if (metadata_size == 0) return NamespaceSpans();
  // A forged size costs nothing: when the block lies within the file, its
  // count is read first, and a count that cannot match is refused before
  // the block is allocated or read (reading it could only end in the same
  // refusal). A block of one page costs no more to read whole than its count.
  if (metadata_size > kCountFirstAbove && metadata_offset <= file_len &&
      file_len - metadata_offset >= metadata_size) {
    // A read that fails is the whole read's to report, below, as before.
    if (auto count = records::read_record<records::NamespaceCount>(file, metadata_offset)) {
      if (auto mismatch = metadata_size_mismatch(metadata_size, *count))
        return tl::make_unexpected(std::move(*mismatch));
    }
  }
  // Its size is bounded by the file length, which opening has already
  // checked. Left unwritten until read, so it costs only what the read
  // fills.
  auto blockOrErr = utils::try_buffer(metadata_size);
  if (!blockOrErr) return pass_error(blockOrErr);
  ByteBuffer& block = *blockOrErr;
  if (auto read = file.read_exact_at_compat(block.span(), metadata_offset); !read)
    return pass_error(read);
  if (block.size() < sizeof(records::NamespaceCount)) {
    return tl::make_unexpected(DatError(DecodeError::unexpected_eof()));
  }
  const auto namespace_count = records::read_record<records::NamespaceCount>(
      block.span().first<sizeof(records::NamespaceCount)>());
  if (auto mismatch = metadata_size_mismatch(metadata_size, namespace_count))
    return tl::make_unexpected(std::move(*mismatch));
  // The size matched the count: the table holds namespace_count records.
  const auto table = namespace_records(block.span());

  std::uint32_t expected_start = 0;
  std::optional<ResourceNamespace> previous;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto record = table[i];
    auto nsOrErr = ResourceNamespace::from_bytes(record.label);
    if (!nsOrErr) return pass_error(nsOrErr);
    if (previous && !(*previous < *nsOrErr)) {
      return tl::make_unexpected(zev_corruption("namespace metadata is not strictly sorted"));
    }
    if (record.start_index != expected_start) {
      return tl::make_unexpected(
          zev_corruption("namespace metadata is not contiguous: expected start {}, found {}",
                         expected_start, record.start_index));
    }
    const auto span_end = checked_add<std::uint32_t>(record.start_index, record.entry_count);
    if (!span_end) return tl::make_unexpected(zev_corruption("namespace span overflow"));
    if (*span_end > entry_count) {
      return tl::make_unexpected(zev_corruption(
          "namespace span exceeds total entry count ({} > {})", *span_end, entry_count));
    }
    previous = *nsOrErr;
    expected_start = *span_end;
  }
  if (expected_start != entry_count) {
    return tl::make_unexpected(
        zev_corruption("namespace metadata covered {} entries but header declares {}",
                       expected_start, entry_count));
  }
  return NamespaceSpans(std::move(block), table.size());
}

NamespaceSpan NamespaceSpans::operator[](std::size_t i) const {
  const auto record = namespace_records(block_.span())[i];
  // The block's labels all passed from_bytes before this index was made.
  return NamespaceSpan{ResourceNamespace(record.label), record.start_index, record.entry_count};
}

std::span<const std::uint8_t, ResourceNamespace::kSize> NamespaceSpans::field(
    std::size_t i) const noexcept {
  static_assert(offsetof(records::NamespaceRecord, label) == 0);
  return namespace_records(block_.span()).bytes(i).first<ResourceNamespace::kSize>();
}

std::string_view NamespaceSpans::label(std::size_t i) const noexcept {
  const auto bytes = field(i);
  // Checked at reading: the label, then zeros to the end of the field.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(bytes.data()),
          static_cast<std::size_t>(end - bytes.begin())};
}

std::optional<std::size_t> ZevReader::find_span(const ResourceNamespace& ns) const {
  // Labels order as their zero-padded fields do, byte by byte.
  const auto key = ns.bytes();
  const boost::counting_iterator<std::size_t> first(0);
  const boost::counting_iterator<std::size_t> last(namespaces_.size());
  const auto found = std::partition_point(first, last, [&](std::size_t i) {
    const auto field = namespaces_.field(i);
    return std::lexicographical_compare(field.begin(), field.end(), key.begin(), key.end());
  });
  if (found == last || !std::equal(key.begin(), key.end(), namespaces_.field(*found).begin())) {
    return std::nullopt;
  }
  return *found;
}

Result<ResourceCopy> ZevReader::find_entry_in_namespace(std::string_view namespace_label,
                                                        std::uint32_t file_id) const {
  auto nsOrErr = ResourceNamespace::new_(namespace_label);
  if (!nsOrErr) return pass_error(nsOrErr);
  const auto not_found = [file_id] {
    return tl::make_unexpected(DatError(DatError::NotFound{file_id}));
  };
  const auto span_index = find_span(*nsOrErr);
  if (!span_index) return not_found();
  const NamespaceSpan span = namespaces_[*span_index];
  if (span.entry_count == 0) return not_found();

  // Inclusive bounds in record positions; opening guaranteed that the span
  // ends within entry_count, so start + count - 1 does not wrap.
  std::uint32_t lo = span.start_index;
  std::uint32_t hi = span.start_index + (span.entry_count - 1);
  while (true) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    auto entryOrErr = read_record(mid);
    if (!entryOrErr) return pass_error(entryOrErr);
    const ZevEntry& entry = *entryOrErr;
    if (entry.file_id == file_id) return ResourceCopy{0, *span_index, mid, entry};
    if (entry.file_id > file_id) {
      if (mid == lo) return not_found();
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (hi < lo) return not_found();
  }
}

Result<ZevEntry> ZevReader::read_record(std::uint32_t position) const {
  auto entryOrErr =
      records::read_record<records::EntryRecord>(*file_, entry_record_offset(header_, position));
  if (!entryOrErr) return pass_error(entryOrErr);
  return *entryOrErr;
}

Result<ZevEntry> ZevReader::entry_at(std::uint32_t position) const {
  if (position >= header_.entry_count) {
    return tl::make_unexpected(DatError(DatError::Other{fmt::format(
        "entry position {} is past the index of {} entries", position, header_.entry_count)}));
  }
  return read_record(position);
}

namespace {

// The refusal of an entry whose stored bytes do not lie within the file.
std::optional<DatError> entry_range_error(const ZevEntry& entry, std::uint64_t file_len) {
  const auto end = checked_add<std::uint64_t>(entry.offset, entry.comp_size);
  if (!end) {
    return corruption(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}",
                                  entry.file_id, entry.offset, entry.comp_size));
  }
  if (*end > file_len) {
    return corruption(fmt::format(
        "Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
        entry.file_id, entry.offset, entry.comp_size, file_len));
  }
  return std::nullopt;
}

DatError size_mismatch(const ZevEntry& entry, std::size_t got) {
  return corruption(fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}",
                                entry.file_id, entry.size, got));
}

// Decompresses `data` into `out`: how many bytes it wrote, none when the
// data is not valid compressed data or would not fit, or the out-of-memory
// error.
IoResult<std::optional<std::size_t>> decompress_into(ZSTD_DCtx* dctx,
                                                     std::span<const std::uint8_t> data,
                                                     std::span<std::uint8_t> out);

}  // namespace

Result<ByteBuffer> ZevReader::read_entry_data(const ZevEntry& entry) const {
  if (auto refused = entry_range_error(entry, file_len_)) {
    return tl::make_unexpected(std::move(*refused));
  }
  auto storedOrErr = utils::try_buffer(entry.comp_size);
  if (!storedOrErr) return pass_error(storedOrErr);
  ByteBuffer stored = std::move(*storedOrErr);
  if (auto read = file_->read_exact_at_compat(stored.span(), entry.offset); !read)
    return pass_error(read);
  if ((entry.flags & ZevEntry::kFlagCompressed) == 0) return stored;

  auto decompressedOrErr = decompress_zstd(stored.span(), entry.size);
  if (!decompressedOrErr) return pass_error(decompressedOrErr);
  auto& output = *decompressedOrErr;
  if (!output) return tl::make_unexpected(DatError(DatError::DecompressionFailed{entry.file_id}));
  if (output->size() != entry.size)
    return tl::make_unexpected(size_mismatch(entry, output->size()));
  return std::move(*output);
}

Result<std::span<const std::uint8_t>> ZevReader::read_entry_data(const ZevEntry& entry,
                                                                 EntryReadMemory& memory) const {
  if (auto refused = entry_range_error(entry, file_len_)) {
    return tl::make_unexpected(std::move(*refused));
  }
  auto storedOrErr = EntryReadMemory::room(memory.stored_, entry.comp_size);
  if (!storedOrErr) return pass_error(storedOrErr);
  const std::span<std::uint8_t> stored = *storedOrErr;
  if (auto read = file_->read_exact_at_compat(stored, entry.offset); !read) return pass_error(read);
  if ((entry.flags & ZevEntry::kFlagCompressed) == 0) return stored;

  if (!memory.context_) {
    memory.context_.reset(ZSTD_createDCtx());
    if (!memory.context_) return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
  }
  auto outputOrErr = EntryReadMemory::room(memory.output_, entry.size);
  if (!outputOrErr) return pass_error(outputOrErr);
  auto writtenOrErr =
      decompress_into(static_cast<ZSTD_DCtx*>(memory.context_.get()), stored, *outputOrErr);
  if (!writtenOrErr) return pass_error(writtenOrErr);
  if (!*writtenOrErr) {
    return tl::make_unexpected(DatError(DatError::DecompressionFailed{entry.file_id}));
  }
  if (**writtenOrErr != entry.size)
    return tl::make_unexpected(size_mismatch(entry, **writtenOrErr));
  return outputOrErr->first(entry.size);
}

EntryReadMemory::EntryReadMemory() noexcept = default;
EntryReadMemory::EntryReadMemory(EntryReadMemory&&) noexcept = default;
EntryReadMemory& EntryReadMemory::operator=(EntryReadMemory&&) noexcept = default;
EntryReadMemory::~EntryReadMemory() = default;

void EntryReadMemory::FreeContext::operator()(void* context) const noexcept {
  ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(context));
}

IoResult<std::span<std::uint8_t>> EntryReadMemory::room(ByteBuffer& buffer, std::size_t size) {
  if (buffer.size() < size) {
    // The old buffer goes first, so that the two are never held at once.
    buffer = ByteBuffer();
    auto grownOrErr = utils::try_buffer(size);
    if (!grownOrErr) return tl::make_unexpected(std::move(grownOrErr.error()));
    buffer = std::move(*grownOrErr);
  }
  return buffer.span().first(size);
}

namespace {

#if BRINDLECOT_ZSTD_LEGACY_ALL
// Frames of the legacy formats v0.1 to v0.4, which the system library was
// built without: their magic numbers (as little-endian words) and the decoder
// built beside it for each. Every other frame is the system library's.
struct LegacyDecoder {
  std::uint32_t magic;
  void (*find_frame_size)(const void* src, std::size_t src_size, std::size_t* compressed_size,
                          unsigned long long* decompressed_bound);
  std::size_t (*decompress)(void* dst, std::size_t capacity, const void* src, std::size_t src_size);
};
constexpr std::array<LegacyDecoder, 4> kLegacyDecoders{{
    {0x1EB52FFDU, ZSTDv01_findFrameSizeInfoLegacy, ZSTDv01_decompress},
    {0xFD2FB522U, ZSTDv02_findFrameSizeInfoLegacy, ZSTDv02_decompress},
    {0xFD2FB523U, ZSTDv03_findFrameSizeInfoLegacy, ZSTDv03_decompress},
    {0xFD2FB524U, ZSTDv04_findFrameSizeInfoLegacy, ZSTDv04_decompress},
}};

const LegacyDecoder* legacy_decoder_for(std::uint32_t magic) noexcept {
  for (const LegacyDecoder& legacy : kLegacyDecoders)
    if (legacy.magic == magic) return &legacy;
  return nullptr;
}

// The four decoders share one error convention; v0.4 declares its own test
// without defining it, so the first one's serves for all.
bool legacy_failed(std::size_t code) noexcept { return ZSTDv01_isError(code) != 0U; }
#endif

constexpr std::uint32_t kSkippableMask = 0xFFFFFFF0U;
constexpr std::uint32_t kSkippableStart = 0x184D2A50U;
// The library reads no frame from fewer bytes than this; a shorter rest is
// input it did not consume.
constexpr std::size_t kFrameHeaderPrefix = 5;

// Decodes the frame at the start of `in` into `out`: how many bytes it read
// and how many it wrote, or why it could not.
struct FrameStep {
  std::size_t read;
  std::size_t written;
};
enum class FrameFailure {
  kBadData,  // not valid compressed data, cut short, or too large for `out`
  kOutOfMemory,
};
FrameFailure failure_of(std::size_t code) noexcept {
  return ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation ? FrameFailure::kOutOfMemory
                                                                 : FrameFailure::kBadData;
}
tl::expected<FrameStep, FrameFailure> decode_frame(ZSTD_DCtx* dctx,
                                                   std::span<const std::uint8_t> in,
                                                   std::span<std::uint8_t> out) {
  const auto magic = load_le<std::uint32_t>(in, 0);
  // An empty destination may be a null pointer, and the decoders do pointer
  // arithmetic on it even with no room (undefined, and a sanitizer stop):
  // they get a byte of ours instead, still with capacity 0.
  std::uint8_t no_room = 0;
  std::uint8_t* const dst = out.empty() ? &no_room : out.data();
#if BRINDLECOT_ZSTD_LEGACY_ALL
  if (const LegacyDecoder* legacy = legacy_decoder_for(magic)) {
    std::size_t frame_size = 0;
    unsigned long long bound = 0;
    legacy->find_frame_size(in.data(), in.size(), &frame_size, &bound);
    // A frame said to be longer than the input left is cut short.
    if (legacy_failed(frame_size) || frame_size > in.size())
      return tl::make_unexpected(FrameFailure::kBadData);
    const std::size_t written = legacy->decompress(dst, out.size(), in.data(), frame_size);
    if (legacy_failed(written)) return tl::make_unexpected(failure_of(written));
    return FrameStep{frame_size, written};
  }
#endif
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(in.data(), in.size());
  if (ZSTD_isError(frame_size) != 0U) return tl::make_unexpected(FrameFailure::kBadData);
  if ((magic & kSkippableMask) == kSkippableStart) return FrameStep{frame_size, 0};
  const std::size_t written = ZSTD_decompressDCtx(dctx, dst, out.size(), in.data(), frame_size);
  if (ZSTD_isError(written) != 0U) return tl::make_unexpected(failure_of(written));
  return FrameStep{frame_size, written};
}

IoResult<std::optional<std::size_t>> decompress_into(ZSTD_DCtx* dctx,
                                                     std::span<const std::uint8_t> data,
                                                     std::span<std::uint8_t> out) {
  // Frame by frame into the one buffer, as the library's one-call
  // decompression of several frames does, so that frames of the legacy
  // formats can go to their own decoders.
  std::span<const std::uint8_t> in = data;
  std::size_t written = 0;
  while (in.size() >= kFrameHeaderPrefix) {
    const auto stepOrErr = decode_frame(dctx, in, out.subspan(written));
    if (!stepOrErr) {
      // Running out of memory says nothing about the data: it is reported
      // as such, never as data that cannot be decompressed.
      if (stepOrErr.error() == FrameFailure::kOutOfMemory) {
        return tl::make_unexpected(IoError::from_errno(ENOMEM));
      }
      return std::nullopt;
    }
    in = in.subspan(stepOrErr->read);
    written += stepOrErr->written;
  }
  if (!in.empty()) return std::nullopt;
  return written;
}

}  // namespace

IoResult<std::optional<ByteBuffer>> decompress_zstd(std::span<const std::uint8_t> data,
                                                    std::uint32_t expected_size) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(),
                                                                  &ZSTD_freeDCtx);
  if (!dctx) return tl::make_unexpected(IoError::from_errno(ENOMEM));
  // Left unwritten: zstd fills what the content needs, so a capacity far
  // larger than the content (a forged size) costs address space, not memory.
  auto outputOrErr = utils::try_buffer(expected_size);
  if (!outputOrErr) return tl::make_unexpected(std::move(outputOrErr.error()));
  ByteBuffer& output = *outputOrErr;
  auto writtenOrErr = decompress_into(dctx.get(), data, output.span());
  if (!writtenOrErr) return tl::make_unexpected(std::move(writtenOrErr.error()));
  if (!*writtenOrErr) return std::nullopt;
  output.truncate(**writtenOrErr);
  return std::optional<ByteBuffer>(std::move(output));
}

void ZevEntryWalk::advance() {
  const std::uint32_t total = reader_->header_.entry_count;
  if (ended_ || next_ == total) {
    current_.reset();
    return;
  }
  const auto fail = [this](auto& failed) {
    ended_ = true;
    current_.emplace(pass_error(failed));
  };
  if (next_ - block_start_ >= block_count_) {
    const std::uint32_t count = std::min(kBlockRecords, total - next_);
    // One buffer for the whole walk, at the size of its largest block.
    const std::size_t bytes_needed = std::size_t{kEntryRecordSize} * count;
    if (block_.size() < bytes_needed) {
      auto blockOrErr = utils::try_buffer(bytes_needed);
      if (!blockOrErr) return fail(blockOrErr);
      block_ = std::move(*blockOrErr);
    }
    const auto bytes = block_.span().first(bytes_needed);
    if (auto read = reader_->file_->read_exact_at_compat(
            bytes, entry_record_offset(reader_->header_, next_));
        !read)
      return fail(read);
    block_start_ = next_;
    block_count_ = count;
  }
  // The spans are contiguous and cover the index (checked at opening); empty
  // spans are passed over.
  while (next_ >= span_end_) {
    const NamespaceSpan span = reader_->namespaces_[spans_taken_++];
    span_end_ = std::uint64_t{span.start_index} + span.entry_count;
  }
  // The block holds block_count_ records from block_start_, next_ among them.
  const records::RecordTable<records::EntryRecord> block(
      block_.span().first(std::size_t{kEntryRecordSize} * block_count_));
  current_.emplace(ResourceCopy{0, spans_taken_ - 1, next_, block[next_ - block_start_]});
  ++next_;
}

Result<ByteBuffer> ZevReader::get_file_by_key(ResourceKey key) const {
  auto copyOrErr = find_entry_in_namespace(key.namespace_, key.file_id);
  if (!copyOrErr) return pass_error(copyOrErr);
  return read_entry_data(copyOrErr->entry);
}

std::optional<ResourceCopy> ZevReader::find_by_key(ResourceKey key) const {
  auto copyOrErr = find_entry_in_namespace(key.namespace_, key.file_id);
  if (!copyOrErr) return std::nullopt;
  return *copyOrErr;
}

Result<ByteBuffer> ZevReader::read_found(ResourceKey /*key*/, const ResourceCopy& found) const {
  return read_entry_data(found.entry);
}

bool ZevReader::has_namespace(std::string_view label) const {
  const auto nsOrErr = ResourceNamespace::new_(label);
  return nsOrErr && find_span(*nsOrErr).has_value();
}

}  // namespace brindlecot_dat::archive
