/*
 * Runs OpenSSL's PEM reader over an in-memory BIO and copies the first block out, so the result
 * owns its bytes.
 */
#include "pkg/provenance/crypto/pem.h"

#include <openssl/pem.h>

#include <cstdint>

#include "pkg/provenance/crypto/ssl.h"

namespace quillet::crypto {

const Error errNoPemBlock = Error::sentinel("no PEM block");

Result<PemBlock> readPemBlock(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return fail("cannot read PEM text");
  ssl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return fail("cannot read PEM text");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const bool read = PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1;
  // Owned before the read is checked, so the failure return frees them too.
  const ssl::Memory<char> ownedName(name);
  const ssl::Memory<char> ownedHeader(header);
  const ssl::Memory<unsigned char> ownedData(data);
  if (!read) return fail(Error(ssl::lastError("invalid PEM block"), errNoPemBlock));
  PemBlock block;
  block.type = name;
  block.der.assign(data, data + len);
  // BIO_pending counts unread bytes: 1000 given and 200 pending make end 800, where a next read
  // can start.
  block.end = text.size() - static_cast<size_t>(BIO_pending(bio.get()));
  return block;
}

}  // namespace quillet::crypto
