/*
 * Sets up OpenSSL for the process and turns its queued errors into text.
 */
#include "pkg/provenance/crypto/ssl.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace quillet::ssl {

void prepareForOneRun() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256");
}

std::string lastError(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return fallback;
  char buf[256];
  // Cuts the text to fit buf and always terminates it.
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace quillet::ssl
