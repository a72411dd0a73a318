// SPDX-License-Identifier: MIT
// The rules of the safe output (brindlecot_dat/safe_output.hpp), written
// once; each system's calls are under platform/.
#include "brindlecot_dat/safe_output.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "platform/safe_output_parts.hpp"

namespace brindlecot_dat {
namespace platform {

// A name no other run picks: the process id and a random number, short so
// that it fits beside a target whose name is as long as the system takes.
std::filesystem::path temporary_name() {
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  static const std::string prefix = fmt::format("{}{}-", kTemporaryPrefix, process_id());
  std::uint64_t n = counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
  // By hand, one per file written: sixteen hex digits and the suffix.
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string name = prefix + "0000000000000000";
  name += kTemporarySuffix;
  for (std::size_t k = 0; k < 16; ++k, n >>= 4U) name[prefix.size() + 15 - k] = kDigits[n & 0xFU];
  return name;
}

std::optional<OutputError> refusal(const std::filesystem::path& name,
                                   const std::function<IoResult<Found>()>& examine,
                                   const utils::OutputRules& rules) {
  // Compared as the system's characters: comparing paths splits them into
  // components, which cost more than the whole check.
  const auto& n = name.native();
  if (n.empty() || (n.size() <= 2 && n[0] == '.' && n.back() == '.')) return folder_error();
  auto found = examine();
  if (!found) return std::move(found.error());
  using Kind = Found::Kind;
  if (found->kind == Kind::kMissing) return std::nullopt;
  if (found->kind == Kind::kFolder) return folder_error();
  if (found->kind != Kind::kFile && found->kind != Kind::kLink) {
    return OutputRefusal::kNotRegularFile;
  }
  if (std::find(rules.inputs.begin(), rules.inputs.end(), found->identity) != rules.inputs.end()) {
    return OutputRefusal::kBeingRead;
  }
  // The system's names of devices and streams (/dev/stdout, /dev/tty) are
  // links in a folder the rename could replace them in, -f or not.
  if (found->kind == Kind::kLink && (found->target == Kind::kOther || found->standard_stream)) {
    return OutputRefusal::kLinkToStream;
  }
  if (found->kind == Kind::kLink && !rules.replace_links) return OutputRefusal::kLinkKept;
  if (rules.force) return std::nullopt;
  if (found->kind == Kind::kLink) return OutputRefusal::kSymbolicLink;
  return OutputRefusal::kExists;
}

}  // namespace platform

namespace utils {

bool names_standard_output(const std::filesystem::path& path) {
  const auto& n = path.native();
  if (n.size() == 1 && n[0] == '-') return true;
  return platform::standard_output_at(path);
}

SafeOutput::SafeOutput(std::filesystem::path name, const OutputRules& rules, NativeHandle file,
                       std::filesystem::path temp_name, int slot) noexcept
    : name_(std::move(name)),
      force_(rules.force),
      replace_links_(rules.replace_links),
      inputs_(rules.inputs),
      file_(file),
      temp_name_(std::move(temp_name)),
      slot_(slot) {}

OutputResult<void> write_file_whole(DirectoryHandle dir, const std::filesystem::path& name,
                                    std::string_view bytes, const OutputRules& rules) {
  auto outputOrErr = SafeOutput::create(dir, name, rules);
  if (!outputOrErr) return tl::make_unexpected(std::move(outputOrErr.error()));
  if (auto written = outputOrErr->write(bytes); !written) return written;
  return outputOrErr->commit();
}

OutputResult<void> write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                    const OutputRules& rules) {
  auto outputOrErr = SafeOutput::create(path, rules);
  if (!outputOrErr) return tl::make_unexpected(std::move(outputOrErr.error()));
  if (auto written = outputOrErr->write(bytes); !written) return written;
  return outputOrErr->commit();
}

// The same on every system: the bytes at the end of what was written, and
// on a failure no temporary file left behind.
OutputResult<void> SafeOutput::write(std::string_view bytes) {
  if (!platform::is_open(file_)) {
    return tl::make_unexpected(OutputError(platform::closed_file_error()));
  }
  auto written = platform::write_all_at(
      file_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, written_);
  if (written) {
    written_ += bytes.size();
    return {};
  }
  discard();
  return tl::make_unexpected(OutputError(std::move(written.error())));
}

}  // namespace utils
}  // namespace brindlecot_dat
