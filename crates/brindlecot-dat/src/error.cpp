// SPDX-License-Identifier: MIT
#include "brindlecot_dat/error.hpp"

#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "brindlecot_dat/path_display.hpp"
#include "platform/platform.hpp"

namespace brindlecot_dat::error {
namespace {

// Turns the library's failures into text and answers a few questions about their cause. Each error
// class keeps its data in a variant or in a kind with a code, and std::visit over a set of lambdas
// picks the wording for whichever alternative is held. The wording nests: DatError asks the
// DecodeError or IoError it holds, and a DecodeError asks its own cause. There are two renderings,
// one for people (message and display) and one that shows fields by name or in brackets (debug),
// where texts go through debug_quote.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Deduces the base classes from the arguments, so a set of lambdas can be written in braces
// without naming their types.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Texts in the debug form are quoted with the few escapes a reader needs.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // The loop runs over the view's length, so a zero byte inside the text is shown as \0 and does
  // not end it. Bytes without an escape, UTF-8 sequences and other control characters among them,
  // pass through unchanged.
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

IoError IoError::unexpected_eof() {
  // The code 0 is a filler: the predicates and debug() look at the kind before they use the code.
  return {Kind::UnexpectedEof, 0, "failed to fill whole buffer"};
}

IoError IoError::from_os_error(int code) {
  // The text is composed here and stored, so later system calls cannot change what this error
  // reports.
  return {Kind::Os, code, fmt::format("{} (os error {})", platform::os_error_text(code), code)};
}

// Call this straight after the failed call, since another system call in between may replace the
// code it reads.
IoError IoError::last_os_error() { return from_os_error(platform::last_os_error_code()); }

IoError IoError::from_errno(int err) {
  // An errno with a platform equivalent is stored as that platform code and gets the platform's
  // text. Any other keeps its own number and the C library's text.
  if (const auto code = platform::os_error_of_errno(err)) return from_os_error(*code);
  return {Kind::Os, err, fmt::format("{} (os error {})", std::strerror(err), err)};
}

bool IoError::is_out_of_memory() const noexcept {
  return kind_ == Kind::Os && platform::means_out_of_memory(errno_);
}

bool IoError::is_out_of_space() const noexcept {
  return kind_ == Kind::Os && platform::means_out_of_space(errno_);
}

// Covers memory and file descriptors; a full disk is asked about separately, through
// is_out_of_space.
bool IoError::is_out_of_resources() const noexcept {
  return kind_ == Kind::Os &&
         (platform::means_out_of_memory(errno_) || platform::means_out_of_descriptors(errno_));
}

std::string IoError::debug() const {
  if (kind_ == Kind::UnexpectedEof) {
    return fmt::format("IoError {{ kind: UnexpectedEof, message: {} }}", debug_quote(message_));
  }
  return fmt::format("IoError {{ kind: Os, code: {}, message: {} }}", errno_,
                     debug_quote(message_));
}

// The views point at string literals, so they stay valid for the whole run. Each text is worded to
// follow a path and a colon, as DatError::message() uses it.
std::string_view refusal_text(OutputRefusal refusal) noexcept {
  switch (refusal) {
    case OutputRefusal::kExists:
      return "already exists";
    case OutputRefusal::kSymbolicLink:
      return "is a symbolic link; not written through";
    case OutputRefusal::kLinkKept:
      return "is a symbolic link; refusing to replace it";
    case OutputRefusal::kNotRegularFile:
      return "is not a regular file; refusing to replace it";
    case OutputRefusal::kBeingRead:
      return "is a file being read; refusing to replace it";
    case OutputRefusal::kLinkToStream:
      return "is a symbolic link to a device, a pipe or a standard stream; refusing to replace it";
  }
  // Reached only by a value outside the listed enumerators. With no default label in the switch, a
  // compiler can still warn when a new enumerator has no text.
  return "refused";
}

std::string OutputError::message() const {
  if (const IoError* io = io_error()) return io->message();
  return std::string(refusal_text(std::get<OutputRefusal>(value_)));
}

std::string DecodeError::cause_text() const {
  return std::visit(Overloaded{[](const IoError& e) { return e.message(); },
                               [](const AssertionFailure& a) {
                                 // The position is in hexadecimal here, so 26 reads "at 0x1a";
                                 // debug() gives the same position in decimal.
                                 return fmt::format("{} at 0x{:x}", a.message, a.position);
                               }},
                    cause_);
}

std::string DecodeError::display() const {
  // Without context frames there is nothing to trace, so the result is the bare cause, with no
  // rules and no bold.
  if (frames_.empty()) {
    return cause_text();
  }
  // Bold is written unconditionally: the block reads the same on a terminal,
  // in a file and in a pipe.
  constexpr std::string_view kBold = "\x1b[1m";
  // Ends bold only; a full reset would also drop a colour set by the surrounding output.
  constexpr std::string_view kNormal = "\x1b[22m";
  std::string heavy20;
  // Appended as a string because the character takes several bytes in UTF-8, so the fill
  // constructor of std::string cannot repeat it.
  for (int i = 0; i < 20; ++i) heavy20 += "━";
  std::string heavy53;
  // 53 is the width of the top rule: 20 + 13 for the title with its end marks and spaces + 20.
  for (int i = 0; i < 53; ++i) heavy53 += "━";

  std::string out = fmt::format("\n ╺{}┅ Backtrace ┅{}╸\n\n", heavy20, heavy20);
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    const ContextFrame& frame = frames_[i];
    std::string entry;
    if (i == 0) {
      // The first frame carries the cause as well as its own message. The 11 spaces put the
      // message under the cause, past " 0: " (4 columns) and "Error: " (7). Bold is closed before
      // the line break and opened again after the indent.
      entry = fmt::format("{}Error: {}{}\n           {}{}{}", kBold, cause_text(), kNormal, kBold,
                          frame.message, kNormal);
    } else {
      entry = frame.message;
    }
    out += fmt::format(" {}: {}{}{}\n     at {}:{}\n", i, kBold, entry, kNormal, frame.file,
                       frame.line);
  }
  out += fmt::format("\n ╺{}╸\n\n", heavy53);
  return out;
}

std::string DecodeError::debug() const {
  std::string cause =
      std::visit(Overloaded{[](const IoError& e) { return e.debug(); },
                            [](const AssertionFailure& a) {
                              return fmt::format("AssertionFailure {{ position: {}, message: {} }}",
                                                 a.position, debug_quote(a.message));
                            }},
                 cause_);
  std::string frames;
  for (const ContextFrame& f : frames_) {
    // Every entry is non-empty, so an empty string means the first frame, which takes no
    // separator. No frames at all gives "[]".
    if (!frames.empty()) frames += ", ";
    frames += fmt::format("ContextFrame {{ message: {}, file: {}, line: {} }}",
                          debug_quote(f.message), debug_quote(f.file), f.line);
  }
  return fmt::format("DecodeError {{ cause: {}, frames: [{}] }}", cause, frames);
}

// There is one lambda per alternative and no catch-all, so a new alternative fails to compile
// until it is worded here and in debug(). A BinRead text can span several lines and contain bold
// codes, because it comes from display().
std::string DatError::message() const {
  return std::visit(
      Overloaded{
          [](const Io& v) { return fmt::format("IO error: {}", v.error.message()); },
          [](const BinRead& v) { return fmt::format("Binary read error: {}", v.error.display()); },
          [](const NotFound& v) {
            // File IDs are padded to eight hexadecimal digits: 0x1A2B reads 00001A2B here and 6699
            // in debug().
            return fmt::format("File ID {:08X} not found in provider", v.file_id);
          },
          [](const DuplicateId& v) {
            return fmt::format("Duplicate File ID {:08X} detected", v.file_id);
          },
          [](const DuplicateNamespacedId& v) {
            return fmt::format("Duplicate namespaced file {}:{:08X} detected", v.namespace_,
                               v.file_id);
          },
          [](const InvalidMagic& v) {
            return fmt::format("Invalid magic for format: {}", v.format);
          },
          [](const UnsupportedVersion& v) {
            return fmt::format("Unsupported version: {}", v.version);
          },
          [](const InvalidNamespace& v) { return fmt::format("Invalid namespace: {}", v.message); },
          [](const Corruption& v) { return fmt::format("Corruption detected: {}", v.message); },
          [](const DecompressionFailed& v) {
            return fmt::format("Failed to recover compressed file {:08X}", v.file_id);
          },
          [](const PathError& v) {
            return fmt::format("Failed to open file at {}: {}", utils::display_path(v.path),
                               v.source.message());
          },
          [](const OutputRefused& v) {
            return fmt::format("Refused to write file at {}: {}", utils::display_path(v.path),
                               refusal_text(v.reason));
          },
          [](const Other& v) { return fmt::format("Other error: {}", v.message); },
      },
      value_);
}

// Gives the inner reason without the prefix or path that message() puts before it, so printing
// both repeats the reason. Alternatives that wrap no other error or refusal give nullopt.
std::optional<std::string> DatError::cause_message() const {
  if (const auto* io = get_if<Io>()) return io->error.message();
  if (const auto* bin = get_if<BinRead>()) return bin->error.display();
  if (const auto* path = get_if<PathError>()) return path->source.message();
  if (const auto* refused = get_if<OutputRefused>()) {
    return std::string(refusal_text(refused->reason));
  }
  return std::nullopt;
}

std::string DatError::debug() const {
  return std::visit(
      Overloaded{
          [](const Io& v) { return fmt::format("Io({})", v.error.debug()); },
          [](const BinRead& v) { return fmt::format("BinRead({})", v.error.debug()); },
          [](const NotFound& v) { return fmt::format("NotFound({})", v.file_id); },
          [](const DuplicateId& v) { return fmt::format("DuplicateId({})", v.file_id); },
          [](const DuplicateNamespacedId& v) {
            return fmt::format("DuplicateNamespacedId {{ namespace: {}, file_id: {} }}",
                               debug_quote(v.namespace_), v.file_id);
          },
          [](const InvalidMagic& v) {
            return fmt::format("InvalidMagic({})", debug_quote(v.format));
          },
          [](const UnsupportedVersion& v) {
            return fmt::format("UnsupportedVersion({})", v.version);
          },
          [](const InvalidNamespace& v) {
            return fmt::format("InvalidNamespace({})", debug_quote(v.message));
          },
          [](const Corruption& v) { return fmt::format("Corruption({})", debug_quote(v.message)); },
          [](const DecompressionFailed& v) {
            return fmt::format("DecompressionFailed({})", v.file_id);
          },
          [](const PathError& v) {
            return fmt::format("PathError {{ path: {}, source: {} }}",
                               debug_quote(utils::display_path(v.path)), v.source.debug());
          },
          [](const OutputRefused& v) {
            return fmt::format("OutputRefused {{ path: {}, reason: {} }}",
                               debug_quote(utils::display_path(v.path)),
                               debug_quote(refusal_text(v.reason)));
          },
          [](const Other& v) { return fmt::format("Other({})", debug_quote(v.message)); },
      },
      value_);
}

// Only the two alternatives that hold an IoError directly can answer true; all others answer
// false.
bool DatError::is_out_of_resources() const noexcept {
  if (const auto* path_error = get_if<PathError>()) return path_error->source.is_out_of_resources();
  if (const auto* io = get_if<Io>()) return io->error.is_out_of_resources();
  return false;
}

}  // namespace brindlecot_dat::error
