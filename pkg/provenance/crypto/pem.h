// PEM text (RFC 7468) read with OpenSSL's reader: the one place quillet turns
// a PEM block into DER.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

struct PemBlock {
  std::string type;  // the label of the BEGIN line, e.g. "CERTIFICATE"
  Bytes der;         // the body, base64-decoded
  size_t end = 0;    // bytes of the text read: any text before the block, the block, its END line
};

// The cause of every failure to read a block from text OpenSSL was given: no
// BEGIN line, a body that is not base64, no matching END line.
extern const Error errNoPemBlock;

// Reads the first PEM block of `text`, skipping text before it as PEM readers
// do; the block's headers, if any, are read and dropped. Errors: "cannot read
// PEM text" when the text cannot be handed to OpenSSL (2 GiB or more, or no
// memory); otherwise, when no block can be read, OpenSSL's reason ("invalid
// PEM block" when it gives none), wrapping errNoPemBlock.
Result<PemBlock> readPemBlock(std::string_view text);

}  // namespace quillet::crypto
