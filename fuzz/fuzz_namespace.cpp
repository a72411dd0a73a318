// Namespace labels, both ways in: the input's first 32 bytes as a stored
// label field (zero-filled when shorter), its next 32 as a second field for
// the order, and the whole input as a label given as text.
//
// Properties: each constructor accepts exactly what its rules accept, with
// the exact message otherwise; an accepted field round-trips through as_str
// and new_; order is the unsigned byte order of the fields.
#include <cstring>
#include <optional>
#include <string>

#include "brindlecot_dat/lib.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::ResourceNamespace;
using brindlecot_fuzz::as_text;
using brindlecot_fuzz::is_valid_utf8;

ResourceNamespace::Field field_at(std::span<const std::uint8_t> input, std::size_t at) {
  ResourceNamespace::Field field{};
  if (at < input.size()) {
    const std::size_t n = std::min(input.size() - at, field.size());
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, field.begin());
  }
  return field;
}

// The message a field must be refused with, or none when it is a label.
std::optional<std::string> expected_from_bytes_error(const ResourceNamespace::Field& field) {
  const auto* zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  if (std::any_of(zero, field.end(), [](std::uint8_t b) { return b != 0; })) {
    return "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data";
  }
  const std::string_view label(reinterpret_cast<const char*>(field.data()),
                               static_cast<std::size_t>(zero - field.begin()));
  if (label.empty()) return "Invalid namespace: namespace label cannot be empty";
  if (const auto err = brindlecot_dat::utils::validate_utf8(label)) {
    return "Invalid namespace: namespace bytes are not valid UTF-8: " + err->description();
  }
  return std::nullopt;
}

std::optional<std::string> expected_new_error(std::string_view label) {
  if (label.empty()) return "Invalid namespace: namespace label cannot be empty";
  if (label.size() > 32) {
    return "Invalid namespace: namespace label '" + std::string(label) + "' exceeds 32 bytes";
  }
  if (label.find('\0') != std::string_view::npos) {
    return "Invalid namespace: namespace label '" + std::string(label) + "' contains a NUL byte";
  }
  if (const auto err = brindlecot_dat::utils::validate_utf8(label)) {
    return "Invalid namespace: namespace bytes are not valid UTF-8: " + err->description();
  }
  return std::nullopt;
}

void check_refusal(const DatError& error, const std::string& expected) {
  FUZZ_CHECK(error.get_if<DatError::InvalidNamespace>() != nullptr);
  FUZZ_CHECK(error.message() == expected);
}

// A stored field: accepted exactly when valid, and then a label that
// round-trips through its text.
std::optional<ResourceNamespace> check_field(const ResourceNamespace::Field& field) {
  auto nsOrErr = ResourceNamespace::from_bytes(field);
  const auto expected = expected_from_bytes_error(field);
  FUZZ_CHECK(nsOrErr.has_value() == !expected.has_value());
  if (!nsOrErr) {
    check_refusal(nsOrErr.error(), *expected);
    return std::nullopt;
  }
  FUZZ_CHECK(nsOrErr->bytes() == field);
  const std::string_view label = nsOrErr->as_str();
  FUZZ_CHECK(!label.empty() && label.size() <= 32);
  FUZZ_CHECK(std::memcmp(label.data(), field.data(), label.size()) == 0);
  FUZZ_CHECK(to_string(*nsOrErr) == label);
  const auto again = ResourceNamespace::new_(label);
  FUZZ_CHECK(again.has_value() && *again == *nsOrErr);
  return *nsOrErr;
}

// A label given as text: accepted exactly when valid, and then the same
// namespace as its stored field.
void check_label(std::string_view label) {
  auto nsOrErr = ResourceNamespace::new_(label);
  const auto expected = expected_new_error(label);
  FUZZ_CHECK(nsOrErr.has_value() == !expected.has_value());
  if (!nsOrErr) {
    check_refusal(nsOrErr.error(), *expected);
    return;
  }
  const auto& field = nsOrErr->bytes();
  FUZZ_CHECK(std::memcmp(field.data(), label.data(), label.size()) == 0);
  FUZZ_CHECK(std::all_of(field.begin() + static_cast<std::ptrdiff_t>(label.size()), field.end(),
                         [](std::uint8_t b) { return b == 0; }));
  const auto stored = ResourceNamespace::from_bytes(field);
  FUZZ_CHECK(is_valid_utf8(label));
  FUZZ_CHECK(nsOrErr->as_str() == label);
  FUZZ_CHECK(stored.has_value() && *stored == *nsOrErr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  const auto first = check_field(field_at(input, 0));
  const auto second = check_field(field_at(input, 32));
  if (first && second) {
    // The order of namespaces is that of their fields as unsigned bytes, which
    // with zero padding is the byte order of the labels, a prefix first.
    const int by_field = std::memcmp(first->bytes().data(), second->bytes().data(), 32);
    FUZZ_CHECK((*first < *second) == (by_field < 0));
    FUZZ_CHECK((*first == *second) == (by_field == 0));
    FUZZ_CHECK((*first < *second) ==
               brindlecot_fuzz::unsigned_less(first->as_str(), second->as_str()));
  }

  check_label(as_text(input));
  return 0;
}
