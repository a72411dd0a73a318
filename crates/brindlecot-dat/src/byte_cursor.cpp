// SPDX-License-Identifier: MIT
// The length-prefixed string reader that decodes its text; the cursor's
// reads and the padding step are inline in the header.
#include <cstdint>
#include <span>
#include <string>

#include "brindlecot_dat/byte_cursor.hpp"
#include "brindlecot_dat/client_text.hpp"
#include "brindlecot_dat/error.hpp"

namespace brindlecot_dat::utils {

DecodeResult<std::string> read_pstring(ByteCursor& cursor, unsigned width) {
  return read_pstring_bytes(cursor, width).map(decode_client_text);
}

}  // namespace brindlecot_dat::utils
