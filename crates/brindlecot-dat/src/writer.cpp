// SPDX-License-Identifier: MIT
#include "brindlecot_dat/writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

#include <fmt/format.h>
// For ZSTD_c_stableInBuffer and ZSTD_getCParams, which the streamed add
// needs to give the one-shot frame (zstd 1.5 has both).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "platform/platform.hpp"
#include "zev_records.hpp"

namespace brindlecot_dat::archive {
namespace {

using utils::ByteBuffer;

// The sizes come from the record structs, so a changed field there changes the file layout, the
// offsets computed in finish() and the place of the first entry.
constexpr std::uint64_t kHeaderSize = sizeof(records::Header);
constexpr std::uint64_t kEntryRecordSize = sizeof(records::EntryRecord);
constexpr std::uint64_t kNamespaceRecordSize = sizeof(records::NamespaceRecord);
constexpr std::uint64_t kCountSize = sizeof(records::NamespaceCount);
// Writes smaller than this are gathered; larger data goes out in one call.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// The key no entry has: namespace ids stay below the namespace limit.
constexpr std::uint64_t kNoKey = std::numeric_limits<std::uint64_t>::max();

DatError other(std::string message) { return DatError::Other{std::move(message)}; }

// Copies the record's bytes exactly as they lie in memory, so the struct is the file format. `at`
// must have room for sizeof(T) bytes.
template <class T>
void put(std::uint8_t* at, const T& record) noexcept {
  // An alignment of 1 means no padding between fields, so no undefined bytes reach the file.
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
  std::memcpy(at, &record, sizeof record);
}

// A streamed entry is read in pieces of this size.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// Address space for a streamed entry's content, reserved for all of it but
// backed by memory only from a window behind the read position on. zstd's
// stream gives the one-shot frame only when it finds the content at one
// address, as the one-shot call does (ZSTD_c_stableInBuffer); with its own
// buffer, which wraps around, it finds other matches once the content is
// longer than its window. Pages it can no longer reach are given back.
class ContentWindow {
 public:
  static IoResult<ContentWindow> reserve(std::uint64_t size) {
    ContentWindow w;
    if (size == 0) return w;
    if (size > std::numeric_limits<std::size_t>::max()) {
      return tl::make_unexpected(IoError::from_errno(ENOMEM));
    }
    w.size_ = static_cast<std::size_t>(size);
    w.data_ = platform::reserve_pages(w.size_);
    if (w.data_ == nullptr) return tl::make_unexpected(IoError::from_errno(ENOMEM));
    return w;
  }
  ContentWindow() = default;
  ContentWindow(const ContentWindow&) = delete;
  ContentWindow& operator=(const ContentWindow&) = delete;
  ContentWindow(ContentWindow&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        committed_(other.committed_),
        released_(other.released_) {}
  ContentWindow& operator=(ContentWindow&&) = delete;
  ~ContentWindow() {
    if (data_ != nullptr) platform::unreserve_pages(data_, size_);
  }

  std::uint8_t* data() const noexcept { return data_; }

  // Makes the bytes up to `end` writable.
  IoResult<void> commit(std::size_t end) {
    end = std::min(size_, round_up(end));
    if (end <= committed_) return {};
    if (!platform::commit_pages(data_ + committed_, end - committed_)) {
      return tl::make_unexpected(IoError::from_errno(ENOMEM));
    }
    committed_ = end;
    return {};
  }

  // Gives back the memory of the bytes below `below`.
  void release(std::size_t below) noexcept {
    below = below / kGranule * kGranule;
    if (below <= released_) return;
    platform::decommit_pages(data_ + released_, below - released_);
    released_ = below;
  }

 private:
  // A multiple of every page size in use.
  static constexpr std::size_t kGranule = std::size_t{1} << 16;
  static std::size_t round_up(std::size_t n) noexcept {
    return n > std::numeric_limits<std::size_t>::max() - kGranule
               ? n
               : (n + kGranule - 1) / kGranule * kGranule;
  }
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t committed_ = 0;
  std::size_t released_ = 0;
};

struct FreeContext {
  void operator()(ZSTD_CCtx* cctx) const noexcept { ZSTD_freeCCtx(cctx); }
};

}  // namespace

// Asked of the linked zstd library instead of fixed here; the minimum is negative.
ZstdLevels zstd_levels() noexcept { return {ZSTD_minCLevel(), ZSTD_maxCLevel()}; }

// ---------------------------------------------------------------------------
// Compression

struct ZevCompressor::Context {
  // Null until the first entry that is really to be compressed; later entries reuse it.
  std::unique_ptr<ZSTD_CCtx, FreeContext> cctx;
};

ZevCompressor::ZevCompressor() : context_(std::make_unique<Context>()) {}
// Defaulted here, where Context is complete, because unique_ptr needs that to destroy it. A
// moved-from compressor has no context and must be assigned to before it compresses again.
ZevCompressor::ZevCompressor(ZevCompressor&&) noexcept = default;
ZevCompressor& ZevCompressor::operator=(ZevCompressor&&) noexcept = default;
ZevCompressor::~ZevCompressor() = default;

// Has three outcomes: a frame to store, an empty optional meaning "store the content as it is", or
// an error. Both prepare() overloads and ZevWriter::add() build on that distinction. `key` only
// names the entry in messages.
Result<std::optional<ByteBuffer>> ZevCompressor::frame_of(std::string_view key,
                                                          std::span<const std::uint8_t> content,
                                                          const EntrySettings& settings,
                                                          const ZevLimits& limits) {
  // Comes before the kNever return, so the limit also holds for content stored as it is.
  if (content.size() > limits.max_entry_size) {
    return tl::make_unexpected(
        other(fmt::format("entry {} has {} bytes, more than an entry can hold ({})", key,
                          content.size(), limits.max_entry_size)));
  }
  // Leaves before the level is looked at: with kNever a level out of range is no error.
  if (settings.compression == Compression::kNever) return std::optional<ByteBuffer>();
  const ZstdLevels levels = zstd_levels();
  // zstd would quietly clamp such a level, and the entry would be compressed differently from what
  // was asked for.
  if (settings.level < levels.min || settings.level > levels.max) {
    return tl::make_unexpected(other(fmt::format("entry {}: zstd level {} is outside {} to {}", key,
                                                 settings.level, levels.min, levels.max)));
  }
  if (!context_->cctx) {
    context_->cctx.reset(ZSTD_createCCtx());
    if (!context_->cctx) return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
  }
  ZSTD_CCtx* cctx = context_->cctx.get();
  // Everything set again for each entry, so that nothing of the one before
  // carries over; the context keeps its memory.
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, settings.level);
  // The frame header records the content's size and a checksum of the content follows the data.
  // Both count toward the frame's length, and so against the saving that kWhenSmaller demands.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // When the frame must save bytes it gets one byte less than the content
  // as room: one that does not fit is not worth storing.
  const bool must_save = settings.compression == Compression::kWhenSmaller;
  // Empty content cannot shrink, and size() - 1 below would wrap round to the largest size_t.
  if (must_save && content.empty()) return std::optional<ByteBuffer>();
  // Content of 100 bytes gets room for 99 under kWhenSmaller: a frame of 99 is kept, one of 100
  // fails with dstSize_tooSmall and the content is stored as it is. Otherwise ZSTD_compressBound
  // gives room for the worst case.
  const std::size_t room = must_save ? content.size() - 1 : ZSTD_compressBound(content.size());
  auto frameOrErr = utils::try_buffer(room);
  if (!frameOrErr) return tl::make_unexpected(DatError(std::move(frameOrErr.error())));
  const std::size_t n =
      ZSTD_compress2(cctx, frameOrErr->data(), room, content.data(), content.size());
  if (ZSTD_isError(n) != 0U) {
    const ZSTD_ErrorCode code = ZSTD_getErrorCode(n);
    // Only here is a full buffer an expected answer; without must_save it falls through to the
    // error below.
    if (must_save && code == ZSTD_error_dstSize_tooSmall) return std::optional<ByteBuffer>();
    if (code == ZSTD_error_memory_allocation) {
      return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
    }
    return tl::make_unexpected(
        other(fmt::format("entry {}: zstd failed: {}", key, ZSTD_getErrorName(n))));
  }
  // Reached only by frames that need not save bytes: incompressible content just under the limit
  // can grow past it.
  if (n > limits.max_entry_size) {
    return tl::make_unexpected(
        other(fmt::format("entry {} compresses to {} bytes, more than an entry can hold ({})", key,
                          n, limits.max_entry_size)));
  }
  frameOrErr->truncate(n);
  return std::optional<ByteBuffer>(std::move(*frameOrErr));
}

// Needs no writer: the result holds everything add_prepared() takes besides the key. The content
// stays the caller's, so an entry without a frame gets its own copy.
Result<PreparedEntry> ZevCompressor::prepare(std::string_view key,
                                             std::span<const std::uint8_t> content,
                                             const EntrySettings& settings,
                                             const ZevLimits& limits) {
  auto frameOrErr = frame_of(key, content, settings, limits);
  if (!frameOrErr) return tl::make_unexpected(std::move(frameOrErr.error()));
  PreparedEntry entry;
  // The length before compression; the stored length is that of entry.stored.
  entry.size = content.size();
  entry.type_id = settings.type_id;
  entry.fallback = settings.fallback;
  entry.compressed = frameOrErr->has_value();
  if (entry.compressed) {
    entry.stored = std::move(**frameOrErr);
  } else {
    auto copyOrErr = utils::try_allocate([&] { return ByteBuffer(content); });
    if (!copyOrErr) return tl::make_unexpected(DatError(std::move(copyOrErr.error())));
    entry.stored = std::move(*copyOrErr);
  }
  return entry;
}

// Avoids the copy of the overload above. The buffer is moved from only when it is stored as it is;
// after an error, or when a frame was made, the caller's content is untouched.
Result<PreparedEntry> ZevCompressor::prepare(std::string_view key, ByteBuffer&& content,
                                             const EntrySettings& settings,
                                             const ZevLimits& limits) {
  auto frameOrErr = frame_of(key, content.span(), settings, limits);
  if (!frameOrErr) return tl::make_unexpected(std::move(frameOrErr.error()));
  PreparedEntry entry;
  // Has to be read before the move further down.
  entry.size = content.size();
  entry.type_id = settings.type_id;
  entry.fallback = settings.fallback;
  entry.compressed = frameOrErr->has_value();
  entry.stored = entry.compressed ? std::move(**frameOrErr) : std::move(content);
  return entry;
}

// ---------------------------------------------------------------------------
// Output

// Positional writes to one file, small ones gathered in a buffer.
class ZevWriter::Sink {
 public:
  // A file the caller keeps open.
  explicit Sink(utils::NativeHandle file) : file_(file) {}
  // The temporary file of `output`, renamed to `path` by close().
  Sink(utils::SafeOutput output, std::filesystem::path path)
      : file_(output.handle()), output_(std::move(output)), path_(std::move(path)) {}
  // The archive starts where `stream` stands, which must be a position it
  // can seek back to: the header is written last.
  Sink(std::ostream& stream, std::streamoff origin) : file_(), stream_(&stream), origin_(origin) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  Sink(Sink&&) = delete;
  Sink& operator=(Sink&&) = delete;
  ~Sink() = default;

  // The offset the next append writes at.
  std::uint64_t end() const noexcept { return written_ + buffer_.size(); }

  IoResult<void> append(std::span<const std::uint8_t> bytes) {
    // Flushed first, so that bytes land in the order they were appended. With 1,000,000 bytes
    // gathered, another 100,000 would exceed 1,048,576: the old ones go out and the new ones start
    // the buffer again.
    if (buffer_.size() + bytes.size() > kBufferSize) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    // The buffer is empty here: data this large either forced the flush above or met an empty
    // buffer. That makes written_ the right place for it.
    if (bytes.size() >= kBufferSize) {
      if (auto written = write_at(bytes, written_); !written) return written;
      written_ += bytes.size();
      return {};
    }
    // Reserved once; clear() keeps the capacity, and the checks above keep the contents within it,
    // so the buffer does not reallocate.
    if (buffer_.capacity() == 0) buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  // After bytes written at end() past the buffer, flushed first: they are
  // the archive's from now on.
  void advance(std::uint64_t n) noexcept { written_ += n; }

  IoResult<void> flush() {
    if (buffer_.empty()) return {};
    auto written = write_at(buffer_, written_);
    // After a failed write the buffer is dropped but written_ stays, so end() falls back and
    // offsets already recorded no longer match. Callers must therefore stop for good, which
    // failed_ ensures.
    if (written) written_ += buffer_.size();
    buffer_.clear();
    return written;
  }

  // Bypasses the buffer and leaves written_ alone. append() and flush() advance it themselves, and
  // the header at 0 must not advance it.
  IoResult<void> write_at(std::span<const std::uint8_t> bytes, std::uint64_t at) const {
    if (stream_ != nullptr) return stream_write_at(bytes, at);
    return platform::write_all_at(file_, bytes, at);
  }

  // Renames a safe output's file into place, reporting what closing and
  // renaming it report; a stream is flushed, and left open and at the
  // archive's end; the caller's file stays open.
  Result<void> close() {
    if (stream_ != nullptr) {
      if (!stream_->flush()) return tl::make_unexpected(DatError(IoError::from_errno(EIO)));
      return {};
    }
    if (!output_) return {};
    auto committed = output_->commit();
    output_.reset();
    if (committed) return {};
    if (const IoError* io = committed.error().io_error()) return tl::make_unexpected(DatError(*io));
    return tl::make_unexpected(DatError::OutputRefused{path_, *committed.error().refusal()});
  }

  // Removes a safe output's temporary file: nothing is written after.
  void discard() noexcept { output_.reset(); }

 private:
  IoResult<void> stream_write_at(std::span<const std::uint8_t> bytes, std::uint64_t at) const {
    // Keeps origin_ + at from overflowing the signed streamoff.
    if (at > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max() - origin_)) {
      return tl::make_unexpected(IoError::from_errno(EFBIG));
    }
    const std::streamoff target = origin_ + static_cast<std::streamoff>(at);
    // With origin 10 and 500 bytes written, the stream stands at 510. The header at 0 seeks to 10,
    // writes, and seeks back to 510. On a failed stream tellp() gives -1, and the check after the
    // seek reports it.
    const std::streamoff end = stream_->tellp();
    if (end != target) stream_->seekp(target);
    // A stream reports no cause; its failures are those of a device.
    if (!*stream_) return tl::make_unexpected(IoError::from_errno(EIO));
    stream_->write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    // Back to the end, where the next append goes, after a write behind it.
    if (*stream_ && end != target && end > target) stream_->seekp(end);
    if (!*stream_) return tl::make_unexpected(IoError::from_errno(EIO));
    return {};
  }

  utils::NativeHandle file_;
  std::optional<utils::SafeOutput> output_;
  std::filesystem::path path_;
  // Null means file_ is used. The stream is not owned and must outlive the Sink.
  std::ostream* stream_ = nullptr;
  // Added to each position just before seeking; offsets stored in the archive count from the
  // archive's own start.
  std::streamoff origin_ = 0;
  // Up to here the file holds what was appended; the buffer follows.
  std::uint64_t written_ = kHeaderSize;
  std::vector<std::uint8_t> buffer_;
};

// ---------------------------------------------------------------------------
// Keys

namespace {

// The first slot to probe for a key: every bit of it mixed into the low bits
// that the mask keeps (MurmurHash3's finalizer). A product alone leaves its
// low bits to the file id's, so that namespaces sharing one file id all
// probe from one slot, and adding them turns quadratic.
std::size_t first_slot(std::uint64_t key, std::size_t mask) noexcept {
  key ^= key >> 33U;
  key *= 0xFF51AFD7ED558CCDULL;
  key ^= key >> 33U;
  key *= 0xC4CEB9FE1A85EC53ULL;
  key ^= key >> 33U;
  return static_cast<std::size_t>(key) & mask;
}

}  // namespace

bool ZevWriter::KeySet::contains(std::uint64_t key) const noexcept {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(key, mask);; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
    if (slots_[i] == kNoKey) return false;
  }
}

bool ZevWriter::KeySet::insert(std::uint64_t key) {
  // At most half full, so that a probe ends soon on an empty slot.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(key, mask);; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == kNoKey) {
      slots_[i] = key;
      ++size_;
      return true;
    }
  }
}

void ZevWriter::KeySet::grow() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(16, 2 * slots_.size()), kNoKey);
  // The new table is allocated before anything changes; the swap then leaves the old keys in
  // `old`. Reinserting cannot grow again: 8 keys in 32 slots are only a quarter full.
  old.swap(slots_);
  size_ = 0;
  for (const std::uint64_t key : old) {
    if (key != kNoKey) insert(key);
  }
}

// ---------------------------------------------------------------------------
// The writer

ZevWriter::ZevWriter(std::unique_ptr<Sink> sink, ZevLimits limits)
    : sink_(std::move(sink)), limits_(limits) {}
ZevWriter::ZevWriter(ZevWriter&&) noexcept = default;
ZevWriter& ZevWriter::operator=(ZevWriter&&) noexcept = default;
// Does not finish the archive: without finish() the header's place keeps its zeros.
ZevWriter::~ZevWriter() = default;

Result<ZevWriter> ZevWriter::start(std::unique_ptr<Sink> sink, ZevLimits limits) {
  // Zeros until finish(): a file cut short is never taken for an archive.
  const std::array<std::uint8_t, kHeaderSize> placeholder{};
  // Written directly, not through append(): the Sink already counts the header in written_, so the
  // first entry starts right behind it. A target that cannot be written also fails here, before
  // any entry.
  if (auto written = sink->write_at(placeholder, 0); !written) {
    return tl::make_unexpected(DatError(std::move(written.error())));
  }
  return ZevWriter(std::move(sink), limits);
}

Result<ZevWriter> ZevWriter::to_fd(utils::NativeHandle fd, ZevLimits limits) {
  return start(std::make_unique<Sink>(fd), limits);
}

Result<ZevWriter> ZevWriter::to_stream(std::ostream& stream, ZevLimits limits) {
  const std::streamoff origin = stream.tellp();
  // A pipe cannot take an archive: its header, written last, goes first.
  if (origin < 0 || !stream) return tl::make_unexpected(DatError(IoError::from_errno(ESPIPE)));
  return start(std::make_unique<Sink>(stream, origin), limits);
}

Result<ZevWriter> ZevWriter::create(const std::filesystem::path& path,
                                    const utils::OutputRules& rules, ZevLimits limits) {
  auto outputOrErr = utils::SafeOutput::create(path, rules);
  if (!outputOrErr) {
    if (const IoError* io = outputOrErr.error().io_error()) {
      return tl::make_unexpected(DatError::PathError{path, *io});
    }
    return tl::make_unexpected(DatError::OutputRefused{path, *outputOrErr.error().refusal()});
  }
  return start(std::make_unique<Sink>(std::move(*outputOrErr), path), limits);
}

Result<ZevWriter> ZevWriter::create(const std::filesystem::path& path, ZevLimits limits) {
  return create(path, utils::OutputRules{}, limits);
}

void ZevWriter::stop() noexcept {
  failed_ = true;
  sink_->discard();
}

Result<void> ZevWriter::usable() const {
  if (failed_)
    return tl::make_unexpected(other("the archive writer stopped at an earlier failure"));
  if (finished_) return tl::make_unexpected(other("the archive is finished"));
  return {};
}

// Registers nothing: a valid label not seen before has no keys yet, so it passes.
Result<void> ZevWriter::check_key(std::string_view label, std::uint32_t file_id) const {
  auto nsOrErr = ResourceNamespace::new_(label);
  if (!nsOrErr) return tl::make_unexpected(std::move(nsOrErr.error()));
  // Namespace id in the upper half, file id in the lower: namespace 2 and file 5 give
  // 0x0000000200000005. write_entry() must build the key the same way.
  if (const auto it = namespaces_.find(*nsOrErr);
      it != namespaces_.end() && keys_.contains(std::uint64_t{it->second} << 32U | file_id)) {
    return tl::make_unexpected(DatError::DuplicateNamespacedId{std::string(label), file_id});
  }
  return {};
}

Result<std::uint32_t> ZevWriter::namespace_id(std::string_view label) {
  auto nsOrErr = ResourceNamespace::new_(label);
  if (!nsOrErr) return tl::make_unexpected(std::move(nsOrErr.error()));
  // Looked up before the limit is tested, so a full archive still takes entries for the namespaces
  // it has.
  if (const auto it = namespaces_.find(*nsOrErr); it != namespaces_.end()) return it->second;
  if (namespaces_.size() >= limits_.max_namespaces) {
    return tl::make_unexpected(
        other(fmt::format("namespace '{}' is one more than an archive can hold ({})", label,
                          limits_.max_namespaces)));
  }
  // Ids count up from 0 in order of first use, without gaps; finish() relies on that to index
  // `rank` by id.
  const auto id = static_cast<std::uint32_t>(namespaces_.size());
  namespaces_.emplace(*nsOrErr, id);
  return id;
}

// Gives a namespace a place in the table even if no entry follows. Repeating a label is no error.
Result<void> ZevWriter::add_namespace(std::string_view label) {
  if (auto ok = usable(); !ok) return ok;
  auto idOrErr = namespace_id(label);
  if (!idOrErr) return tl::make_unexpected(std::move(idOrErr.error()));
  return {};
}

Result<void> ZevWriter::add(std::string_view label, std::uint32_t file_id,
                            std::span<const std::uint8_t> content, const EntrySettings& settings) {
  if (auto ok = usable(); !ok) return ok;
  // The key is checked before any work is spent on compressing.
  if (auto ok = check_key(label, file_id); !ok) return ok;
  // Made on the first add(), so a writer fed only by add_prepared() has none.
  if (!compressor_) compressor_ = std::make_unique<ZevCompressor>();
  auto frameOrErr = compressor_->frame_of(key_text(label, file_id), content, settings, limits_);
  if (!frameOrErr) return tl::make_unexpected(std::move(frameOrErr.error()));
  const bool compressed = frameOrErr->has_value();
  // The span points into frameOrErr or the caller's content; both live until write_entry()
  // returns, and by then the Sink has copied or written the bytes.
  return write_entry(label, file_id, compressed ? (*frameOrErr)->span() : content, content.size(),
                     compressed, settings.type_id, settings.fallback);
}

Result<void> ZevWriter::add_prepared(std::string_view label, std::uint32_t file_id,
                                     const PreparedEntry& entry) {
  if (auto ok = usable(); !ok) return ok;
  // The limits are tested again in write_entry(), since the entry may have been prepared under
  // others. It is only read, so it can be added under several keys.
  return write_entry(label, file_id, entry.stored.span(), entry.size, entry.compressed,
                     entry.type_id, entry.fallback);
}

Result<bool> ZevWriter::add_streamed(std::string_view label, std::uint32_t file_id,
                                     std::uint64_t size, const ContentSource& source,
                                     const EntrySettings& settings) {
  if (auto ok = usable(); !ok) return tl::make_unexpected(std::move(ok.error()));
  // The refusals of add() and write_entry(), in their order, all before the
  // first byte is written.
  if (auto ok = check_key(label, file_id); !ok) return tl::make_unexpected(std::move(ok.error()));
  const std::string key = key_text(label, file_id);
  if (size > limits_.max_entry_size) {
    return tl::make_unexpected(
        other(fmt::format("entry {} has {} bytes, more than an entry can hold ({})", key, size,
                          limits_.max_entry_size)));
  }
  if (settings.compression != Compression::kNever) {
    const ZstdLevels levels = zstd_levels();
    if (settings.level < levels.min || settings.level > levels.max) {
      return tl::make_unexpected(other(fmt::format("entry {}: zstd level {} is outside {} to {}",
                                                   key, settings.level, levels.min, levels.max)));
    }
  }
  if (records_.size() >= limits_.max_entries) {
    return tl::make_unexpected(other(fmt::format(
        "entry {} is one more than an archive can hold ({})", key, limits_.max_entries)));
  }
  // The entry goes past the buffer, straight to the file at its end.
  if (auto flushed = sink_->flush(); !flushed) {
    stop();
    return tl::make_unexpected(DatError(std::move(flushed.error())));
  }
  const std::uint64_t offset = sink_->end();
  // A frame may be larger than the content: its largest size counts.
  if (limits_.max_entry_size > std::numeric_limits<std::uint64_t>::max() - offset) {
    return tl::make_unexpected(
        other(fmt::format("entry {} would end past the largest offset", key)));
  }
  auto idOrErr = namespace_id(label);
  if (!idOrErr) return tl::make_unexpected(std::move(idOrErr.error()));

  std::optional<std::uint64_t> frame;
  const bool must_save = settings.compression == Compression::kWhenSmaller;
  if (settings.compression != Compression::kNever && !(must_save && size == 0)) {
    auto frameOrErr = compress_streamed(key, offset, size, source, settings);
    if (!frameOrErr) {
      stop();
      return tl::make_unexpected(std::move(frameOrErr.error()));
    }
    frame = *frameOrErr;
  }
  if (!frame) {
    // Over the frame's first bytes, when one was begun: it stayed shorter
    // than the content, so nothing of it is left past the entry.
    if (auto copied = copy_streamed(key, offset, size, source); !copied) {
      stop();
      return tl::make_unexpected(std::move(copied.error()));
    }
  }
  const std::uint64_t stored = frame ? *frame : size;
  sink_->advance(stored);
  add_record(*idOrErr, file_id, offset, size, stored, frame.has_value(), settings.type_id,
             settings.fallback);
  return frame.has_value();
}

namespace {

// A source's piece, checked: at least one byte while the content lasts.
Result<std::size_t> next_piece(std::string_view key, const ContentSource& source, std::uint64_t at,
                               std::uint64_t size, std::span<std::uint8_t> into) {
  auto nOrErr = source(at, into);
  if (!nOrErr) return nOrErr;
  if (*nOrErr == 0 || *nOrErr > into.size()) {
    return tl::make_unexpected(other(fmt::format("entry {} gave {} of its {} bytes", key,
                                                 at + std::min(*nOrErr, into.size()), size)));
  }
  return nOrErr;
}

}  // namespace

Result<void> ZevWriter::copy_streamed(std::string_view key, std::uint64_t offset,
                                      std::uint64_t size, const ContentSource& source) {
  auto bufferOrErr =
      utils::try_buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPieceSize)));
  if (!bufferOrErr) return tl::make_unexpected(DatError(std::move(bufferOrErr.error())));
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPieceSize));
    auto nOrErr = next_piece(key, source, at, size, std::span(bufferOrErr->data(), want));
    if (!nOrErr) return tl::make_unexpected(std::move(nOrErr.error()));
    if (auto w = sink_->write_at(std::span(bufferOrErr->data(), *nOrErr), offset + at); !w) {
      return tl::make_unexpected(DatError(std::move(w.error())));
    }
    at += *nOrErr;
  }
  return {};
}

Result<std::optional<std::uint64_t>> ZevWriter::compress_streamed(std::string_view key,
                                                                  std::uint64_t offset,
                                                                  std::uint64_t size,
                                                                  const ContentSource& source,
                                                                  const EntrySettings& settings) {
  if (!compressor_) compressor_ = std::make_unique<ZevCompressor>();
  auto& cctx_owner = compressor_->context_->cctx;
  if (!cctx_owner) {
    cctx_owner.reset(ZSTD_createCCtx());
    if (!cctx_owner) return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
  }
  ZSTD_CCtx* cctx = cctx_owner.get();
  const auto zstd_failure = [&](std::size_t code) {
    if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) {
      return tl::make_unexpected(DatError(IoError::from_errno(ENOMEM)));
    }
    return tl::make_unexpected(
        other(fmt::format("entry {}: zstd failed: {}", key, ZSTD_getErrorName(code))));
  };
  // The one-shot path's parameters, and the size pledged so that the frame
  // header says what the one-shot frame's says.
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, settings.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_stableInBuffer, 1);
  if (const std::size_t r = ZSTD_CCtx_setPledgedSrcSize(cctx, size); ZSTD_isError(r) != 0U) {
    return zstd_failure(r);
  }
  // What zstd may still read behind the newest byte: its window, with room
  // for the block it has not compressed yet.
  const ZSTD_compressionParameters params = ZSTD_getCParams(settings.level, size, 0);
  const std::size_t reach =
      (std::size_t{1} << params.windowLog) + std::size_t{2} * ZSTD_BLOCKSIZE_MAX;

  auto windowOrErr = ContentWindow::reserve(size);
  if (!windowOrErr) return tl::make_unexpected(DatError(std::move(windowOrErr.error())));
  ContentWindow& window = *windowOrErr;
  auto outOrErr = utils::try_buffer(ZSTD_CStreamOutSize());
  if (!outOrErr) return tl::make_unexpected(DatError(std::move(outOrErr.error())));
  const bool must_save = settings.compression == Compression::kWhenSmaller;
  // The frame's bytes so far; past the entry size they are counted for the
  // message, no longer written.
  std::uint64_t framed = 0;
  ZSTD_inBuffer in{window.data(), 0, 0};
  std::uint64_t read = 0;
  for (bool last = size == 0;;) {
    if (!last) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - read, kPieceSize));
      const auto at = static_cast<std::size_t>(read);
      if (auto c = window.commit(at + want); !c) {
        return tl::make_unexpected(DatError(std::move(c.error())));
      }
      auto nOrErr = next_piece(key, source, read, size, std::span(window.data() + at, want));
      if (!nOrErr) return tl::make_unexpected(std::move(nOrErr.error()));
      read += *nOrErr;
      last = read == size;
      in.size = static_cast<std::size_t>(read);
    }
    for (;;) {
      ZSTD_outBuffer out{outOrErr->data(), outOrErr->size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(cctx, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left) != 0U) return zstd_failure(left);
      // The frame reaching the content's size is not worth storing: what is
      // written of it stays shorter than the content that replaces it.
      if (must_save && framed + out.pos >= size) return std::optional<std::uint64_t>();
      if (framed + out.pos <= limits_.max_entry_size) {
        if (auto w = sink_->write_at(std::span(outOrErr->data(), out.pos), offset + framed); !w) {
          return tl::make_unexpected(DatError(std::move(w.error())));
        }
      }
      framed += out.pos;
      if (last ? left == 0 : in.pos == in.size && out.pos < out.size) break;
    }
    if (last) break;
    if (read > reach) window.release(static_cast<std::size_t>(read - reach));
  }
  if (framed > limits_.max_entry_size) {
    return tl::make_unexpected(
        other(fmt::format("entry {} compresses to {} bytes, more than an entry can hold ({})", key,
                          framed, limits_.max_entry_size)));
  }
  return std::optional<std::uint64_t>(framed);
}

void ZevWriter::add_record(std::uint32_t namespace_id, std::uint32_t file_id, std::uint64_t offset,
                           std::uint64_t size, std::uint64_t stored, bool compressed,
                           std::uint32_t type_id, bool fallback) {
  keys_.insert(std::uint64_t{namespace_id} << 32U | file_id);
  records_.push_back(
      Record{offset, namespace_id, file_id, type_id, static_cast<std::uint32_t>(size),
             static_cast<std::uint32_t>(stored),
             static_cast<std::uint8_t>((compressed ? ZevEntry::kFlagCompressed : 0U) |
                                       (fallback ? ZevEntry::kFlagFallback : 0U))});
}

Result<void> ZevWriter::write_entry(std::string_view label, std::uint32_t file_id,
                                    std::span<const std::uint8_t> stored, std::uint64_t size,
                                    bool compressed, std::uint32_t type_id, bool fallback) {
  // Every check before the first byte of the entry is written.
  if (auto ok = check_key(label, file_id); !ok) return ok;
  const std::string key = key_text(label, file_id);
  if (size > limits_.max_entry_size || stored.size() > limits_.max_entry_size) {
    return tl::make_unexpected(
        other(fmt::format("entry {} has {} bytes, more than an entry can hold ({})", key,
                          std::max<std::uint64_t>(size, stored.size()), limits_.max_entry_size)));
  }
  if (records_.size() >= limits_.max_entries) {
    return tl::make_unexpected(other(fmt::format(
        "entry {} is one more than an archive can hold ({})", key, limits_.max_entries)));
  }
  const std::uint64_t offset = sink_->end();
  if (stored.size() > std::numeric_limits<std::uint64_t>::max() - offset) {
    return tl::make_unexpected(
        other(fmt::format("entry {} would end past the largest offset", key)));
  }
  auto idOrErr = namespace_id(label);
  if (!idOrErr) return tl::make_unexpected(std::move(idOrErr.error()));

  if (auto written = sink_->append(stored); !written) {
    stop();
    return tl::make_unexpected(DatError(std::move(written.error())));
  }
  add_record(*idOrErr, file_id, offset, size, stored.size(), compressed, type_id, fallback);
  return {};
}

Result<std::uint64_t> ZevWriter::finish() {
  if (auto ok = usable(); !ok) return tl::make_unexpected(std::move(ok.error()));
  const auto fail = [this](DatError error) {
    stop();
    return tl::make_unexpected(DatError(std::move(error)));
  };

  // The namespaces in label order (the map's), each with its rank and the
  // label field that every record of it repeats.
  std::vector<std::uint32_t> rank(namespaces_.size());
  std::vector<const ResourceNamespace*> by_rank;
  by_rank.reserve(namespaces_.size());
  for (const auto& [ns, id] : namespaces_) {
    rank[id] = static_cast<std::uint32_t>(by_rank.size());
    by_rank.push_back(&ns);
  }
  std::sort(records_.begin(), records_.end(), [&rank](const Record& a, const Record& b) {
    if (a.namespace_id != b.namespace_id) return rank[a.namespace_id] < rank[b.namespace_id];
    return a.file_id < b.file_id;
  });

  const std::uint64_t metadata_offset = sink_->end();
  const std::uint64_t metadata_size = kCountSize + kNamespaceRecordSize * namespaces_.size();
  const std::uint64_t index_size = kEntryRecordSize * records_.size();
  if (metadata_offset > std::numeric_limits<std::uint64_t>::max() - metadata_size - index_size) {
    stop();
    return tl::make_unexpected(other("the archive's index would end past the largest offset"));
  }
  const std::uint64_t index_offset = metadata_offset + metadata_size;

  std::array<std::uint8_t, kNamespaceRecordSize> bytes{};
  records::NamespaceCount count{};
  count.count = static_cast<std::uint32_t>(namespaces_.size());
  put(bytes.data(), count);
  if (auto w = sink_->append(std::span(bytes).first<kCountSize>()); !w) return fail(w.error());
  std::uint32_t start = 0;
  std::size_t next = 0;
  for (std::size_t r = 0; r < by_rank.size(); ++r) {
    std::uint32_t in_span = 0;
    while (next < records_.size() && rank[records_[next].namespace_id] == r) {
      ++in_span;
      ++next;
    }
    records::NamespaceRecord record{};
    record.label = by_rank[r]->bytes();
    record.start_index = start;
    record.entry_count = in_span;
    put(bytes.data(), record);
    if (auto w = sink_->append(bytes); !w) return fail(w.error());
    start += in_span;
  }

  for (const Record& r : records_) {
    records::EntryRecord record{};
    record.label = by_rank[rank[r.namespace_id]]->bytes();
    record.file_id = r.file_id;
    record.type_id = r.type_id;
    record.offset = r.offset;
    record.size = r.size;
    record.comp_size = r.comp_size;
    record.flags = r.flags;
    std::array<std::uint8_t, kEntryRecordSize> entry{};
    put(entry.data(), record);
    if (auto w = sink_->append(entry); !w) return fail(w.error());
  }
  if (auto w = sink_->flush(); !w) return fail(w.error());

  records::Header header{};
  header.magic = records::kMagic;
  header.version = records::kVersion;
  header.entry_count = static_cast<std::uint32_t>(records_.size());
  header.index_offset = index_offset;
  header.metadata_size = static_cast<std::uint32_t>(metadata_size);
  std::array<std::uint8_t, kHeaderSize> header_bytes{};
  put(header_bytes.data(), header);
  if (auto w = sink_->write_at(header_bytes, 0); !w) return fail(w.error());
  if (auto w = sink_->close(); !w) return fail(w.error());
  finished_ = true;
  return sink_->end();
}

}  // namespace brindlecot_dat::archive
