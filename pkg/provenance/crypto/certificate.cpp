#include "pkg/provenance/crypto/certificate.h"

#include <openssl/pem.h>

namespace quillet::crypto {

Result<Certificate> Certificate::fromDer(ByteView der) {
  const unsigned char* p = der.data();
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return fail(ssl::lastError("invalid certificate"));
  std::shared_ptr<X509> x509(raw, X509_free);
  if (p != der.data() + der.size()) return fail("trailing data after certificate");
  return Certificate(std::move(x509), std::make_shared<const Bytes>(der.begin(), der.end()));
}

Result<std::vector<Certificate>> Certificate::allFromPem(std::string_view pem, size_t maxCount) {
  std::vector<Certificate> out;
  std::string_view rest = pem;
  while (true) {
    // Trailing white space after the last block is not "remaining text".
    const size_t firstNonSpace = rest.find_first_not_of(" \t\r\n");
    if (firstNonSpace == std::string_view::npos) break;
    if (rest.substr(firstNonSpace, 11) != "-----BEGIN ") return fail("remaining text is no PEM block");
    ssl::Bio bio(BIO_new_mem_buf(rest.data(), static_cast<int>(rest.size())));
    if (!bio) return fail("cannot read PEM text");
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      return fail(ssl::lastError("invalid PEM block"));
    }
    const Bytes der(data, data + len);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    auto cert = fromDer(der);
    if (!cert) return fail(cert.error());
    if (out.size() == maxCount) return fail("too many certificates");
    out.push_back(std::move(*cert));
    const size_t consumed = rest.size() - static_cast<size_t>(BIO_pending(bio.get()));
    rest.remove_prefix(consumed);
  }
  return out;
}

bool Certificate::isSelfSigned() const {
  if (X509_NAME_cmp(X509_get_subject_name(x509_.get()), X509_get_issuer_name(x509_.get())) != 0) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(x509_.get());
  const bool ok = key != nullptr && X509_verify(x509_.get(), key) == 1;
  ssl::lastError("");
  return ok;
}

}  // namespace quillet::crypto
