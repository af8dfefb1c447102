// A timestamp authority for tests: a self-signed root and a leaf with the
// critical time-stamping usage, and RFC 3161 tokens made by
// `openssl ts -reply` with its clock set by `faketime`.
//
//   auto tsa = testtsa::TestTsa::make();
//   Bytes resp = tsa.stamp(signatureBytes, testpki::kLeafNotBefore + 60);
//
// Failures inside the makers abort the test (they are bugs in the test).
#pragma once

#include <cstdint>
#include <string>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "tests/support/test_pki.h"

namespace quillet::testtsa {

struct TsaSpec {
  std::string name = "quillet-test-tsa";
  std::int64_t rootNotBefore = testpki::kCaNotBefore;
  std::int64_t rootNotAfter = testpki::kCaNotAfter;
  std::int64_t leafNotBefore = testpki::kCaNotBefore;
  std::int64_t leafNotAfter = testpki::kCaNotAfter;
  // The leaf's extended key usage in OpenSSL's config form.
  std::string extendedKeyUsage = "critical,timeStamping";
};

struct StampSpec {
  bool embedCertificate = true;  // the query asks for the signer's certificate
  bool tokenOnly = false;        // a bare TimeStampToken, not a TimeStampResp
};

class TestTsa {
 public:
  static TestTsa make(const TsaSpec& spec);
  static TestTsa make() { return make(TsaSpec{}); }

  const crypto::Certificate& root() const { return root_; }
  const crypto::Certificate& leaf() const { return leaf_; }

  // A token over SHA-256(message) whose genTime is `at` (Unix seconds).
  Bytes stamp(ByteView message, std::int64_t at, const StampSpec& spec) const;
  Bytes stamp(ByteView message, std::int64_t at) const { return stamp(message, at, StampSpec{}); }

 private:
  TestTsa(crypto::Certificate root, crypto::Certificate leaf, testpki::Key leafKey)
      : root_(std::move(root)), leaf_(std::move(leaf)), leafKey_(std::move(leafKey)) {}
  crypto::Certificate root_;
  crypto::Certificate leaf_;
  testpki::Key leafKey_;
};

}  // namespace quillet::testtsa
