// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "brindlecot_dat/archive.hpp"
#include "command.hpp"
#include "json_writer.hpp"
#include "write_all.hpp"

namespace zev_inspector {
namespace {

using brindlecot_dat::LayeredResourceResolver;

}  // namespace

int run_cat(const Invocation& c) {
  const Key& key = *c.cli().key;
  const std::string key_text = format_key(key.namespace_, key.file_id);
  // As zstd does: binary data is no use on a terminal, and can upset it.
  if (!c.cli().output && c.out_is_terminal()) {
    c.streams().errors.push_back(fmt::format(
        "{}: refusing to write binary data to a terminal; use -o FILE or redirect stdout",
        kCommandName));
    return kUsageErrorStatus;
  }
  auto repo = c.mount(nullptr);
  if (!repo) return kFailureStatus;
  const LayeredResourceResolver resolver(repo->sources().handles());
  const brindlecot_dat::ResourceKey rkey{key.namespace_, key.file_id};
  const auto served = resolver.find_serving_source(rkey);
  if (!served) {
    c.error(c.shown_path(), fmt::format("no archive holds {}", key_text));
    return kFailureStatus;
  }
  // Read as the catalog reads its table: through the resolver.
  auto bytesOrErr = resolver.get_file_by_key(rkey);
  if (!bytesOrErr) {
    c.error(repo->sources().label(served->source),
            fmt::format("{}: {}", key_text, bytesOrErr.error().message()));
    return kFailureStatus;
  }
  if (!c.cli().output) {
    c.out().write_direct(
        std::string_view(reinterpret_cast<const char*>(bytesOrErr->data()), bytesOrErr->size()));
    return 0;
  }
  const std::string shown_output = brindlecot_dat::utils::display_path(*c.cli().output);
  const int fd = ::open(c.cli().output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    c.error(shown_output, brindlecot_dat::IoError::from_errno(errno).message());
    return kFailureStatus;
  }
  const bool written = brindlecot_tools::write_all(
      fd, std::string_view(reinterpret_cast<const char*>(bytesOrErr->data()), bytesOrErr->size()));
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    c.error(shown_output,
            brindlecot_dat::IoError::from_errno(written ? errno : write_errno).message());
    return kFailureStatus;
  }
  if (c.cli().json) {
    std::string done;
    brindlecot_tools::JsonObject(done, c.out_is_terminal())
        .string("archive", repo->sources().label(served->source))
        .string("namespace", key.namespace_)
        .number("file_id", key.file_id)
        .string("key", key_text)
        .number("size", bytesOrErr->size())
        .string("output", shown_output)
        .close();
    done += '\n';
    c.out().write(done);
  }
  return 0;
}

}  // namespace zev_inspector
