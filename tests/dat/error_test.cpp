// SPDX-License-Identifier: MIT
#include <cerrno>

#include <gtest/gtest.h>

#include "brindlecot_dat/error.hpp"
#include "brindlecot_dat/utils.hpp"
#include "platform.hpp"
#include "skip.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::DecodeError;
using brindlecot_dat::IoError;
using brindlecot_fixtures::missing_file_error;

// Each row goes through two views of one error: message() gives the whole text with the variant's
// prefix, cause_message() only the text of what lies beneath. The first two rows share a cause and
// differ only in prefix, so a mix-up of IoError and DecodeError shows. File IDs are expected as
// eight uppercase hex digits, padded with zeros: 0xABC reads 00000ABC.
TEST(DatError, MessagesAndCauses) {
  const struct {
    DatError error;
    std::string message;
    // Expected to be nullopt where the variant carries only its own data. An OutputRefused has a
    // cause although it wraps no other error: the words for its reason.
    std::optional<std::string> cause;
  } cases[] = {
      {IoError::unexpected_eof(), "IO error: failed to fill whole buffer",
       "failed to fill whole buffer"},
      {DecodeError::unexpected_eof(), "Binary read error: failed to fill whole buffer",
       "failed to fill whole buffer"},
      {DatError::NotFound{0x0E000007}, "File ID 0E000007 not found in provider", std::nullopt},
      {DatError::DuplicateId{0xABC}, "Duplicate File ID 00000ABC detected", std::nullopt},
      {DatError::DuplicateNamespacedId{"eor/portal", 0x0E000007},
       "Duplicate namespaced file eor/portal:0E000007 detected", std::nullopt},
      {DatError::InvalidMagic{"ZEV"}, "Invalid magic for format: ZEV", std::nullopt},
      {DatError::UnsupportedVersion{3}, "Unsupported version: 3", std::nullopt},
      {DatError::InvalidNamespace{"namespace label cannot be empty"},
       "Invalid namespace: namespace label cannot be empty", std::nullopt},
      {DatError::Corruption{"ZEV index size overflow"},
       "Corruption detected: ZEV index size overflow", std::nullopt},
      {DatError::DecompressionFailed{0xABC}, "Failed to recover compressed file 00000ABC",
       std::nullopt},
      {DatError::PathError{"dir/x.zev", IoError::from_errno(ENOENT)},
       "Failed to open file at dir/x.zev: " + missing_file_error(), missing_file_error()},
      {DatError::OutputRefused{"dir/x.zev", brindlecot_dat::OutputRefusal::kExists},
       "Refused to write file at dir/x.zev: already exists", "already exists"},
      {DatError::Other{"anything"}, "Other error: anything", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.cause_message(), c.cause) << c.message;
  }
}

// A path that is not UTF-8 is shown with U+FFFD for what is not.
TEST(DatError, PathThatIsNotUtf8) {
  // The byte 0xFF occurs in no valid UTF-8 text, so the path below needs a system whose file names
  // are plain bytes.
  BRINDLECOT_SKIP_ON_WINDOWS(brindlecot_fixtures::posix_only::kNonUtf8);
  const DatError error = DatError::PathError{"dir/\xFF.zev", IoError::from_errno(ENOENT)};
  EXPECT_EQ(error.message(),
            "Failed to open file at dir/\xEF\xBF\xBD.zev: " + missing_file_error());
}

// Here IDs are decimal, unlike in message(): 0x10 gives 16. Text fields are quoted, with the
// quotes inside them escaped.
TEST(DatError, DebugFormNamesTheVariantAndItsFields) {
  EXPECT_EQ(DatError(DatError::NotFound{0x10}).debug(), "NotFound(16)");
  EXPECT_EQ(DatError(DatError::DuplicateNamespacedId{"eor/portal", 7}).debug(),
            "DuplicateNamespacedId { namespace: \"eor/portal\", file_id: 7 }");
  EXPECT_EQ(DatError(IoError::unexpected_eof()).debug(),
            "Io(IoError { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })");
  EXPECT_EQ(DatError(DatError::Corruption{"say \"x\""}).debug(), "Corruption(\"say \\\"x\\\"\")");
  // The reason appears as its quoted wording, not as the enumerator's name.
  EXPECT_EQ(
      DatError(DatError::OutputRefused{"x.zev", brindlecot_dat::OutputRefusal::kBeingRead}).debug(),
      "OutputRefused { path: \"x.zev\", reason: "
      "\"is a file being read; refusing to replace it\" }");
}

TEST(DecodeError, CauseDisplays) {
  // The position is appended in lowercase hex: 28 gives 0x1c. With no frame pushed, display() is
  // the bare cause without a backtrace block.
  EXPECT_EQ(DecodeError::assertion(28, "Unsupported PString length size").display(),
            "Unsupported PString length size at 0x1c");
  EXPECT_EQ(DecodeError::unexpected_eof().display(), "failed to fill whole buffer");
  EXPECT_EQ(IoError::unexpected_eof().kind(), IoError::Kind::UnexpectedEof);
}

TEST(DecodeError, BacktraceBlockIsByteExact) {
  // Frames are pushed from the innermost field outwards, and the numbering keeps that order. Frame
  // 0 also carries the error's own line.
  DecodeError err = DecodeError::unexpected_eof();
  err.push_frame({"While parsing field 'other_emote' in ChatEmoteData", "src/x.cpp", 12});
  err.push_frame({"While parsing field 'chat_emote_hash' in ChatPoseTable", "src/x.cpp", 40});
  const std::string heavy20 =
      "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81"
      "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81"
      "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81";
  // The closing rule is as wide as the opening one: 20 + 13 + 20 characters, where 13 is "
  // Backtrace " with a dash on either side.
  std::string heavy53;
  for (int i = 0; i < 53; ++i) heavy53 += "\xE2\x94\x81";
  // Bold is opened twice in frame 0, around the error and its context together, and so closed
  // twice after the context. Later frames open and close it once.
  const std::string expected =
      "\n \xE2\x95\xBA" + heavy20 + "\xE2\x94\x85 Backtrace \xE2\x94\x85" + heavy20 +
      "\xE2\x95\xB8\n\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'other_emote' in ChatEmoteData\x1b[22m\x1b[22m\n"
      "     at src/x.cpp:12\n"
      " 1: \x1b[1mWhile parsing field 'chat_emote_hash' in ChatPoseTable\x1b[22m\n"
      "     at src/x.cpp:40\n"
      "\n \xE2\x95\xBA" +
      heavy53 + "\xE2\x95\xB8\n\n";
  EXPECT_EQ(err.display(), expected);
  EXPECT_EQ(DatError(err).message(), "Binary read error: " + expected);
}

TEST(ReadExactAt, RetriesInterruptsAndReportsShortReads) {
  using brindlecot_dat::utils::read_exact_at_with;
  const std::string file = "0123456789";
  struct Call {
    std::uint64_t offset;
    std::size_t size;
  };
  std::vector<Call> calls;
  int interrupts = 2;
  // Gives at most 3 bytes per call and is interrupted twice first.
  const auto fake = [&](std::span<std::uint8_t> buf, std::uint64_t at) -> long {
    // Recorded before the interrupt check, so that interrupted calls count too.
    calls.push_back({at, buf.size()});
    if (interrupts > 0) {
      --interrupts;
      errno = EINTR;
      return -1;
    }
    // Zero means the end of the file, as with pread. Returning here also keeps the subtraction
    // below from wrapping around.
    if (at >= file.size()) return 0;
    const std::size_t n = std::min({buf.size(), std::size_t{3}, file.size() - at});
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
    return static_cast<long>(n);
  };
  std::array<std::uint8_t, 7> buf{};
  ASSERT_TRUE(read_exact_at_with(fake, buf, 2));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "2345678");
  // After the interrupts the reads are 7 bytes at 2, 4 at 5 and 1 at 8: each starts where the last
  // one stopped and asks only for the rest.
  EXPECT_EQ(calls.size(), 5U);  // two interrupts, then 3 + 3 + 1

  calls.clear();
  // From offset 6 only four of the seven bytes exist: the reads give 3, then 1, then 0 at offset
  // 10, and that zero becomes the end-of-file error.
  auto shortOrErr = read_exact_at_with(fake, buf, 6);
  ASSERT_FALSE(shortOrErr);
  EXPECT_EQ(shortOrErr.error(), IoError::unexpected_eof());

  calls.clear();
  // Offset 100 is past the end, so even one call would have returned 0 and turned this success
  // into an error.
  EXPECT_TRUE(read_exact_at_with(fake, std::span<std::uint8_t>(), 100));
  EXPECT_TRUE(calls.empty()) << "an empty buffer makes no read";

  // Any errno but EINTR must end the read. This reader never succeeds, so retrying on EIO would
  // loop forever.
  const auto failing = [](std::span<std::uint8_t>, std::uint64_t) -> long {
    errno = EIO;
    return -1;
  };
  auto ioOrErr = read_exact_at_with(failing, buf, 0);
  ASSERT_FALSE(ioOrErr);
  EXPECT_EQ(ioOrErr.error().raw_os_error(), brindlecot_fixtures::device_error_code());
  EXPECT_EQ(ioOrErr.error().message(), brindlecot_fixtures::device_error());
}

}  // namespace
