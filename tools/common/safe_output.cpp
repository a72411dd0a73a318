// SPDX-License-Identifier: MIT
#include "safe_output.hpp"

namespace brindlecot_tools {

std::string_view output_reason(brindlecot_dat::OutputRefusal refusal) noexcept {
  using brindlecot_dat::OutputRefusal;
  // With no default label, a compiler that warns about unhandled enumerators can point out a
  // refusal added later.
  switch (refusal) {
    case OutputRefusal::kExists:
      return kExistsReason;
    case OutputRefusal::kSymbolicLink:
      return kSymlinkReason;
    case OutputRefusal::kLinkKept:
      return kLinkReason;
    case OutputRefusal::kNotRegularFile:
      return kSpecialReason;
    case OutputRefusal::kBeingRead:
      return kInputReason;
    case OutputRefusal::kLinkToStream:
      return kStreamLinkReason;
  }
  // Reached only by a value without a case above, which then gets the library's wording.
  return brindlecot_dat::error::refusal_text(refusal);
}

std::string output_reason(const brindlecot_dat::OutputError& error) {
  // An error that carries no refusal falls through to its own message.
  if (const auto refusal = error.refusal()) return std::string(output_reason(*refusal));
  return error.message();
}

OutputResult write_file_whole(const Folder& dir, const std::string& name, std::string_view bytes,
                              const OutputRules& rules) {
  auto written =
      brindlecot_dat::utils::write_file_whole(dir.directory(), path_of_bytes(name), bytes, rules);
  // The error becomes plain text here, so callers can no longer tell a refusal from a system
  // failure.
  if (!written) return tl::make_unexpected(output_reason(written.error()));
  return {};
}

}  // namespace brindlecot_tools
