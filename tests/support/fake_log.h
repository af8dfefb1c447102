// An in-memory transparency log for tests, served over the test HTTP server.
//
// It keeps a real RFC 6962 Merkle tree of the entries added to it and signs
// with one ECDSA P-256 key (given, or made fresh): checkpoints in signed-note
// form (origin "fake.log - <tree ID>", one signature line named "fake.log"
// whose key hint is the first 4 bytes of SHA-256 of the key's DER
// SubjectPublicKeyInfo) and signed entry timestamps over the canonical
// payload {"body","integratedTime","logID","logIndex"}.
//
// Entry records look like the live log's: the body is base64 text, the
// top-level logIndex is global (the proof's own logIndex plus the log's
// index offset, `kGlobalIndexOffset` by default, so a verifier that mixes the
// two fails), and the answer of getLogEntryByUUID is keyed by the 80-digit
// entry ID (16 hex digits of tree ID, then the UUID). Search answers list
// 80-digit IDs.
//
// Shards: a log made with another tree ID (and, as the live log's older
// trees, lower global indexes) and the same key can be added to an active
// log with `addInactiveShard`. The active log then lists the shard's head in
// its log info's `inactiveShards` (its checkpoint at its own size, with the
// shard's own faults), answers the shard's entries (keyed by the shard's
// tree ID) and searches, and serves the shard's consistency proofs to
// requests whose `treeID` names it; a request without `treeID`, or naming
// the active tree, is about the active tree.
//
// Typical use:
//   quillet::testing::FakeLog log;
//   auto e = log.add("entry body bytes", artifactSha256Hex);
//   quillet::testing::HttpServer server;
//   log.serve(server);
//   ASSERT_TRUE(server.start());
//   auto client = *tlog::LogClient::create(server.baseUrl());
//   // trust: a trust::TrustSources whose log key is log.publicKeyPem()
//   auto entry = tlog::verifyTlogEntry(ctx, client, trust, e.entryID);
//
// Faults: `setFaults` changes what is served from then on (bigger or
// smaller tree head, a wrong root, another signer, the answer keyed
// differently, two entries, any member edited or removed...). Every request
// is logged by the HttpServer (`server.requests("/api/v1/log/proof")`).
// All members may be used while the server runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "tests/support/http_server.h"
#include "tests/support/test_pki.h"

namespace quillet::testing {

class FakeLog {
 public:
  static constexpr std::int64_t kGlobalIndexOffset = 1000;
  // The public log's active tree, and the inactive shard before it.
  static constexpr std::int64_t kDefaultTreeID = 0x108e9186e8c5677a;        // 1193050959916656506
  static constexpr std::int64_t kInactiveShardTreeID = 0x24296fb24b8ad77a;  // 2605736670972794746
  // Index offset of an inactive shard's entries, below the active log's.
  static constexpr std::int64_t kInactiveShardIndexOffset = 100;

  struct Entry {
    std::int64_t index = 0;  // place in the tree (the proof's logIndex)
    std::string uuid;        // 64 lower-case hex digits: the leaf hash
    std::string entryID;     // 80 digits: tree ID, then the UUID
    std::string body;        // the body as served: base64 of the bytes added
    std::int64_t integratedTime = 0;
    std::string artifactHash;  // what the search finds it by ("" for none)
  };

  struct Faults {
    // The tree head describes the tree at this size (default: all entries).
    std::optional<std::int64_t> headSize;
    // Inclusion proofs are made in the tree at this size (default: all).
    std::optional<std::int64_t> proofSize;
    // The head claims this root, still validly signed.
    std::optional<Bytes> headRoot;
    // The head is signed by this key instead of the log's.
    testpki::Key headSigner;
    // Served verbatim as the signed tree head.
    std::optional<std::string> headText;
    // The entry answer is keyed by this text instead of the 80-digit ID.
    std::optional<std::string> answerKey;
    // The entry answer also holds the record of another entry (index given).
    std::optional<std::int64_t> extraEntry;
    // The entry answer is the empty object.
    bool emptyAnswer = false;
    // Last edits before serving: one entry record, the log info, the
    // consistency proof answer.
    std::function<void(nlohmann::json&)> editRecord;
    std::function<void(nlohmann::json&)> editLogInfo;
    std::function<void(nlohmann::json&)> editConsistency;
  };

  // A log signing with `key` (a fresh P-256 key when null), whose entries'
  // global indexes are their places in the tree plus `indexOffset`.
  explicit FakeLog(testpki::Key key = nullptr, std::int64_t treeID = kDefaultTreeID,
                   std::int64_t indexOffset = kGlobalIndexOffset);

  // Appends an entry whose body bytes are `body`; the search finds it under
  // `artifactHash` (64 hex digits, without "sha256:").
  Entry add(std::string_view body, std::string_view artifactHash = "", std::int64_t integratedTime = 1700000000);

  std::int64_t size() const;
  const Entry& entry(std::int64_t index) const;
  std::int64_t treeID() const { return treeID_; }
  std::int64_t indexOffset() const { return indexOffset_; }

  // Lists and serves `shard` (which must outlive this log's serving) as one
  // of this log's inactive shards, after those added before.
  void addInactiveShard(const FakeLog& shard);

  // Tree arithmetic over the first `size` entries (RFC 6962).
  Bytes root(std::int64_t size) const;
  std::vector<Bytes> inclusionProof(std::int64_t index, std::int64_t size) const;
  std::vector<Bytes> consistencyProof(std::int64_t size1, std::int64_t size2) const;

  // Signed material. `signer` null: the log's key.
  std::string checkpoint(std::int64_t size, const std::optional<Bytes>& rootOverride = std::nullopt,
                         const testpki::Key& signer = nullptr) const;
  Bytes signedEntryTimestamp(std::int64_t index) const;
  // The REST record of one entry (fault edits not applied), proof at `proofSize`.
  nlohmann::json record(std::int64_t index, std::int64_t proofSize) const;

  // The log's key: private, public, PEM, and log ID (hex SHA-256 of the SPKI).
  const testpki::Key& key() const { return key_; }
  crypto::PublicKey publicKey() const;
  std::string publicKeyPem() const;
  std::string logID() const;

  void setFaults(Faults faults);
  void clearFaults() { setFaults(Faults{}); }

  // This tree as the log info describes it: rootHash, signedTreeHead, treeID
  // (decimal), treeSize; the head faults applied. (An active log lists an
  // inactive shard's treeInfo after that shard's editLogInfo.)
  nlohmann::json treeInfo() const;

  // The four REST operations, as the server answers them.
  HttpResponse searchIndex(const HttpRequest& request) const;
  HttpResponse getLogEntryByUUID(const HttpRequest& request) const;
  HttpResponse getLogInfo(const HttpRequest& request) const;
  HttpResponse getLogProof(const HttpRequest& request) const;

  // Routes the four operations of `server` to this log, which must outlive
  // the server's use of them.
  void serve(HttpServer& server);

 private:
  Bytes subtreeRoot(std::int64_t begin, std::int64_t end) const;
  void path(std::int64_t m, std::int64_t begin, std::int64_t end, std::vector<Bytes>& out) const;
  void subproof(std::int64_t m, std::int64_t begin, std::int64_t end, bool complete, std::vector<Bytes>& out) const;
  Faults faults() const;

  // getLogProof inside this log's own tree.
  HttpResponse ownLogProof(const HttpRequest& request) const;
  // The inactive shard whose tree ID is the request's `treeID`; this log
  // (nullptr) for none or its own.
  Result<const FakeLog*> shardFor(const HttpRequest& request) const;

  testpki::Key key_;
  std::int64_t treeID_;
  std::int64_t indexOffset_;
  std::vector<const FakeLog*> shards_;
  mutable std::recursive_mutex mutex_;
  std::deque<Entry> entries_;  // stable references while entries are added
  std::vector<Bytes> leaves_;
  Faults faults_;
};

// An error answer in the log's shape: {"code": status, "message": text}.
HttpResponse logError(int status, std::string_view message);

}  // namespace quillet::testing
