// SPDX-License-Identifier: MIT
#include "brindlecot_dat/archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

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

namespace {

// The stored bytes of one entry, read from the file in pieces through one
// buffer: the bytes read and not yet consumed are pending there.
class StoredPieces {
 public:
  StoredPieces(const utils::FileExtPolyfill& file, const ZevEntry& entry,
               std::span<std::uint8_t> buffer) noexcept
      : file_(file), next_(entry.offset), end_(entry.offset + entry.comp_size), buffer_(buffer) {}

  std::span<const std::uint8_t> pending() const noexcept {
    return std::span<const std::uint8_t>(buffer_).subspan(pos_, have_ - pos_);
  }
  // The bytes of the entry not consumed yet, pending or unread.
  std::uint64_t left() const noexcept { return (end_ - next_) + (have_ - pos_); }
  std::uint64_t unread() const noexcept { return end_ - next_; }
  void consume(std::size_t count) noexcept { pos_ += count; }

  // Reads the next piece into the buffer, once every pending byte is
  // consumed.
  IoResult<void> read_next() {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
    if (auto read = file_.read_exact_at_compat(buffer_.first(count), next_); !read) return read;
    next_ += count;
    pos_ = 0;
    have_ = count;
    return {};
  }

  // Copies into `out` the bytes from `from` on, counted from the first byte
  // not consumed, without consuming them: the pending ones, then the file's.
  // The caller keeps from + out.size() within left().
  IoResult<void> peek(std::span<std::uint8_t> out, std::size_t from) const {
    const auto held = pending();
    if (from < held.size()) {
      const std::size_t count = std::min(held.size() - from, out.size());
      std::memcpy(out.data(), held.data() + from, count);
      out = out.subspan(count);
      from += count;
    }
    if (out.empty()) return {};
    return file_.read_exact_at_compat(out, next_ + (from - held.size()));
  }

  // Consumes `count` bytes, of which those past the pending ones are left
  // unread (a peek may have read them).
  void skip(std::uint64_t count) noexcept {
    const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(count, have_ - pos_));
    pos_ += held;
    next_ += count - held;
  }

  // Reads every byte not read yet, for nothing but the error reading it
  // may give.
  IoResult<void> drain() {
    pos_ = have_ = 0;
    while (next_ < end_) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
      if (auto read = file_.read_exact_at_compat(buffer_.first(count), next_); !read) return read;
      next_ += count;
    }
    return {};
  }

 private:
  const utils::FileExtPolyfill& file_;
  // The file offset of the first byte not read, and of the end of the entry.
  std::uint64_t next_;
  std::uint64_t end_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t have_ = 0;
};

// The magic numbers of the legacy formats v0.1 to v0.7, as little-endian
// words.
bool is_legacy_magic(std::uint32_t magic) noexcept {
  return magic == 0x1EB52FFDU || (magic >= 0xFD2FB522U && magic <= 0xFD2FB527U);
}

// Whether `in` holds the whole frame at its start, as decode_frame finds the
// frame's size: a frame found whole in a prefix of the stored bytes is the
// frame found in all of them, since finding it reads nothing past its end.
bool holds_whole_frame(std::span<const std::uint8_t> in) noexcept {
#if BRINDLECOT_ZSTD_LEGACY_ALL
  if (const LegacyDecoder* legacy = legacy_decoder_for(load_le<std::uint32_t>(in, 0))) {
    std::size_t frame_size = 0;
    unsigned long long bound = 0;
    legacy->find_frame_size(in.data(), in.size(), &frame_size, &bound);
    return !legacy_failed(frame_size) && frame_size <= in.size();
  }
#endif
  const std::size_t frame_size = ZSTD_findFrameCompressedSize(in.data(), in.size());
  return ZSTD_isError(frame_size) == 0U && frame_size <= in.size();
}

// Why a streamed read stopped: its own decoding (decided as the one-shot
// read decides it), a read of the stored bytes, or the sink.
struct StreamStop {
  enum class Kind { kBadData, kOutOfMemory, kRead, kSink } kind;
  std::optional<DatError> error;  // for kRead and kSink
};

tl::unexpected<StreamStop> stop(StreamStop::Kind kind) {
  return tl::make_unexpected(StreamStop{kind, std::nullopt});
}
template <class T, class E>
tl::unexpected<StreamStop> stop_with(StreamStop::Kind kind, Expected<T, E>& failed) {
  return tl::make_unexpected(StreamStop{kind, DatError(std::move(failed.error()))});
}
StreamStop::Kind kind_of(FrameFailure failure) noexcept {
  return failure == FrameFailure::kOutOfMemory ? StreamStop::Kind::kOutOfMemory
                                               : StreamStop::Kind::kBadData;
}

// What the frame layout needs of a current frame's header: its size, and the
// largest block the streaming decoder takes in it, min(window, 128 KiB).
//   magic (4) | descriptor (1) | [window byte (1)] | [dictionary id (0/1/2/4)]
//   | [content size (0/1/2/4/8)]
// The descriptor: bits 6-7 the content size field's code, bit 5 single
// segment (no window byte; the window is the content size), bits 0-1 the
// dictionary id's. Checked by the decoder, not here.
constexpr std::size_t kLargestFrameHeader = 18;
constexpr std::uint64_t kLargestBlock = std::uint64_t{128} * 1024;
struct FrameLayout {
  std::size_t header_size;
  std::uint64_t block_limit;
};
FrameLayout frame_layout(std::span<const std::uint8_t, kLargestFrameHeader> header) noexcept {
  constexpr std::array<std::size_t, 4> kIdSizes{0, 1, 2, 4};
  const std::uint8_t descriptor = header[4];
  const bool single_segment = (descriptor & 0x20U) != 0;
  const unsigned size_code = descriptor >> 6U;
  const std::size_t size_bytes =
      size_code == 0 ? (single_segment ? 1 : 0) : std::size_t{1} << size_code;
  const std::size_t window_at = 5;
  const std::size_t size_at = window_at + (single_segment ? 0 : 1) + kIdSizes[descriptor & 3U];
  std::uint64_t window = 0;
  if (single_segment) {
    for (std::size_t i = 0; i < size_bytes; ++i)
      window |= std::uint64_t{header[size_at + i]} << (8 * i);
    if (size_bytes == 2) window += 256;
  } else {
    const unsigned exponent = header[window_at] >> 3U;
    const std::uint64_t base = std::uint64_t{1} << std::min(10U + exponent, 63U);
    window = base + base / 8 * (header[window_at] & 7U);
  }
  return {size_at + size_bytes, std::min(window, kLargestBlock)};
}

// The frames of one entry's stored bytes, decoded into a sink through a
// streaming context, in pieces of `out`. Decided frame by frame as
// decompress_into decides it, with room for `capacity` bytes in all.
class FrameStream {
 public:
  FrameStream(ZSTD_DCtx* dctx, StoredPieces& stored, std::span<std::uint8_t> out,
              std::uint64_t capacity, EntrySink& sink, std::size_t piece_size) noexcept
      : dctx_(dctx),
        stored_(stored),
        out_(out),
        capacity_(capacity),
        sink_(sink),
        piece_size_(piece_size) {}

  // The number of bytes handed on.
  tl::expected<std::uint64_t, StreamStop> run() {
    while (true) {
      // At the start of a frame, or at the end of the stored bytes.
      const std::uint64_t left = stored_.left();
      if (left == 0) return written_;
      if (left < kFrameHeaderPrefix) return stop(StreamStop::Kind::kBadData);
      std::array<std::uint8_t, 4> magic_bytes{};
      if (auto read = stored_.peek(magic_bytes, 0); !read)
        return stop_with(StreamStop::Kind::kRead, read);
      const auto magic = load_le<std::uint32_t>(magic_bytes, 0);
      auto frameOrErr = is_legacy_magic(magic)      ? legacy_frame()
                        : magic == ZSTD_MAGICNUMBER ? current_frame()
                                                    // A skippable frame, or bytes
                                                    // that are no frame.
                                                    : pass_rest();
      if (!frameOrErr) return tl::make_unexpected(std::move(frameOrErr.error()));
    }
  }

 private:
  using Ended = tl::expected<bool, StreamStop>;

  // Gives `in` to the decoder until it has taken all of it and handed on
  // all it could, or the frame ends: whether it ended. Bytes of the stored
  // ones are consumed as the decoder takes them.
  Ended feed(std::span<const std::uint8_t> in_bytes, bool stored) {
    ZSTD_inBuffer in{in_bytes.data(), in_bytes.size(), 0};
    while (true) {
      ZSTD_outBuffer output{out_.data(), out_.size(), 0};
      const std::size_t taken_before = in.pos;
      const std::size_t status = ZSTD_decompressStream(dctx_, &output, &in);
      if (ZSTD_isError(status) != 0U) return stop(kind_of(failure_of(status)));
      if (stored) stored_.consume(in.pos - taken_before);
      // The one-shot read gives the frames room for the entry's size alone,
      // so more content than that is a frame that does not fit.
      if (output.pos > capacity_ - written_) return stop(StreamStop::Kind::kBadData);
      written_ += output.pos;
      if (output.pos != 0) {
        if (auto taken = sink_.take(out_.first(output.pos)); !taken)
          return stop_with(StreamStop::Kind::kSink, taken);
      }
      if (status == 0) return true;  // decoded and flushed
      const bool out_full = output.pos == output.size;
      if (in.pos == in.size && !out_full) return false;
      // Input and room were there, yet nothing moved: no call will move on.
      if (in.pos == taken_before && output.pos == 0) return stop(StreamStop::Kind::kBadData);
    }
  }

  // Feeds the next `count` stored bytes, or fewer if the frame ends first.
  Ended pass(std::uint64_t count) {
    while (count != 0) {
      if (stored_.pending().empty()) {
        // The frame goes on past the stored bytes: cut short.
        if (stored_.unread() == 0) return stop(StreamStop::Kind::kBadData);
        if (auto read = stored_.read_next(); !read) return stop_with(StreamStop::Kind::kRead, read);
      }
      const auto piece = stored_.pending().first(
          static_cast<std::size_t>(std::min<std::uint64_t>(count, stored_.pending().size())));
      const std::size_t before = stored_.pending().size();
      auto endedOrErr = feed(piece, true);
      if (!endedOrErr || *endedOrErr) return endedOrErr;
      count -= before - stored_.pending().size();
    }
    return false;
  }

  // Feeds stored bytes until the frame ends.
  tl::expected<void, StreamStop> pass_rest() {
    auto endedOrErr = pass(stored_.left() + 1);
    if (!endedOrErr) return tl::make_unexpected(std::move(endedOrErr.error()));
    return {};
  }

  // A current frame. The streaming decoder takes no raw or RLE block larger
  // than min(window, 128 KiB), which the one-shot decoder reads whole: such a
  // block is fed as blocks of that size, the same content, so that the
  // stream reads what the one-shot read reads. Everything else is fed as
  // stored, for the decoder to decide.
  tl::expected<void, StreamStop> current_frame() {
    std::array<std::uint8_t, kLargestFrameHeader> header{};
    const auto header_part =
        static_cast<std::size_t>(std::min<std::uint64_t>(header.size(), stored_.left()));
    if (auto read = stored_.peek(std::span(header).first(header_part), 0); !read)
      return stop_with(StreamStop::Kind::kRead, read);
    const FrameLayout layout = frame_layout(header);
    if (layout.header_size > header_part) return pass_rest();
    auto endedOrErr = pass(layout.header_size);
    while (endedOrErr && !*endedOrErr) {
      constexpr std::size_t kBlockHeader = 3;
      if (stored_.left() < kBlockHeader) return pass_rest();
      std::array<std::uint8_t, kBlockHeader> block{};
      if (auto read = stored_.peek(block, 0); !read)
        return stop_with(StreamStop::Kind::kRead, read);
      const std::uint32_t fields =
          block[0] | std::uint32_t{block[1]} << 8U | std::uint32_t{block[2]} << 16U;
      const bool last = (fields & 1U) != 0;
      const std::uint32_t type = (fields >> 1U) & 3U;
      const std::uint32_t size = fields >> 3U;
      constexpr std::uint32_t kRaw = 0;
      constexpr std::uint32_t kRle = 1;
      constexpr std::uint32_t kReserved = 3;
      if (type == kReserved) return pass_rest();
      if ((type == kRaw || type == kRle) && layout.block_limit != 0 && size > layout.block_limit) {
        endedOrErr = split_block(type == kRle, size, last, layout.block_limit);
      } else {
        endedOrErr = pass(kBlockHeader + (type == kRle ? 1 : std::uint64_t{size}));
      }
      // After the last block, its checksum if it has one.
      if (endedOrErr && !*endedOrErr && last) return pass_rest();
    }
    if (!endedOrErr) return tl::make_unexpected(std::move(endedOrErr.error()));
    return {};
  }

  // Feeds a raw or RLE block of `size` bytes as blocks of at most `limit`.
  Ended split_block(bool rle, std::uint32_t size, bool last, std::uint64_t limit) {
    std::array<std::uint8_t, 4> piece{};
    if (rle) {
      // Its one byte, after the block header; none left is a frame cut short.
      if (stored_.left() < 4) return pass_rest().map([] { return true; });
      if (auto read = stored_.peek(std::span(piece).subspan(3), 3); !read)
        return stop_with(StreamStop::Kind::kRead, read);
      stored_.skip(4);
    } else {
      stored_.skip(3);
    }
    for (std::uint32_t rest = size; rest != 0;) {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, limit));
      rest -= count;
      const std::uint32_t fields =
          count << 3U | (rle ? 1U : 0U) << 1U | (last && rest == 0 ? 1U : 0U);
      for (std::size_t i = 0; i < 3; ++i) piece[i] = static_cast<std::uint8_t>(fields >> (8 * i));
      auto endedOrErr = feed(std::span(piece).first(rle ? 4 : 3), false);
      if (endedOrErr && !*endedOrErr && !rle) endedOrErr = pass(count);
      if (!endedOrErr || *endedOrErr) return endedOrErr;
    }
    return false;
  }

  // A legacy frame. No streaming decoder of ours reads the legacy formats,
  // and the system library's would decide its own way: the frame is gathered
  // whole (in a buffer doubled until it holds it, or holds every byte left)
  // and decoded in one call, exactly as the one-shot read decodes it. Its
  // memory is the frame's, and the room the frames before it left.
  tl::expected<void, StreamStop> legacy_frame() {
    const std::uint64_t left = stored_.left();
    utils::ByteBuffer frame;
    // At least the magic number, which decode_frame reads first.
    std::size_t want = std::max({piece_size_, stored_.pending().size(), kFrameHeaderPrefix});
    while (true) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
      auto grownOrErr = utils::try_buffer(size);
      if (!grownOrErr) return stop(StreamStop::Kind::kOutOfMemory);
      if (!frame.empty()) std::memcpy(grownOrErr->data(), frame.data(), frame.size());
      if (auto read = stored_.peek(grownOrErr->span().subspan(frame.size()), frame.size()); !read)
        return stop_with(StreamStop::Kind::kRead, read);
      frame = std::move(*grownOrErr);
      if (size == left || holds_whole_frame(frame.span())) break;
      want = size * 2;
    }
    auto roomOrErr = utils::try_buffer(static_cast<std::size_t>(capacity_ - written_));
    if (!roomOrErr) return stop(StreamStop::Kind::kOutOfMemory);
    const auto stepOrErr = decode_frame(dctx_, frame.span(), roomOrErr->span());
    if (!stepOrErr) return stop(kind_of(stepOrErr.error()));
    stored_.skip(stepOrErr->read);
    written_ += stepOrErr->written;
    if (stepOrErr->written != 0) {
      if (auto taken = sink_.take(roomOrErr->span().first(stepOrErr->written)); !taken)
        return stop_with(StreamStop::Kind::kSink, taken);
    }
    // decode_frame may have used the context for a v0.5 to v0.7 frame: the
    // stream starts the next frame afresh.
    ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
    return {};
  }

  ZSTD_DCtx* dctx_;
  StoredPieces& stored_;
  std::span<std::uint8_t> out_;
  std::uint64_t capacity_;
  EntrySink& sink_;
  std::size_t piece_size_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<void> ZevReader::stream_entry_data(const ZevEntry& entry, EntryReadMemory& memory,
                                          EntrySink& sink, std::size_t piece_size) const {
  if (auto refused = entry_range_error(entry, file_len_)) {
    return tl::make_unexpected(std::move(*refused));
  }
  piece_size = std::max<std::size_t>(piece_size, 1);
  auto storedOrErr = EntryReadMemory::room(
      memory.stored_,
      static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, entry.comp_size)));
  if (!storedOrErr) return pass_error(storedOrErr);
  StoredPieces stored(*file_, entry, *storedOrErr);
  if ((entry.flags & ZevEntry::kFlagCompressed) == 0) {
    while (stored.unread() != 0) {
      if (auto read = stored.read_next(); !read) return pass_error(read);
      const auto piece = stored.pending();
      if (auto taken = sink.take(piece); !taken) return taken;
      stored.consume(piece.size());
    }
    return {};
  }

  auto decoded = [&]() -> tl::expected<std::uint64_t, StreamStop> {
    if (!memory.context_) {
      memory.context_.reset(ZSTD_createDCtx());
      if (!memory.context_) return stop(StreamStop::Kind::kOutOfMemory);
    }
    auto* const dctx = static_cast<ZSTD_DCtx*>(memory.context_.get());
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    // The one-shot read refuses no window size, nor may the stream: zstd's
    // default limit would refuse frames it reads.
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax,
                           ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
    // One byte of room past the entry's size at least, so that a frame
    // that goes on past it is seen to.
    auto outOrErr =
        EntryReadMemory::room(memory.output_, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                  piece_size, std::uint64_t{entry.size} + 1)));
    if (!outOrErr) return stop(StreamStop::Kind::kOutOfMemory);
    return FrameStream(dctx, stored, *outOrErr, entry.size, sink, piece_size).run();
  }();
  if (!decoded) {
    StreamStop& stopped = decoded.error();
    switch (stopped.kind) {
      case StreamStop::Kind::kRead:
      case StreamStop::Kind::kSink:
        return tl::make_unexpected(std::move(*stopped.error));
      case StreamStop::Kind::kBadData:
      case StreamStop::Kind::kOutOfMemory:
        break;
    }
    // The one-shot read reads every stored byte before it decodes one: a
    // read that fails is its error, whatever the bytes before it hold.
    if (auto read = stored.drain(); !read) return pass_error(read);
    if (stopped.kind == StreamStop::Kind::kOutOfMemory) {
      // As decompress_into reports it: never as data that cannot be read.
      return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
    }
    return tl::make_unexpected(DatError(DatError::DecompressionFailed{entry.file_id}));
  }
  if (*decoded != entry.size) {
    return tl::make_unexpected(size_mismatch(entry, static_cast<std::size_t>(*decoded)));
  }
  return {};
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
