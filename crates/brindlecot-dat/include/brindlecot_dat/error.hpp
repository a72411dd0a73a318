// SPDX-License-Identifier: MIT
// Error types of the resource layer: the I/O error value, the record decoding
// error with its context frames, a file not written whole, and DatError, the
// archive layer's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brindlecot_dat/expected.hpp"
#include "brindlecot_dat/export.hpp"

namespace brindlecot_dat::error {

// An I/O failure: either a short read (unexpected end of file) or an error
// of the operating system, with its code: an errno on POSIX systems, a
// system error code (GetLastError) on Windows.
class [[nodiscard]] IoError {
 public:
  enum class Kind { UnexpectedEof, Os };

  // The short-read error every positional read and decoder reports.
  BRINDLECOT_DAT_EXPORT static IoError unexpected_eof();
  // The system's error `code`, with its message as the platform words it:
  // "<strerror> (os error N)", or on Windows FormatMessage's text.
  BRINDLECOT_DAT_EXPORT static IoError from_os_error(int code);
  // The error the last failed system call left: errno, or GetLastError().
  BRINDLECOT_DAT_EXPORT static IoError last_os_error();
  // An errno value. On Windows it becomes the system error code that means
  // the same (ENOMEM is ERROR_NOT_ENOUGH_MEMORY), so that every error there
  // carries a code and a text of one kind; an errno without one keeps the C
  // library's text.
  BRINDLECOT_DAT_EXPORT static IoError from_errno(int err);

  Kind kind() const noexcept { return kind_; }
  // 0 for UnexpectedEof.
  int raw_os_error() const noexcept { return errno_; }
  // Whether the system ran out of memory.
  [[nodiscard]] BRINDLECOT_DAT_EXPORT bool is_out_of_memory() const noexcept;
  // Whether the process or the system ran out of descriptors or memory.
  [[nodiscard]] BRINDLECOT_DAT_EXPORT bool is_out_of_resources() const noexcept;
  // Whether the file system written to is full: every write after it fails
  // the same way.
  [[nodiscard]] BRINDLECOT_DAT_EXPORT bool is_out_of_space() const noexcept;
  const std::string& message() const noexcept { return message_; }
  BRINDLECOT_DAT_EXPORT std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(Kind kind, int err, std::string message)
      : kind_(kind), errno_(err), message_(std::move(message)) {}

  Kind kind_;
  int errno_;
  std::string message_;
};

// Why a file was not written whole (brindlecot_dat/safe_output.hpp) when no
// system call failed: the rules refused its target.
enum class OutputRefusal {
  // The target exists and replacing it was not asked for; also one that
  // appeared while the bytes were written.
  kExists,
  // A symbolic link, and replacing it was not asked for.
  kSymbolicLink,
  // A symbolic link, under rules that keep links.
  kLinkKept,
  // Neither a regular file, a link nor a folder: a device, a FIFO, a socket.
  kNotRegularFile,
  // One of the files being read.
  kBeingRead,
  // A symbolic link to a device, a FIFO, a socket or a standard stream of
  // the process (/dev/stdout), whatever the rules.
  kLinkToStream,
};

// The refusal in the library's words ("already exists"); each tool may put
// it in its own.
[[nodiscard]] BRINDLECOT_DAT_EXPORT std::string_view refusal_text(OutputRefusal refusal) noexcept;

// A file not written whole: the system's error, or a refusal.
class [[nodiscard]] OutputError {
 public:
  OutputError(IoError error) : value_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  OutputError(OutputRefusal refusal) : value_(refusal) {}   // NOLINT(google-explicit-constructor)

  // None for a refusal.
  const IoError* io_error() const noexcept { return std::get_if<IoError>(&value_); }
  // None for a system error.
  std::optional<OutputRefusal> refusal() const noexcept {
    if (const auto* r = std::get_if<OutputRefusal>(&value_)) return *r;
    return std::nullopt;
  }
  // The system's message, or refusal_text().
  BRINDLECOT_DAT_EXPORT std::string message() const;

  friend bool operator==(const OutputError&, const OutputError&) = default;

 private:
  std::variant<IoError, OutputRefusal> value_;
};

// The cause kind raised when a decoder refuses a parameter at a stream position.
struct BRINDLECOT_DAT_EXPORT AssertionFailure {
  std::uint64_t position;
  std::string message;
  friend bool operator==(const AssertionFailure&, const AssertionFailure&) = default;
};

// One record level a decoding failure passed through.
struct BRINDLECOT_DAT_EXPORT ContextFrame {
  std::string message;
  std::string file;
  std::uint32_t line;
  friend bool operator==(const ContextFrame&, const ContextFrame&) = default;
};

class [[nodiscard]] DecodeError {
 public:
  using Cause = std::variant<IoError, AssertionFailure>;

  explicit DecodeError(Cause cause) : cause_(std::move(cause)) {}
  static DecodeError unexpected_eof() { return DecodeError(IoError::unexpected_eof()); }
  static DecodeError assertion(std::uint64_t position, std::string message) {
    return DecodeError(AssertionFailure{position, std::move(message)});
  }

  // Appends one frame; frames run from the innermost record outwards.
  DecodeError& push_frame(ContextFrame frame) {
    frames_.push_back(std::move(frame));
    return *this;
  }

  const Cause& cause() const noexcept { return cause_; }
  const std::vector<ContextFrame>& frames() const noexcept { return frames_; }

  // The cause alone: the I/O message, or "{message} at 0x{position:x}".
  BRINDLECOT_DAT_EXPORT std::string cause_text() const;
  // The cause alone without frames, the backtrace block with them.
  BRINDLECOT_DAT_EXPORT std::string display() const;
  BRINDLECOT_DAT_EXPORT std::string debug() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  Cause cause_;
  std::vector<ContextFrame> frames_;
};

class [[nodiscard]] DatError {
 public:
  struct Io {
    IoError error;
  };
  struct BinRead {
    DecodeError error;
  };
  struct NotFound {
    std::uint32_t file_id;
  };
  struct DuplicateId {
    std::uint32_t file_id;
  };
  struct DuplicateNamespacedId {
    std::string namespace_;
    std::uint32_t file_id;
  };
  struct InvalidMagic {
    std::string format;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
  };
  struct InvalidNamespace {
    std::string message;
  };
  struct Corruption {
    std::string message;
  };
  struct DecompressionFailed {
    std::uint32_t file_id;
  };
  struct PathError {
    std::filesystem::path path;
    IoError source;
  };
  // A file the rules would not let be written (ZevWriter::create).
  struct OutputRefused {
    std::filesystem::path path;
    OutputRefusal reason;
  };
  struct Other {
    std::string message;
  };

  // Declaration order is the order of the variants everywhere.
  using Variant = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId,
                               InvalidMagic, UnsupportedVersion, InvalidNamespace, Corruption,
                               DecompressionFailed, PathError, OutputRefused, Other>;

  // The constraint keeps DatError itself out, so copy and move stay in charge.
  // NOLINTBEGIN(google-explicit-constructor,bugprone-forwarding-reference-overload)
  template <class V>
  requires std::is_constructible_v<Variant, V&&> DatError(V&& v) : value_(std::forward<V>(v)) {}
  // NOLINTEND(google-explicit-constructor,bugprone-forwarding-reference-overload)
  // Readers pass file and decode failures upward unchanged.
  DatError(IoError e) : value_(Io{std::move(e)}) {}           // NOLINT(google-explicit-constructor)
  DatError(DecodeError e) : value_(BinRead{std::move(e)}) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }

  // The display form.
  BRINDLECOT_DAT_EXPORT std::string message() const;
  // The message of the underlying cause: the I/O error for Io and PathError,
  // the decode error's display form for BinRead, the refusal's text for
  // OutputRefused; none otherwise.
  BRINDLECOT_DAT_EXPORT std::optional<std::string> cause_message() const;
  // Whether the process or the system ran out of descriptors or memory,
  // rather than the file being at fault: an error of the machine, never a
  // finding about the archive.
  [[nodiscard]] BRINDLECOT_DAT_EXPORT bool is_out_of_resources() const noexcept;
  BRINDLECOT_DAT_EXPORT std::string debug() const;

 private:
  Variant value_;
};

}  // namespace brindlecot_dat::error

namespace brindlecot_dat {
using error::DatError;
using error::DecodeError;
using error::IoError;
using error::OutputError;
using error::OutputRefusal;

template <class T>
using Result = Expected<T, DatError>;
template <class T>
using DecodeResult = Expected<T, DecodeError>;
template <class T>
using IoResult = Expected<T, IoError>;
}  // namespace brindlecot_dat
