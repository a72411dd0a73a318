// SPDX-License-Identifier: MIT
#include "archive_builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>

#include <zstd.h>

#include "brindlecot_dat/writer.hpp"

namespace brindlecot_fixtures {
namespace {

// The width written is sizeof(T), so the type of the value passed decides how many bytes change. A
// 32-bit 0x01020304 at 4 puts 04 03 02 01 at 4 to 7. Nothing grows here: the caller must have
// sized `out` already.
template <class T>
void put_le(Bytes& out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
}

void put_field(Bytes& out, std::size_t at, const LabelField& field) {
  std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Grows but never shrinks, and the added bytes are zero, so whatever a caller leaves unwritten is
// zero in the archive.
void ensure(Bytes& out, std::size_t size) {
  if (out.size() < size) out.resize(size);
}

}  // namespace

// The rest of the field stays zero. A label longer than the field loses its end without an error,
// and one that just fills it has no zero after it.
LabelField label_field(std::string_view label) {
  LabelField field{};
  std::copy_n(label.begin(), std::min(label.size(), field.size()), field.begin());
  return field;
}

Bytes to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

Bytes zstd_compress(const Bytes& content, int level, bool checksum) {
  // The bound is zstd's worst case for this content size, so incompressible content fits too; the
  // slack is cut off at the end.
  Bytes out(ZSTD_compressBound(content.size()));
  std::size_t n = 0;
  if (!checksum) {
    n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
  } else {
    // ZSTD_compress has no way to ask for a checksum, so this path needs a context that carries
    // the parameter. The unique_ptr frees it when the code below throws as well.
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(),
                                                                    &ZSTD_freeCCtx);
    if (!cctx) throw std::bad_alloc();
    n = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    // `n` holds either a size or an error code. Each step runs only if the one before succeeded,
    // so the first error survives to the single check below.
    if (ZSTD_isError(n) == 0U) n = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(n) == 0U) {
      n = ZSTD_compress2(cctx.get(), out.data(), out.size(), content.data(), content.size());
    }
  }
  if (ZSTD_isError(n) != 0U) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// The frame, byte by byte:
//   28 B5 2F FD  magic
//   80           descriptor: a 4-byte content size, a window byte
//   58           window byte: windowLog 10 + 11 = 21
//   content size, 4 bytes; then per block a 3-byte header and its one byte
Bytes zero_frame(std::uint32_t size) {
  constexpr std::uint32_t kBlock = 128 * 1024;
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x58};
  for (unsigned i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  for (std::uint32_t at = 0; at < size; at += kBlock) {
    // Size in the upper 21 bits, type 1 (RLE) in bits 1-2, last-block flag in bit 0. That gives
    // 0x100002, written 02 00 10, and 0x100003 for the last block. Each block stands for a full
    // 128 KiB, so a size of 1 MiB takes 8 blocks and the whole frame is 10 + 8 * 4 = 42 bytes.
    const std::uint32_t header = kBlock << 3U | 1U << 1U | (at + kBlock >= size ? 1U : 0U);
    for (unsigned i = 0; i < 3; ++i) frame.push_back(static_cast<std::uint8_t>(header >> (8 * i)));
    frame.push_back(0);
  }
  return frame;
}

// The declared size is written as given and never compared with `content`, so a test can make the
// two disagree. The content goes into one raw block.
Bytes zstd_frame_declaring(std::uint32_t content_size, const Bytes& content) {
  // Magic, then the frame header descriptor: 4-byte content size, single segment.
  Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0, 0, 0, 0};
  put_le(frame, 5, content_size);
  // Block header: last block, raw, its size in the upper 21 bits.
  const std::uint32_t block = 1U | (static_cast<std::uint32_t>(content.size()) << 3U);
  // Room for the block header at 9 to 11, right after the 9 bytes of magic, descriptor and size.
  // Three bytes of content give 1 | 3 << 3 = 0x19, written 19 00 00.
  frame.resize(frame.size() + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    frame[9 + i] = static_cast<std::uint8_t>(block >> (8 * i));
  }
  frame.insert(frame.end(), content.begin(), content.end());
  return frame;
}

// Unlike the current format's block header, this one is big-endian: the type in the top two bits
// of the first byte, the size in its low three bits and the two bytes after. Size 0x12345 gives
// low bits 1, then 23 45. Only 19 bits of the size are kept.
Bytes legacy_block_header(LegacyBlock type, std::uint32_t size) {
  return {static_cast<std::uint8_t>((static_cast<unsigned>(type) << 6) | ((size >> 16) & 0x07U)),
          static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
}

namespace {

// Only versions 6 and 7 record the content size, and in a single byte, so for them the blocks
// together must not exceed 255 bytes.
Bytes legacy_frame_header(int version, std::size_t content_size) {
  switch (version) {
    case 1:
      return {0xFD, 0x2F, 0xB5, 0x1E};
    case 2:
      return {0x22, 0xB5, 0x2F, 0xFD};
    case 3:
      return {0x23, 0xB5, 0x2F, 0xFD};
    case 4:
    case 5:
      // Window byte 0x06: windowLog 11 + 6 = 17. The high nibble is reserved
      // and must be zero.
      return {static_cast<std::uint8_t>(0x20 + version), 0xB5, 0x2F, 0xFD, 0x06};
    case 6:
      // Descriptor 0x45: bits 6-7 = 1 (a 1-byte content size follows),
      // bit 5 reserved zero, bit 4 = 0 (minimum match 4), bits 0-3 = 5
      // (windowLog 12 + 5 = 17).
      return {0x26, 0xB5, 0x2F, 0xFD, 0x45, static_cast<std::uint8_t>(content_size)};
    case 7:
      // Descriptor 0x20: bit 5 "single segment" (no window byte; the window
      // is the content), bits 6-7 = 0 which with single segment means a
      // 1-byte content size, no dictionary ID (bits 0-1), no checksum (bit 2).
      return {0x27, 0xB5, 0x2F, 0xFD, 0x20, static_cast<std::uint8_t>(content_size)};
    // An unknown version gets no header at all, and legacy_frame then returns the bare blocks.
    default:
      return {};
  }
}

}  // namespace

Bytes legacy_frame(int version, std::initializer_list<std::string_view> blocks) {
  // The header comes before the blocks but may hold their total size, so the sizes are added up
  // first.
  std::size_t content_size = 0;
  for (const auto block : blocks) content_size += block.size();
  Bytes frame = legacy_frame_header(version, content_size);
  for (const auto block : blocks) {
    append(frame, legacy_block_header(LegacyBlock::kRaw, static_cast<std::uint32_t>(block.size())));
    append(frame, to_bytes(block));
  }
  // The end mark is a block header with size 0 and no content after it.
  append(frame, legacy_block_header(LegacyBlock::kEnd, 0));
  return frame;
}

// A 4-byte count, 40 bytes for each namespace, then the tail: two namespaces and no tail make 84.
// It goes by the vector and not by namespace_count, so a falsified count does not move what
// follows.
std::uint64_t ArchiveImage::metadata_block_size() const {
  if (!with_metadata) return 0;
  return 4 + 40 * namespaces.size() + metadata_tail.size();
}

// Brings the counts, the metadata size and the index offset back in line with the vectors. bytes()
// does not call it: call it after changing the vectors, and set any deliberately wrong field
// afterwards, or it is overwritten.
void ArchiveImage::sync() {
  header.entry_count = static_cast<std::uint32_t>(entries.size());
  namespace_count = static_cast<std::uint32_t>(namespaces.size());
  header.metadata_size = static_cast<std::uint32_t>(metadata_block_size());
  header.index_offset = index_position();
}

// Writes the header fields as they stand, even when they contradict the content, while the
// sections are placed by the real sizes of the vectors. That is how a damaged archive can be
// described.
Bytes ArchiveImage::bytes() const {
  Bytes out(24);
  std::copy(header.magic.begin(), header.magic.end(), out.begin());
  put_le(out, 4, header.version);
  put_le(out, 8, header.entry_count);
  put_le(out, 12, header.index_offset);
  put_le(out, 20, header.metadata_size);
  out.insert(out.end(), data.begin(), data.end());

  if (with_metadata) {
    const std::size_t at = out.size();
    // The whole block is made at once because put_le and put_field write only into bytes that
    // exist.
    ensure(out, at + metadata_block_size());
    put_le(out, at, namespace_count);
    for (std::size_t i = 0; i < namespaces.size(); ++i) {
      const std::size_t rec = at + 4 + 40 * i;
      put_field(out, rec, namespaces[i].field);
      put_le(out, rec + 32, namespaces[i].start_index);
      put_le(out, rec + 36, namespaces[i].entry_count);
    }
    std::copy(metadata_tail.begin(), metadata_tail.end(),
              out.begin() + static_cast<std::ptrdiff_t>(at + 4 + 40 * namespaces.size()));
  }

  // The index goes where the data and metadata really end, whatever header.index_offset claims.
  const std::size_t index = out.size();
  ensure(out, index + 60 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryRecord& e = entries[i];
    const std::size_t rec = index + 60 * i;
    put_field(out, rec, e.field);
    put_le(out, rec + 32, e.file_id);
    put_le(out, rec + 36, e.type_id);
    put_le(out, rec + 40, e.offset);
    put_le(out, rec + 48, e.size);
    put_le(out, rec + 52, e.comp_size);
    out[rec + 56] = e.flags;
    out[rec + 57] = e.storage_id;
    put_le(out, rec + 58, e.reserved);
  }
  out.insert(out.end(), trailing.begin(), trailing.end());
  // Applied last, so the cut can fall in any section, even the header. It can only shorten the
  // archive.
  if (truncate_to && *truncate_to < out.size()) out.resize(*truncate_to);
  return out;
}

namespace {

// Entries in the index's order, so that their data lies in that order too.
void sort_entries(std::vector<Entry>& entries) {
  // Compares the padded fields as they are stored, so labels that differ only beyond the field's
  // length count as equal. Being stable, the sort keeps entries with the same label and file ID in
  // the order given.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const LabelField fa = label_field(a.namespace_label);
    const LabelField fb = label_field(b.namespace_label);
    if (fa != fb) return fa < fb;
    return a.file_id < b.file_id;
  });
}

template <class T>
T get_le(const Bytes& in, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // at() throws when the archive ends too soon, where [] would read past its end.
    value |= static_cast<std::uint64_t>(in.at(at + i)) << (8 * i);
  }
  return static_cast<T>(value);
}

LabelField get_field(const Bytes& in, std::size_t at) {
  LabelField field{};
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), field.size(), field.begin());
  return field;
}

// The image of a valid archive laid out as header | data | metadata | index.
ArchiveImage image_of(const Bytes& bytes) {
  ArchiveImage image;
  std::copy_n(bytes.begin(), 4, image.header.magic.begin());
  image.header.version = get_le<std::uint32_t>(bytes, 4);
  image.header.entry_count = get_le<std::uint32_t>(bytes, 8);
  image.header.index_offset = get_le<std::uint64_t>(bytes, 12);
  image.header.metadata_size = get_le<std::uint32_t>(bytes, 20);
  // The metadata block ends where the index begins, so its start is found backwards. With 100
  // bytes of data and one namespace, the index is at 168, the block is 44 bytes long and it starts
  // at 124 = 24 + 100.
  const std::size_t metadata = image.header.index_offset - image.header.metadata_size;
  image.data.assign(bytes.begin() + 24, bytes.begin() + static_cast<std::ptrdiff_t>(metadata));
  image.namespace_count = get_le<std::uint32_t>(bytes, metadata);
  for (std::size_t i = 0; i < image.namespace_count; ++i) {
    const std::size_t at = metadata + 4 + 40 * i;
    image.namespaces.push_back({get_field(bytes, at), get_le<std::uint32_t>(bytes, at + 32),
                                get_le<std::uint32_t>(bytes, at + 36)});
  }
  for (std::size_t i = 0; i < image.header.entry_count; ++i) {
    const std::size_t at = image.header.index_offset + 60 * i;
    EntryRecord e;
    e.field = get_field(bytes, at);
    e.file_id = get_le<std::uint32_t>(bytes, at + 32);
    e.type_id = get_le<std::uint32_t>(bytes, at + 36);
    e.offset = get_le<std::uint64_t>(bytes, at + 40);
    e.size = get_le<std::uint32_t>(bytes, at + 48);
    e.comp_size = get_le<std::uint32_t>(bytes, at + 52);
    e.flags = bytes.at(at + 56);
    e.storage_id = bytes.at(at + 57);
    e.reserved = get_le<std::uint16_t>(bytes, at + 58);
    image.entries.push_back(e);
  }
  return image;
}

[[noreturn]] void refused(const brindlecot_dat::DatError& error) {
  throw std::runtime_error("the archive writer refused: " + error.message());
}

}  // namespace

// Goes through the real ZevWriter and parses the file it wrote, so a refusal by the writer becomes
// an exception. Entry::checksum has no effect here; only forge_archive uses it.
ArchiveImage make_archive(std::vector<Entry> entries,
                          const std::vector<std::string>& empty_namespaces) {
  sort_entries(entries);
  using brindlecot_dat::archive::Compression;
  // Declared before the writer and the input stream, so it is destroyed after them and the
  // directory is removed once both are gone.
  const TempDir dir;
  const auto path = dir.path() / "made.zev";
  auto writer = brindlecot_dat::archive::ZevWriter::create(path);
  if (!writer) refused(writer.error());
  for (const std::string& label : empty_namespaces) {
    if (auto added = writer->add_namespace(label); !added) refused(added.error());
  }
  for (const Entry& entry : entries) {
    const brindlecot_dat::archive::EntrySettings settings{
        0, entry.fallback, entry.compress ? Compression::kAlways : Compression::kNever};
    if (auto added = writer->add(entry.namespace_label, entry.file_id, entry.content, settings);
        !added) {
      refused(added.error());
    }
  }
  if (auto finished = writer->finish(); !finished) refused(finished.error());
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // image_of fills in neither metadata_tail nor trailing, so an archive with bytes in either place
  // fails the comparison below.
  ArchiveImage image = image_of(bytes);
  // The image must give back exactly what the writer wrote.
  if (image.bytes() != bytes) throw std::runtime_error("archive image differs from the archive");
  return image;
}

// Builds the image without ZevWriter, so entries reach the index without the writer's checks:
// duplicate keys are kept and overlong labels are cut by label_field.
ArchiveImage forge_archive(std::vector<Entry> entries,
                           const std::vector<std::string>& empty_namespaces) {
  sort_entries(entries);

  ArchiveImage image;
  for (const Entry& entry : entries) {
    const Bytes stored =
        entry.compress ? zstd_compress(entry.content, 3, entry.checksum) : entry.content;
    EntryRecord record;
    record.field = label_field(entry.namespace_label);
    record.file_id = entry.file_id;
    // Offsets count from the start of the file, past the 24-byte header, and must be taken before
    // this entry's bytes are appended. Stored sizes of 3 and 5 give offsets 24 and 27.
    record.offset = 24 + image.data.size();
    record.size = static_cast<std::uint32_t>(entry.content.size());
    record.comp_size = static_cast<std::uint32_t>(stored.size());
    // Bit 0 marks compressed content and bit 2 a fallback entry; both together give 0x05.
    record.flags =
        static_cast<std::uint8_t>((entry.compress ? 0x01 : 0) | (entry.fallback ? 0x04 : 0));
    image.data.insert(image.data.end(), stored.begin(), stored.end());
    image.entries.push_back(record);
  }

  std::vector<LabelField> labels;
  for (const EntryRecord& e : image.entries) labels.push_back(e.field);
  for (const std::string& label : empty_namespaces) labels.push_back(label_field(label));
  // std::unique drops only neighbouring duplicates, so the sort must come first. It also puts the
  // namespaces in the same order as the entries, which the start indices below rely on.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  // Each namespace starts where the one before ends. Labels with 2, 0 and 1 entries get starts 0,
  // 2 and 2, so an empty namespace shares its start with the next.
  std::uint32_t start = 0;
  for (const LabelField& field : labels) {
    const auto count = static_cast<std::uint32_t>(
        std::count_if(image.entries.begin(), image.entries.end(),
                      [&](const EntryRecord& e) { return e.field == field; }));
    image.namespaces.push_back(NamespaceRecord{field, start, count});
    start += count;
  }
  image.sync();
  return image;
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("brindlecot-test-" + std::to_string(random()));
    // False means that the name is already taken, and another number is tried; other failures
    // throw. A directory that someone else made is therefore never adopted, nor removed by the
    // destructor.
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the directory, and removal needs them back. Both calls
  // report through `ec`, since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const Bytes& bytes) const {
  auto path = path_ / utf8_path(name);
  write_file(path, bytes);
  return path;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so it is reported here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists this directory only, without descending. The names are UTF-8 on every platform, and the
// set makes them independent of the order in which the directory returns them.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace(name.begin(), name.end());
  }
  return names;
}

std::filesystem::path utf8_path(std::string_view text) {
  // A path made from char8_t text is read as UTF-8, where plain char would be taken in the
  // platform's native encoding.
  return {std::u8string(text.begin(), text.end())};
}

}  // namespace brindlecot_fixtures
