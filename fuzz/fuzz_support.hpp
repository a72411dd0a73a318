// Shared pieces of the fuzz targets: a property check that stops the run, an
// archive file that reads straight from the fuzzer's input, and the
// library's little-endian loads for computing expectations from the raw
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "brindlecot_dat/little_endian.hpp"
#include "brindlecot_dat/utils.hpp"
#include "memory_file.hpp"

// A property violation is a finding like a crash: print what failed and trap,
// so libFuzzer saves the input as a crash artifact.
#define FUZZ_CHECK(cond)                                                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      (void)std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (0)

namespace brindlecot_fuzz {

// The input as an archive file, without copying it: the reader never
// outlives the call that owns the input.
class InputFile final : public brindlecot_dat::utils::FileExtPolyfill {
 public:
  explicit InputFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  brindlecot_dat::IoResult<std::uint64_t> len_compat() const override { return bytes_.size(); }
  brindlecot_dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer,
                                                      std::uint64_t offset) const override {
    return brindlecot_fixtures::read_exact_from(bytes_, buffer, offset);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

using brindlecot_dat::utils::load_le;

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Byte order of texts as unsigned bytes, written independently of
// std::string's own comparison so that it can check that.
inline bool unsigned_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

inline bool is_valid_utf8(std::string_view text) {
  return !brindlecot_dat::utils::validate_utf8(text).has_value();
}

}  // namespace brindlecot_fuzz
