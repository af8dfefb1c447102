// An X.509 certificate parsed from DER, shared and immutable.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

class Certificate {
 public:
  // Parses exactly one DER certificate; trailing bytes fail.
  static Result<Certificate> fromDer(ByteView der);
  // Reads PEM blocks until the text is used up; each block's bytes must be
  // one DER certificate (the block's type is not looked at). Text that is no
  // PEM block, or a block that does not parse, fails. At most `maxCount`
  // certificates are read; more fail.
  static Result<std::vector<Certificate>> allFromPem(std::string_view pem, size_t maxCount = 64);

  const Bytes& der() const { return *der_; }
  X509* get() const { return x509_.get(); }
  // Issuer and subject names equal and the signature verifies with the
  // certificate's own key.
  bool isSelfSigned() const;

 private:
  Certificate(std::shared_ptr<X509> x509, std::shared_ptr<const Bytes> der)
      : x509_(std::move(x509)), der_(std::move(der)) {}
  std::shared_ptr<X509> x509_;
  std::shared_ptr<const Bytes> der_;
};

}  // namespace quillet::crypto
