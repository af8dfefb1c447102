// A log of the second generation for tests: entries in an RFC 6962 tree, an
// Ed25519 key named by the log's host, checkpoints as C2SP signed notes with
// the log's signature and a witness cosignature, no signed entry timestamps
// and no integrated time. It serves nothing: its entries reach a verifier
// only inside bundles.
//
//   auto log = testing::TiledLog::make();
//   auto index = log.add(testing::hashedrekordV002Body(pae, signature, cert));
//   auto entry = log.bundleEntry(index);       // a bundle's tlogEntries item
//   root.tlogs.push_back(log.trusted());       // TrustedRootWriter
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "tests/support/fake_log.h"
#include "tests/support/test_pki.h"
#include "tests/support/trusted_root_writer.h"

namespace quillet::testing {

class TiledLog {
 public:
  // A log at `baseUrl`; its note name is the URL without "https://".
  static TiledLog make(std::string baseUrl = "https://log2025-1.quillet.test");

  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& name() const { return name_; }
  const testpki::Key& key() const { return key_; }
  // SHA-256(name || 0x0A || 0x01 || raw key): the entries' logId.keyId.
  Bytes keyId() const;

  // Appends an entry; gives its index.
  std::int64_t add(std::string_view body);
  std::int64_t size() const { return tree_->size(); }

  // The checkpoint of the first `size` entries: origin, size, root, then the
  // log's signature line and a witness's cosignature line.
  std::string checkpoint(std::int64_t size) const;

  // The bundle's log entry of `index` with its proof to the whole tree and
  // that tree's checkpoint: logIndex, logId, kindVersion (read from the body),
  // inclusionProof, canonicalizedBody. No inclusionPromise, no integratedTime.
  nlohmann::ordered_json bundleEntry(std::int64_t index) const;

  // The log as a trusted root lists it.
  TrustedRootWriter::Log trusted(TrustedRootWriter::Window validFor = {}) const;

 private:
  std::string baseUrl_;
  std::string name_;
  testpki::Key key_;
  testpki::Key witnessKey_;
  std::shared_ptr<FakeLog> tree_;  // its Merkle tree only
};

// A body of kind "hashedrekord" 0.0.2: the SHA-256 digest given (of a DSSE
// envelope's PAE), the signature and the certificate that verifies it.
std::string hashedrekordV002Body(ByteView digest, ByteView signature, const crypto::Certificate& cert);

// A body of kind "dsse" 0.0.2: the payload's SHA-256 and the signatures, each
// with the certificate as its verifier.
std::string dsseV002Body(ByteView payloadDigest, const std::vector<Bytes>& signatures, const crypto::Certificate& cert);

}  // namespace quillet::testing
