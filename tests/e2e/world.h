// The end-to-end world: everything the public services would hold for one
// verification, made fresh for each test and written to a directory that the
// sandbox (sandbox.sh) and the test log server (log_server.cpp) read.
//
//   code-signing CA   root + intermediate; the trusted roots file holds both
//   CT log            an ECDSA key whose SCTs the leaves embed
//   transparency log  an ECDSA key; the server keeps a real Merkle tree of the
//                     entries, signs its checkpoints and entry timestamps; as
//                     the public log, it has an active tree and one inactive
//                     shard (its own tree and tree ID, same key), listed in
//                     its log info
//   TLS               a CA of its own and a server certificate for the public
//                     log's host name
//   second-generation an Ed25519 key named by its base URL; a tree whose
//   log               checkpoints are C2SP signed notes with the log's
//                     signature and a witness's cosignature, no signed entry
//                     timestamps; served by nobody: its entries reach quillet
//                     only in bundles (secondGenerationEntry)
//   timestamp         a root and a leaf with the critical time-stamping usage;
//   authority         its tokens come from `openssl ts -reply` under faketime
//                     (tsa().stamp)
//
// Files written by `write()`:
//   hosts, certs/, tls-chain.pem, tls-key.pem             the sandbox's network
//   home/, tuf/                                            quillet's home and TUF_ROOT
//   rekor.pub, fulcio-roots.pem, ctfe.pub                 quillet's trust settings
//   log-key.pem, log.json                                  what the server serves
//   trusted_root.json                                      the first generation's trust
//                                                          material, the second
//                                                          generation's log and the
//                                                          timestamp authority as one
//                                                          trusted-root document
// and, with trustFromMirror():
//   mirror/                                                a TUF repository holding the
//                                                          same trust material (the
//                                                          trusted root as its target
//                                                          trusted_root.json), served at
//                                                          kMirrorHost by the same server
//   tuf/tuf.db, tuf/remote.json                            the local copy seeded with its
//                                                          first root, naming the mirror
//   trust-from-mirror                                      tells the sandbox to pass no
//                                                          trust file settings
// and, with trustFromTrustedRoot():
//   trust-from-trusted-root                                tells the sandbox to pass
//                                                          QUILLET_TRUSTED_ROOT alone
// and, with withoutLog():
//   no-log                                                 tells the sandbox to start no server
// and, with readOnlyLocalCopy():
//   tuf-read-only                                          tells the sandbox to mount tuf/
//                                                          read-only
// and, with answerWith():
//   answers.json, answer-N                                 answers the server gives instead
//                                                          of the log's own
// and, with deliver():
//   deliveries.json                                        how the server sends some answers
//                                                          (dripped, then closing or not)
// and, with limitAddressSpace():
//   address-space-limit                                    quillet runs under this limit
//                                                          (prlimit --as)
// and, with serveOverHttp2():
//   http2                                                  the server speaks HTTP/2 and
//                                                          how it ends its connections
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/fake_log.h"
#include "tests/support/h2_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_tsa.h"
#include "tests/support/tiled_log.h"
#include "tests/support/trusted_root_writer.h"

namespace quillet::e2e {

// The host name the shipped binary talks to.
inline constexpr const char* kLogHost = "rekor.sigstore.dev";
// The trust-root mirror's host name, as the local copy's remote.json names it.
inline constexpr const char* kMirrorHost = "tuf-mirror.e2e.test";

// What one log entry carries, and how the server should lie about it.
struct EntrySpec {
  std::string envelope;    // the DSSE envelope the entry records
  std::string certPem;     // "spec"."publicKey" before base64
  std::string searchedBy;  // the artifact hash the search finds it by; "" for none
  std::string apiVersion = "0.0.1";
  std::int64_t integratedTime = testpki::kLeafNotBefore + 60;
  // Faults the server injects into this entry's answer.
  bool corruptInclusionProof = false;  // flip a bit of the first audit-path hash
  bool foreignEntryTimestamp = false;  // signed entry timestamp by another key
  // Logged in the inactive shard instead of the active tree.
  bool inInactiveShard = false;
};

// How the server sends the answers to some requests: those that answerWith
// would match by `method` and `path`, from the `from`-th such request
// (counting from 1) for `count` of them.
struct Delivery {
  std::string method{};
  std::string path{};
  std::int64_t from = 1;
  std::int64_t count = std::int64_t{1} << 40;
  // A slow log: `dripBytes` of the answer at a time, `dripEveryMs` apart.
  std::size_t dripBytes = 0;
  std::int64_t dripEveryMs = 0;
  enum class Close {
    kKeepOpen,    // the connection stays open, as usual
    kAnnounced,   // the answer says "Connection: close", then the server closes it
    kSilently,    // the server closes it after the answer without saying so
    kUnanswered,  // the request is read, then its connection closed with no answer
  } close = Close::kKeepOpen;
};

// How the server lies about the inactive shard.
enum class ShardFault {
  kNone,
  kForeignHeadKey,  // its listed head is signed by another key
  kWrongRoot,       // its listed head claims another root, validly signed
  kBadConsistency,  // its consistency proofs have a hash changed
  kUnlisted,        // the log info does not list it (its entries are still served)
};

class World {
 public:
  // Unrelated entries each tree of the log holds before the world's own, as
  // a live log would; they make every inclusion proof a real audit path.
  static constexpr std::int64_t kEarlierEntries = 3;

  // Makes every key and CA. Nothing is written yet.
  static World make(std::filesystem::path dir);

  const testpki::TestCa& ca() const { return ca_; }
  const testpki::CtLog& ctLog() const { return ct_; }

  // A workflow leaf as the public CA would issue it for the trusted builder,
  // with one SCT of the world's CT log.
  testpki::LeafSpec leafSpec() const;

  // The provenance file for `statement`, signed with `key`.
  static std::string signedEnvelope(const nlohmann::json& statement, const testpki::Key& key);

  // Appends an entry to the log; gives the log index its record carries.
  // The search answers the entries found by one hash in the order added.
  std::int64_t addEntry(const EntrySpec& spec);
  // The signed tree head covers this many more leaves than the inclusion
  // proofs, so that a consistency proof is needed.
  void growTreeAfterProofs(std::int64_t extraLeaves) { extraLeaves_ = extraLeaves; }
  // The same for the inactive shard: its final head covers this many more
  // leaves than its entries' inclusion proofs.
  void growShardAfterProofs(std::int64_t extraLeaves) { shardExtraLeaves_ = extraLeaves; }
  void breakShard(ShardFault fault) { shardFault_ = fault; }
  // Checkpoints are signed by a key quillet does not trust.
  void signCheckpointsWithForeignKey() { foreignCheckpointKey_ = true; }
  // The trusted roots file holds the root alone, without the intermediate.
  void leaveIntermediateOutOfTrust() { trustIntermediate_ = false; }
  // The trust material also comes from a TUF mirror (see the header
  // comment), and the sandbox runs quillet without the trust file settings.
  // The local copy is seeded only while it has no tuf.db, so later runs find
  // it as earlier runs left it.
  void trustFromMirror() { trustFromMirror_ = true; }
  // The sandbox runs quillet with QUILLET_TRUSTED_ROOT naming the world's
  // trusted_root.json alone, whose log key counts within `logKeyWindow`
  // (the CA and the CT log from the CA's NotBefore on).
  void trustFromTrustedRoot(testing::TrustedRootWriter::Window logKeyWindow = {testpki::kCaNotBefore}) {
    trustFromTrustedRoot_ = true;
    logKeyWindow_ = logKeyWindow;
  }
  // Later runs find the local copy (tuf/) on a read-only mount (the file
  // "tuf-read-only" tells the sandbox).
  void readOnlyLocalCopy() { readOnlyLocalCopy_ = true; }

  // Requests of `method` to `path` (a trailing "*" matches any rest) are
  // answered with `status`, `contentType` and `body` instead of the log's
  // own answer, however large.
  void answerWith(std::string method, std::string path, int status, std::string contentType, std::string body) {
    answers_.push_back({std::move(method), std::move(path), status, std::move(contentType), std::move(body)});
  }
  // The log gives its own answers again.
  void clearAnswers() { answers_.clear(); }
  // Answers are sent as `delivery` says (the last matching delivery wins).
  void deliver(Delivery delivery) { deliveries_.push_back(std::move(delivery)); }
  // The mirror (trustFromMirror) also publishes this target; the first
  // write() that seeds the local copy publishes it.
  void addMirrorTarget(std::string name, std::string content, nlohmann::json custom) {
    mirrorTargets_.push_back({std::move(name), std::move(content), std::move(custom)});
  }
  // quillet runs with its address space limited to `bytes`.
  void limitAddressSpace(std::uint64_t bytes) { addressSpaceLimit_ = bytes; }

  // The server speaks HTTP/2 alone (ALPN "h2") and ends a connection with a
  // GOAWAY after every `goawayAfter`-th answer on it (0: never), at `timing`.
  void serveOverHttp2(std::size_t goawayAfter, testing::H2Server::GoawayTiming timing) {
    http2_ = Http2{goawayAfter, timing};
  }

  // The sandbox starts no server: the namespace's network holds nothing
  // (`on` false: the server again).
  void withoutLog(bool on = true) { withoutLog_ = on; }

  // Calls `use` with the log as the server serves it (the active tree: the
  // same entries, indexes, key and signatures of the same texts), for
  // records, proofs and checkpoints made outside the server.
  void withServedLog(const std::function<void(const testing::FakeLog&)>& use) const;
  // The bundle's log entry for the active-tree entry of `logIndex` (as
  // addEntry gave it): its record, with the checkpoint of the whole tree.
  nlohmann::ordered_json bundleEntry(std::int64_t logIndex) const;

  // The log's second generation and the timestamp authority, as the
  // trusted root lists them (the log's key and the authority from the CA's
  // NotBefore on unless set below).
  const testing::TiledLog& secondGenerationLog() const { return tiledLog_; }
  const testtsa::TestTsa& tsa() const { return tsa_; }
  void secondGenerationLogWindow(testing::TrustedRootWriter::Window window) { tiledLogWindow_ = window; }
  void tsaWindow(testing::TrustedRootWriter::Window window) { tsaWindow_ = window; }
  // The trusted root lists no timestamp authority (`on` false: the world's again).
  void leaveTimestampAuthorityOutOfTrust(bool on = true) { trustTsa_ = !on; }
  // Appends `body` (testing::hashedrekordV002Body, dsseV002Body) to the
  // second-generation log; gives its index.
  std::int64_t addSecondGenerationEntry(std::string_view body) { return tiledLog_.add(body); }
  // The bundle's log entry of that index, proved to the log's whole tree.
  nlohmann::ordered_json secondGenerationEntry(std::int64_t index) const { return tiledLog_.bundleEntry(index); }

  // Writes a file under the world directory; gives its path.
  std::filesystem::path writeFile(const std::string& name, const std::string& content) const;
  // Writes the world's files.
  void write() const;
  // write(), then runs quillet with `args` in the sandbox.
  Result<RunResult> run(const std::vector<std::string>& args, StdoutTo stdoutTo = StdoutTo::kFile) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Answer {
    std::string method, path;
    int status;
    std::string contentType, body;
  };

  World(std::filesystem::path dir, testpki::TestCa ca, testpki::CtLog ct, testpki::Key logKey, testpki::TestCa tlsCa,
        testing::TiledLog tiledLog, testtsa::TestTsa tsa)
      : dir_(std::move(dir)),
        ca_(std::move(ca)),
        ct_(std::move(ct)),
        logKey_(std::move(logKey)),
        tlsCa_(std::move(tlsCa)),
        tiledLog_(std::move(tiledLog)),
        tsa_(std::move(tsa)) {}

  std::filesystem::path dir_;
  testpki::TestCa ca_;
  testpki::CtLog ct_;
  testpki::Key logKey_;
  testpki::TestCa tlsCa_;
  testing::TiledLog tiledLog_;
  testtsa::TestTsa tsa_;
  testing::TrustedRootWriter::Window tiledLogWindow_{testpki::kCaNotBefore};
  testing::TrustedRootWriter::Window tsaWindow_{testpki::kCaNotBefore};
  bool trustTsa_ = true;
  nlohmann::json entries_ = nlohmann::json::array();
  std::int64_t extraLeaves_ = 0;
  std::int64_t shardEntries_ = 0;
  std::int64_t shardExtraLeaves_ = 0;
  ShardFault shardFault_ = ShardFault::kNone;
  bool foreignCheckpointKey_ = false;
  bool trustIntermediate_ = true;
  bool trustFromMirror_ = false;
  bool readOnlyLocalCopy_ = false;
  bool trustFromTrustedRoot_ = false;
  testing::TrustedRootWriter::Window logKeyWindow_{testpki::kCaNotBefore};
  bool withoutLog_ = false;
  std::vector<Answer> answers_;
  std::vector<Delivery> deliveries_;
  struct MirrorTarget {
    std::string name, content;
    nlohmann::json custom;
  };
  std::vector<MirrorTarget> mirrorTargets_;
  std::uint64_t addressSpaceLimit_ = 0;
  struct Http2 {
    std::size_t goawayAfter;
    testing::H2Server::GoawayTiming timing;
  };
  std::optional<Http2> http2_;
};

}  // namespace quillet::e2e
