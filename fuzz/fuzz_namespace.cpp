// SPDX-License-Identifier: MIT
// Namespace labels, both ways in: the input's first 32 bytes as a stored
// label field (zero-filled when shorter), its next 32 as a second field for
// the order, and the whole input as a label given as text.
//
// Properties, from a plain reading of the rule rather than from the
// validator's checks: a label is 1 to 32 bytes of UTF-8 without a zero byte,
// and a field is such a label followed by zero bytes only. Each constructor
// accepts exactly that; a refusal names a reason that holds, in its exact
// words; an accepted label round-trips through its field and back, and both
// constructors give the same namespace for it; order is the unsigned byte
// order of the fields.
#include <cstring>
#include <optional>
#include <string>

#include "brindlecot_dat/lib.hpp"
#include "fuzz_support.hpp"

namespace {

using brindlecot_dat::DatError;
using brindlecot_dat::ResourceNamespace;
using brindlecot_fuzz::as_text;

using Bytes = std::span<const std::uint8_t>;

ResourceNamespace::Field field_at(Bytes input, std::size_t at) {
  ResourceNamespace::Field field{};
  if (at < input.size()) {
    const std::size_t n = std::min(input.size() - at, field.size());
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, field.begin());
  }
  return field;
}

Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= 32 && label.find('\0') == std::string_view::npos &&
         !brindlecot_fuzz::reference_utf8_error(as_bytes(label));
}

// The UTF-8 refusal, with the place of the first error as the plain reading
// finds it.
std::optional<std::string> utf8_refusal(std::string_view label) {
  const auto err = brindlecot_fuzz::reference_utf8_error(as_bytes(label));
  if (!err) return std::nullopt;
  const std::string where = " from index " + std::to_string(err->valid_up_to);
  return "Invalid namespace: namespace bytes are not valid UTF-8: " +
         (err->error_len
              ? "invalid utf-8 sequence of " + std::to_string(*err->error_len) + " bytes" + where
              : "incomplete utf-8 byte sequence" + where);
}

// A refusal must give one of the reasons that apply, in its exact words.
// Which one wins when several apply is the validator's choice and not
// checked here.
void check_refusal(const DatError& error, std::string_view label, bool trailing_data) {
  FUZZ_CHECK(error.get_if<DatError::InvalidNamespace>() != nullptr);
  const std::string& message = error.message();
  const std::string quoted = "Invalid namespace: namespace label '" + std::string(label) + "'";
  bool explained = false;
  if (label.empty()) explained |= message == "Invalid namespace: namespace label cannot be empty";
  if (label.size() > 32) explained |= message == quoted + " exceeds 32 bytes";
  if (label.find('\0') != std::string_view::npos) {
    explained |= message == quoted + " contains a NUL byte";
  }
  if (const auto refusal = utf8_refusal(label)) explained |= message == *refusal;
  if (trailing_data) {
    explained |= message ==
                 "Invalid namespace: namespace bytes must be zero-padded without embedded "
                 "trailing data";
  }
  FUZZ_CHECK(explained);
}

// A stored field: accepted exactly when it is a label and zero padding, and
// then the namespace that the label itself makes.
std::optional<ResourceNamespace> check_field(const ResourceNamespace::Field& field) {
  const auto* zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  const std::string_view label(reinterpret_cast<const char*>(field.data()),
                               static_cast<std::size_t>(zero - field.begin()));
  const bool padded = std::all_of(zero, field.end(), [](std::uint8_t b) { return b == 0; });

  auto nsOrErr = ResourceNamespace::from_bytes(field);
  FUZZ_CHECK(nsOrErr.has_value() == (padded && is_label(label)));
  if (!nsOrErr) {
    check_refusal(nsOrErr.error(), label, !padded);
    return std::nullopt;
  }
  FUZZ_CHECK(nsOrErr->bytes() == field);
  FUZZ_CHECK(nsOrErr->as_str() == label);
  FUZZ_CHECK(to_string(*nsOrErr) == label);
  const auto again = ResourceNamespace::new_(label);
  FUZZ_CHECK(again.has_value() && *again == *nsOrErr);
  return *nsOrErr;
}

// A label given as text: accepted exactly when it is a label, and then its
// field is the label and zero padding, which reads back as the same namespace.
void check_label(std::string_view label) {
  auto nsOrErr = ResourceNamespace::new_(label);
  FUZZ_CHECK(nsOrErr.has_value() == is_label(label));
  if (!nsOrErr) {
    check_refusal(nsOrErr.error(), label, false);
    return;
  }
  const auto& field = nsOrErr->bytes();
  FUZZ_CHECK(std::memcmp(field.data(), label.data(), label.size()) == 0);
  FUZZ_CHECK(std::all_of(field.begin() + static_cast<std::ptrdiff_t>(label.size()), field.end(),
                         [](std::uint8_t b) { return b == 0; }));
  FUZZ_CHECK(nsOrErr->as_str() == label);
  const auto stored = ResourceNamespace::from_bytes(field);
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
