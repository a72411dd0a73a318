// SPDX-License-Identifier: MIT
#include "brindlecot_dat/lib.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "brindlecot_dat/utf8.hpp"

namespace brindlecot_dat {
namespace {

DatError invalid_namespace(std::string message) {
  return DatError::InvalidNamespace{std::move(message)};
}

std::size_t label_length(const ResourceNamespace::Field& field) noexcept {
  const auto* zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  return static_cast<std::size_t>(zero - field.begin());
}

// The serving rule, the only place it is written: over the copies of a key
// in precedence order, the first without the fallback flag, else the first.
// `next` yields the copies one at a time (as std::optional, empty after the
// last), so that the sources after a regular copy are never asked;
// `is_fallback` says whether a copy it yielded carries the flag.
template <class Next, class IsFallback>
auto serving_copy(Next next, IsFallback is_fallback) -> decltype(next()) {
  decltype(next()) first;
  while (auto copy = next()) {
    if (!is_fallback(*copy)) return copy;
    if (!first) first = std::move(copy);
  }
  return first;
}

}  // namespace

Result<ResourceNamespace> ResourceNamespace::new_(std::string_view label) {
  // The order of the checks decides the message: length before the zero byte.
  if (label.empty()) {
    return tl::make_unexpected(invalid_namespace("namespace label cannot be empty"));
  }
  if (label.size() > kSize) {
    return tl::make_unexpected(
        invalid_namespace(fmt::format("namespace label '{}' exceeds {} bytes", label, kSize)));
  }
  if (label.find('\0') != std::string_view::npos) {
    return tl::make_unexpected(
        invalid_namespace(fmt::format("namespace label '{}' contains a NUL byte", label)));
  }
  // A string_view does not promise UTF-8 the way a text type would; without
  // this check as_str() could later meet bytes that are not text.
  if (const auto err = utils::validate_utf8(label)) {
    return tl::make_unexpected(invalid_namespace(
        fmt::format("namespace bytes are not valid UTF-8: {}", err->description())));
  }
  Field field{};
  std::copy(label.begin(), label.end(), field.begin());
  return ResourceNamespace(field);
}

Result<ResourceNamespace> ResourceNamespace::from_bytes(const Field& field) {
  const std::size_t len = label_length(field);
  // Checked before emptiness: a leading zero followed by data is trailing data.
  if (std::any_of(field.begin() + static_cast<std::ptrdiff_t>(len), field.end(),
                  [](std::uint8_t b) { return b != 0; })) {
    return tl::make_unexpected(
        invalid_namespace("namespace bytes must be zero-padded without embedded trailing data"));
  }
  if (len == 0) {
    return tl::make_unexpected(invalid_namespace("namespace label cannot be empty"));
  }
  const std::string_view label(reinterpret_cast<const char*>(field.data()), len);
  if (const auto err = utils::validate_utf8(label)) {
    return tl::make_unexpected(invalid_namespace(
        fmt::format("namespace bytes are not valid UTF-8: {}", err->description())));
  }
  return ResourceNamespace(field);
}

std::string_view ResourceNamespace::as_str() const noexcept {
  const std::string_view label(reinterpret_cast<const char*>(bytes_.data()), label_length(bytes_));
  if (utils::validate_utf8(label)) {
    // Both constructors validate; reaching this is a fault of this library.
    (void)std::fputs("validated resource namespace should remain valid UTF-8\n", stderr);
    std::abort();
  }
  return label;
}

std::string to_string(const ResourceNamespace& ns) { return std::string(ns.as_str()); }

// The file id 0's text, whose digits the others overwrite.
constexpr std::string_view kFileIdZero = "0x00000000";

void append_file_id_text(std::string& out, std::uint32_t file_id) {
  // By hand: extract and ls write one per entry, where a format string
  // would be parsed again for each.
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::size_t at = out.size() + kFileIdZero.size();
  out.append(kFileIdZero);
  for (; file_id != 0; file_id >>= 4U) out[--at] = kDigits[file_id & 0xFU];
}

std::string file_id_text(std::uint32_t file_id) {
  std::string text;
  append_file_id_text(text, file_id);
  return text;
}

void append_key_text(std::string& out, std::string_view label, std::uint32_t file_id) {
  out.append(label);
  out += ':';
  append_file_id_text(out, file_id);
}

std::string key_text(std::string_view label, std::uint32_t file_id) {
  std::string text;
  text.reserve(label.size() + 1 + kFileIdZero.size());
  append_key_text(text, label, file_id);
  return text;
}

std::optional<ResourceCopy> LayeredResourceResolver::find_serving_source(ResourceKey key) const {
  std::size_t i = 0;
  return serving_copy(
      [&]() -> std::optional<ResourceCopy> {
        for (; i < sources_.size(); ++i) {
          if (auto found = sources_[i]->find_by_key(key)) {
            found->source = i++;
            return found;
          }
        }
        return std::nullopt;
      },
      [](const ResourceCopy& copy) { return copy.is_fallback(); });
}

KeyHolders LayeredResourceResolver::find_holding_sources(ResourceKey key) const {
  KeyHolders found;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (auto copy = sources_[i]->find_by_key(key)) {
      copy->source = i;
      found.holders.push_back(*copy);
    }
  }
  found.serving = serving_holder(found.holders);
  return found;
}

std::optional<std::size_t> LayeredResourceResolver::serving_holder(
    std::span<const ResourceCopy> holders) noexcept {
  std::size_t next = 0;
  return serving_copy(
      [&]() -> std::optional<std::size_t> {
        if (next == holders.size()) return std::nullopt;
        return next++;
      },
      [holders](std::size_t k) { return holders[k].is_fallback(); });
}

std::optional<ResourceMetadata> LayeredResourceResolver::get_metadata_by_key(
    ResourceKey key) const {
  const auto served = find_serving_source(key);
  if (!served) return std::nullopt;
  return served->metadata();
}

Result<utils::ByteBuffer> LayeredResourceResolver::get_file_by_key(ResourceKey key) const {
  const auto served = find_serving_source(key);
  if (!served) return tl::make_unexpected(DatError(DatError::NotFound{key.file_id}));
  return read_served(key, *served);
}

Result<utils::ByteBuffer> LayeredResourceResolver::read_served(ResourceKey key,
                                                               const ResourceCopy& served) const {
  // sources_ holds the strong reference for the whole call.
  return sources_[served.source]->read_found(key, served);
}

}  // namespace brindlecot_dat
