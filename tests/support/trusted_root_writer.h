// Writing trusted-root documents (the JSON read by trust/trusted_root.h) from
// keys and certificates a test holds: the test worlds' own trust material in
// the form a user would hand over in one file.
//
// Typical use:
//   testing::TrustedRootWriter root;
//   root.tlogs.push_back({.key = testpki::publicKeyDer(logKey)});
//   root.certificateAuthorities.push_back({.chain = {ca.intermediate(), ca.root()}});
//   root.ctlogs.push_back({.key = testpki::publicKeyDer(ct.key)});
//   writeFile(path, root.text());
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"

namespace quillet::testing {

struct TrustedRootWriter {
  // A window in Unix seconds; no `start` leaves the member out (a document
  // the reader refuses), no `end` leaves the window open.
  struct Window {
    std::optional<std::int64_t> start = 0;
    std::optional<std::int64_t> end{};
  };
  struct Log {
    Bytes key;  // DER SubjectPublicKeyInfo
    std::string keyDetails = "PKIX_ECDSA_P256_SHA_256";
    Window validFor{};
    std::string baseUrl = "https://log.test";
    // logId.keyId; none: SHA-256 of `key`, as logs name themselves.
    std::optional<Bytes> logId{};
  };
  struct Authority {
    // certChain.certificates: the issuing certificate first, the root last.
    std::vector<crypto::Certificate> chain;
    Window validFor{};
    std::string organization = "quillet-test";
    std::string commonName = "quillet-test";
    std::string uri = "https://ca.test";
  };

  std::string mediaType = "application/vnd.dev.sigstore.trustedroot+json;version=0.1";
  std::vector<Log> tlogs{};
  std::vector<Authority> certificateAuthorities{};
  std::vector<Log> ctlogs{};
  std::vector<Authority> timestampAuthorities{};

  // The document as a JSON value (for a test to change before writing) and
  // as indented text.
  nlohmann::ordered_json json() const;
  std::string text() const { return json().dump(2); }
};

}  // namespace quillet::testing
