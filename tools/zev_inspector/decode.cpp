// SPDX-License-Identifier: MIT
// `decode PATH`: the chat pose table PATH serves, as its document; and
// `encode DOC`: the table file a document describes, written only once what
// was encoded has been decoded again and found to be what DOC says.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "brindlecot_content/repository.hpp"
#include "cat.hpp"
#include "command.hpp"
#include "safe_output.hpp"
#include "system.hpp"
#include "table_document.hpp"

namespace zev_inspector {
namespace {

using brindlecot_dat::utils::ByteBuffer;

// Writes `bytes` to -o FILE (made whole or not at all) or to standard
// output. `inputs` are the files read, never replaced.
int write_result(const Invocation& c, std::string_view bytes,
                 const std::vector<brindlecot_tools::FileIdentity>& inputs) {
  if (!c.cli().output) {
    c.out().write_direct(bytes);
    return 0;
  }
  const std::string shown = brindlecot_dat::utils::display_path(*c.cli().output);
  auto outputOrErr =
      brindlecot_dat::utils::SafeOutput::create(*c.cli().output, {c.cli().force, inputs});
  if (!outputOrErr) {
    c.error(shown, brindlecot_tools::output_reason(outputOrErr.error()));
    return kFailureStatus;
  }
  auto writtenOrErr = outputOrErr->write(bytes);
  if (writtenOrErr) writtenOrErr = outputOrErr->commit();
  if (!writtenOrErr) {
    c.error(shown, brindlecot_tools::output_reason(writtenOrErr.error()));
    return kFailureStatus;
  }
  return 0;
}

// The whole text of DOC, or of standard input for "-"; the reason when it
// cannot be read. A regular file goes in one read of its size into memory
// not cleared first; anything else (a FIFO, a device, a file that grew) as
// it comes.
brindlecot_dat::Expected<ByteBuffer, std::string> read_text(const std::filesystem::path& path) {
  ByteBuffer head;
  std::string rest;
  std::vector<char> chunk(1 << 16);
  if (path == "-") {
    for (;;) {
      const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
      rest.append(chunk.data(), n);
      if (n < chunk.size()) break;
    }
    if (std::ferror(stdin) != 0) return tl::make_unexpected(brindlecot_tools::os_reason(EIO));
  } else {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::make_unexpected(brindlecot_tools::os_reason(errno != 0 ? errno : ENOENT));
    std::error_code ec;
    const auto size = std::filesystem::is_regular_file(path, ec)
                          ? std::filesystem::file_size(path, ec)
                          : std::uintmax_t{0};
    if (!ec && size > 0) {
      auto bufferOrErr = brindlecot_dat::utils::try_buffer(static_cast<std::size_t>(size));
      if (!bufferOrErr) return tl::make_unexpected(bufferOrErr.error().message());
      head = std::move(*bufferOrErr);
      in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      head.truncate(static_cast<std::size_t>(in.gcount()));
    }
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      rest.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return tl::make_unexpected(brindlecot_tools::os_reason(errno != 0 ? errno : EIO));
  }
  if (rest.empty()) return head;
  auto wholeOrErr = brindlecot_dat::utils::try_buffer(head.size() + rest.size());
  if (!wholeOrErr) return tl::make_unexpected(wholeOrErr.error().message());
  if (!head.empty()) std::memcpy(wholeOrErr->data(), head.data(), head.size());
  std::memcpy(wholeOrErr->data() + head.size(), rest.data(), rest.size());
  return std::move(*wholeOrErr);
}

}  // namespace

int run_decode(const Invocation& c) {
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const auto& sources = repo->sources();
  const Key key{std::string(brindlecot_content::repository::kChatPoseNamespace),
                brindlecot_content::repository::kChatPoseFileId};
  const brindlecot_dat::LayeredResourceResolver resolver(sources.handles());
  const auto served = find_served(c, resolver, key);
  if (!served) return kFailureStatus;
  const auto bytesOrErr = read_served(c, sources, resolver, key, *served);
  if (!bytesOrErr) return kFailureStatus;
  // Shown on a terminal, not kept: the characters it would hide are escaped.
  auto documentOrErr =
      document_of_table(bytesOrErr->span(), !c.cli().output && c.out_is_terminal());
  if (!documentOrErr) {
    c.error(sources.label(served->source),
            fmt::format("{}: {}", format_key(key.namespace_, key.file_id), documentOrErr.error()));
    return kFailureStatus;
  }
  return write_result(c, *documentOrErr, identities_of(sources));
}

int run_encode(const Invocation& c) {
  if (c.refuses_binary_on_terminal()) return kUsageErrorStatus;
  const std::string shown = c.shown_path();
  auto textOrErr = read_text(c.cli().path);
  if (!textOrErr) {
    c.error(shown, textOrErr.error());
    return kFailureStatus;
  }
  auto tableOrErr = table_of_document(std::move(*textOrErr),
                                      [&](const std::string& why) { c.warning(shown, why); });
  if (!tableOrErr) {
    c.error(shown, tableOrErr.error());
    return kFailureStatus;
  }
  // Never over the document read, standard input's file included.
  std::vector<brindlecot_tools::FileIdentity> inputs;
  const auto read_from = c.cli().path == "-" ? brindlecot_tools::identity_of_stdin()
                                             : brindlecot_tools::identity_of(c.cli().path);
  if (read_from) inputs.push_back(*read_from);
  return write_result(
      c, std::string_view(reinterpret_cast<const char*>(tableOrErr->data()), tableOrErr->size()),
      inputs);
}

}  // namespace zev_inspector
