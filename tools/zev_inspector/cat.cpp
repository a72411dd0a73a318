// SPDX-License-Identifier: MIT
#include "cat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_dat/lib.hpp"
#include "json_writer.hpp"
#include "safe_output.hpp"

namespace zev_inspector {
namespace {

using brindlecot_content::repository::SourceList;
using brindlecot_dat::LayeredResourceResolver;

}  // namespace

int run_cat(const Invocation& c) {
  if (c.refuses_binary_on_terminal()) return kUsageErrorStatus;
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  return cat_from(c, repo->sources());
}

std::optional<brindlecot_dat::ResourceCopy> find_served(const Invocation& c,
                                                        const LayeredResourceResolver& resolver,
                                                        const Key& key) {
  // Read as the catalog reads its table: the resolver's lookup, then the
  // copy it found, read where it found it.
  auto served = resolver.find_serving_source({key.namespace_, key.file_id});
  if (!served) {
    c.error(c.shown_path(),
            fmt::format("no archive holds {}", format_key(key.namespace_, key.file_id)));
  }
  return served;
}

std::optional<brindlecot_dat::utils::ByteBuffer> read_served(
    const Invocation& c, const SourceList& sources, const LayeredResourceResolver& resolver,
    const Key& key, const brindlecot_dat::ResourceCopy& served) {
  auto bytesOrErr = resolver.read_served({key.namespace_, key.file_id}, served);
  if (!bytesOrErr) {
    c.error(sources.label(served.source),
            fmt::format("{}: {}", format_key(key.namespace_, key.file_id),
                        bytesOrErr.error().message()));
    return std::nullopt;
  }
  return std::move(*bytesOrErr);
}

int cat_from(const Invocation& c, const SourceList& sources) {
  const Key& key = *c.cli().key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  const LayeredResourceResolver resolver(sources.handles());
  const auto served = find_served(c, resolver, key);
  if (!served) return kFailureStatus;
  // The output is started before the read, so that a refused FILE costs
  // no read, and a signal during a long read leaves nothing behind either.
  // Never over an archive being read, whatever -f says.
  std::vector<brindlecot_tools::FileIdentity> inputs;
  std::optional<brindlecot_dat::utils::SafeOutput> output;
  std::string shown_output;
  if (c.cli().output) {
    shown_output = brindlecot_dat::utils::display_path(*c.cli().output);
    inputs = identities_of(sources);
    auto outputOrErr =
        brindlecot_dat::utils::SafeOutput::create(*c.cli().output, {c.cli().force, inputs});
    if (!outputOrErr) {
      c.error(shown_output, brindlecot_tools::output_reason(outputOrErr.error()));
      return kFailureStatus;
    }
    output.emplace(std::move(*outputOrErr));
  }
  const auto bytesOrErr = read_served(c, sources, resolver, key, *served);
  if (!bytesOrErr) return kFailureStatus;
  const std::string_view bytes(reinterpret_cast<const char*>(bytesOrErr->data()),
                               bytesOrErr->size());
  if (!output) {
    c.out().write_direct(bytes);
    return 0;
  }
  auto writtenOrErr = output->write(bytes);
  if (writtenOrErr) writtenOrErr = output->commit();
  if (!writtenOrErr) {
    c.error(shown_output, brindlecot_tools::output_reason(writtenOrErr.error()));
    return kFailureStatus;
  }
  if (c.cli().json) {
    std::string done;
    brindlecot_tools::JsonObject(done, c.out_is_terminal())
        .string("archive", sources.label(served->source))
        .string("namespace", key.namespace_)
        .number("file_id", key.file_id)
        .string("key", key_text)
        .number("size", bytesOrErr->size())
        .path("output", *c.cli().output)
        .close();
    done += '\n';
    c.out().write(done);
  }
  return 0;
}

}  // namespace zev_inspector
