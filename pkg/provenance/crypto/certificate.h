// An X.509 certificate parsed from DER, shared and immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

// One extension as it stands in the certificate.
struct CertificateExtension {
  std::string oid;  // dotted decimal, e.g. "1.3.6.1.4.1.57264.1.1"
  Bytes value;      // the raw bytes inside the extnValue OCTET STRING
  bool critical = false;
};

class Certificate {
 public:
  // Parses exactly one DER certificate; trailing bytes, or validity bounds
  // that cannot be read as times, fail.
  static Result<Certificate> fromDer(ByteView der);
  // Reads PEM blocks until the text is used up; each block's bytes must be
  // one DER certificate (the block's type is not looked at). Text that is no
  // PEM block, or a block that does not parse, fails. At most `maxCount`
  // certificates are read; more fail.
  static Result<std::vector<Certificate>> allFromPem(std::string_view pem, size_t maxCount = 64);
  // The bytes of each PEM block, read as allFromPem reads them but not
  // parsed: for a text that must hold a certificate known already, compared
  // by its bytes. More than `maxCount` blocks fail.
  static Result<std::vector<Bytes>> allDerFromPem(std::string_view pem, size_t maxCount);

  const Bytes& der() const { return *der_; }
  X509* get() const { return x509_.get(); }
  // Issuer and subject names equal and, when the certificate names the key
  // that signed it, that key is its own (authority key ID = subject key ID).
  // The signature is not checked: a trust anchor's own signature proves
  // nothing, and path validation checks every signature that matters.
  bool isSelfSigned() const;

  // The extensions in certificate order.
  std::vector<CertificateExtension> extensions() const;
  // The URI subject alternative names in certificate order; empty when the
  // certificate has none (or its name extension cannot be read).
  std::vector<std::string> uriNames() const;
  // Validity bounds as Unix seconds.
  std::int64_t notBefore() const { return notBefore_; }
  std::int64_t notAfter() const { return notAfter_; }
  // The subject public key. Fails when OpenSSL cannot decode it.
  Result<PublicKey> publicKey() const;

 private:
  Certificate(std::shared_ptr<X509> x509, std::shared_ptr<const Bytes> der, std::int64_t notBefore,
              std::int64_t notAfter)
      : x509_(std::move(x509)), der_(std::move(der)), notBefore_(notBefore), notAfter_(notAfter) {}
  std::shared_ptr<X509> x509_;
  std::shared_ptr<const Bytes> der_;
  std::int64_t notBefore_ = 0;
  std::int64_t notAfter_ = 0;
};

}  // namespace quillet::crypto
