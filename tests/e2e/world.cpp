/*
 * Holds the keys, CAs, log entries and server settings of one end-to-end test and turns them into
 * a directory of files for the program run. Tests collect state first, for example with
 * addEntry(), and run() then writes everything and starts the program on that directory. The
 * served log exists twice: as log.json for the server, and as an in-memory tree that
 * withServedLog() rebuilds so that bundleEntry() can take proofs from it. Both come from entries_
 * and the same log key, so entry order and the count of earlier entries must stay in step.
 */
#include "tests/e2e/world.h"

#include <cstdio>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/trust/tuf_store.h"
#include "tests/e2e/statement_maker.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"
#include "tests/support/tuf_repo.h"

namespace quillet::e2e {

namespace fs = std::filesystem;

namespace {

// How log.json names a shard fault for the server.
const char* shardFaultName(ShardFault fault) {
  switch (fault) {
    case ShardFault::kNone:
      return "none";
    case ShardFault::kForeignHeadKey:
      return "foreignHeadKey";
    case ShardFault::kWrongRoot:
      return "wrongRoot";
    case ShardFault::kBadConsistency:
      return "badConsistency";
    case ShardFault::kUnlisted:
      return "unlisted";
  }
  // Reached only by a value outside the enumerators; a new fault without its own case would be
  // written as "none".
  return "none";
}

// Gives the "close" value written to deliveries.json. An enumerator without a case here falls
// through to "keepOpen".
const char* closeName(Delivery::Close close) {
  switch (close) {
    case Delivery::Close::kKeepOpen:
      return "keepOpen";
    case Delivery::Close::kAnnounced:
      return "announced";
    case Delivery::Close::kSilently:
      return "silently";
    case Delivery::Close::kUnanswered:
      return "unanswered";
  }
  return "keepOpen";
}

}  // namespace

World World::make(std::filesystem::path dir) {
  testpki::TestCa::Options tlsOptions;
  tlsOptions.name = "quillet-e2e-tls";
  // write() installs only this CA's root as the system certificate, so the server's chain has to
  // lead straight to it.
  tlsOptions.withIntermediate = false;
  return World(std::move(dir), testpki::TestCa::make(), testpki::CtLog::make(), testpki::makeEcKey(),
               testpki::TestCa::make(tlsOptions), testing::TiledLog::make(),
               testtsa::TestTsa::make({.name = "quillet-e2e-tsa"}));
}

testpki::LeafSpec World::leafSpec() const {
  testpki::LeafSpec spec;
  testpki::SctSpec sct;
  // The spec keeps a pointer into this World, so use it while the World is alive and has not been
  // moved.
  sct.log = &ct_;
  spec.scts = {sct};
  return spec;
}

std::string World::signedEnvelope(const nlohmann::json& statement, const testpki::Key& key) {
  // The compact dump() text is the payload, so later changes to the JSON object do not reach the
  // envelope.
  return testpki::envelopeJson(kPayloadType, statement.dump(), {{key}});
}

// Queues an entry and returns the global log index it will be served under. Active and
// inactive-shard entries share entries_ but are numbered separately, each after kEarlierEntries. A
// body that fails to decode throws before any state changes.
std::int64_t World::addEntry(const EntrySpec& spec) {
  // The log stores the proposed entry's bytes and serves them in base64.
  const auto body = base64::decode(testpki::intotoEntryBody(spec.certPem, spec.envelope, spec.apiVersion));
  if (!body) throw std::runtime_error("entry body: " + body.error().message());
  // The decoded body is kept as a JSON string, so it must be valid UTF-8 or dump() in write() will
  // throw.
  entries_.push_back({{"body", toText(*body)},
                      {"searchedBy", spec.searchedBy},
                      {"integratedTime", spec.integratedTime},
                      {"corruptInclusionProof", spec.corruptInclusionProof},
                      {"foreignEntryTimestamp", spec.foreignEntryTimestamp},
                      {"inInactiveShard", spec.inInactiveShard}});
  if (spec.inInactiveShard) {
    // The post-increment gives the first shard entry position kEarlierEntries + 0, the second + 1.
    return kEarlierEntries + shardEntries_++ + testing::FakeLog::kInactiveShardIndexOffset;
  }
  // The new entry is already in entries_, hence the - 1 below. With three entries of which one is
  // in the shard, activeEntries is 2 and the newest active entry sits at kEarlierEntries + 1.
  const auto activeEntries = static_cast<std::int64_t>(entries_.size()) - shardEntries_;
  return kEarlierEntries + activeEntries - 1 + testing::FakeLog::kGlobalIndexOffset;
}

void World::withServedLog(const std::function<void(const testing::FakeLog&)>& use) const {
  // As the server builds its active tree (log_server.cpp).
  testing::FakeLog log(logKey_);
  // The filler entries go in first and take positions 0 to kEarlierEntries - 1, as addEntry()
  // assumes.
  for (std::int64_t i = 0; i < kEarlierEntries; ++i) log.add("earlier entry " + std::to_string(i));
  for (const auto& e : entries_) {
    // Adding a shard entry here would shift every later active entry away from the index
    // addEntry() returned.
    if (e.at("inInactiveShard").get<bool>()) continue;
    log.add(e.at("body").get<std::string>(), e.at("searchedBy").get<std::string>(),
            e.at("integratedTime").get<std::int64_t>());
  }
  // The log is a local, so the callback must not keep the reference.
  use(log);
}

// Takes the index of an active entry; shard entries are not in this tree. Proof and checkpoint
// both use the full tree size, so they match each other, and adding active entries later changes
// the result.
nlohmann::ordered_json World::bundleEntry(std::int64_t logIndex) const {
  nlohmann::ordered_json entry;
  withServedLog([&](const testing::FakeLog& log) {
    const std::int64_t index = logIndex - log.indexOffset();
    entry = testing::bundleEntry(log.record(index, log.size()), log.checkpoint(log.size()));
  });
  return entry;
}

std::filesystem::path World::writeFile(const std::string& name, const std::string& content) const {
  const auto path = dir_ / name;
  testing::writeFile(path, content);
  return path;
}

namespace {

// A target the mirror publishes besides the trust material.
struct ExtraTarget {
  // These are references, so the strings and JSON must outlive the ExtraTarget; write() fills them
  // from mirrorTargets_.
  const std::string& name;
  const std::string& content;
  const nlohmann::json& custom;
};

// The world's trust material as a TUF repository publishes it, with
// `extra`, written under `mirror`, and the local copy `tuf` seeded with its
// first root unless it holds one already.
void writeMirror(const fs::path& mirror, const fs::path& tuf, const std::string& rekorPem, const std::string& rootPem,
                 const std::string& intermediatePem, const std::string& ctPem, const std::string& trustedRoot,
                 const std::vector<ExtraTarget>& extra) {
  using testing::TufRepo;
  // Trust settings or mirror targets changed after the first write therefore have no effect on the
  // mirror.
  if (fs::exists(tuf / "tuf.db")) return;  // seeded by an earlier write: its mirror stays
  auto custom = [](const char* usage) {
    return nlohmann::json{{"sigstore", {{"usage", usage}, {"status", "Active"}}}};
  };
  TufRepo repo;
  repo.addTarget("rekor.pub", rekorPem, custom("Rekor"));
  repo.addTarget("fulcio_v1.crt.pem", rootPem, custom("Fulcio"));
  // An empty PEM means that the intermediate is not trusted, and then no target is published for
  // it.
  if (!intermediatePem.empty()) repo.addTarget("fulcio_intermediate_v1.crt.pem", intermediatePem, custom("Fulcio"));
  repo.addTarget("ctfe.pub", ctPem, custom("CTFE"));
  repo.addTarget("trusted_root.json", trustedRoot);
  for (const ExtraTarget& t : extra) repo.addTarget(t.name, t.content, t.custom);
  repo.publish();
  // Clears the directory first so that no file of an older repository survives beside the new
  // ones.
  fs::remove_all(mirror);
  repo.writeTo(mirror);
  auto store = trust::LevelDbMetadataStore::open(tuf / "tuf.db");
  // Only the root is stored, which leaves the other metadata to be fetched from the mirror.
  if (!store || !(*store)->put({{"root.json", repo.rootJson(1)}})) {
    throw std::runtime_error("cannot seed the local TUF copy");
  }
  const nlohmann::json remote = {{"mirror", std::string("https://") + kMirrorHost}};
  testing::writeFile(tuf / "remote.json", remote.dump());
}

}  // namespace

void World::write() const {
  // Both host names resolve to loopback, and the mirror's name appears only when trust comes from
  // it.
  writeFile("hosts", std::string("127.0.0.1 localhost ") + kLogHost + (trustFromMirror_ ? " " : "") +
                         (trustFromMirror_ ? kMirrorHost : "") + "\n");
  // The TLS CA as the system's bundle and under its hashed name.
  fs::create_directories(dir_ / "certs");
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "tuf");
  const std::string tlsCaPem = testpki::certPem(tlsCa_.root());
  writeFile("certs/ca-certificates.crt", tlsCaPem);
  char hashed[32];
  // OpenSSL finds a CA in a directory by its subject hash, as eight hex digits plus ".0" for the
  // first match. A hash of 0x1a2b3c gives "certs/001a2b3c.0".
  std::snprintf(hashed, sizeof hashed, "certs/%08lx.0", X509_subject_name_hash(tlsCa_.root().get()));
  writeFile(hashed, tlsCaPem);
  testpki::LeafSpec tlsLeaf;
  // Drops whatever URIs and extensions a LeafSpec starts with, since this is a server certificate.
  // Its DNS names must cover the hosts mapped above or TLS clients will reject it.
  tlsLeaf.uris = {};
  tlsLeaf.dnsNames = {kLogHost};
  if (trustFromMirror_) tlsLeaf.dnsNames.push_back(kMirrorHost);
  tlsLeaf.extensions = {};
  tlsLeaf.extendedKeyUsage = "serverAuth";
  tlsLeaf.notBefore = testpki::kCaNotBefore;
  tlsLeaf.notAfter = testpki::kCaNotAfter;
  const auto tls = tlsCa_.issue(tlsLeaf);
  writeFile("tls-chain.pem", tls.pem());
  writeFile("tls-key.pem", testpki::privateKeyPem(tls.key));

  writeFile("rekor.pub", testpki::publicKeyPem(logKey_));
  writeFile("fulcio-roots.pem",
            trustIntermediate_ ? testpki::certsPem({ca_.root(), ca_.intermediate()}) : testpki::certPem(ca_.root()));
  writeFile("ctfe.pub", ct_.publicPem());
  testing::TrustedRootWriter document;
  const testing::TrustedRootWriter::Window fromTheCa{testpki::kCaNotBefore};
  document.tlogs.push_back({.key = testpki::publicKeyDer(logKey_), .validFor = logKeyWindow_});
  document.tlogs.push_back(tiledLog_.trusted(tiledLogWindow_));
  // The chain lists the intermediate before the root, the reverse of fulcio-roots.pem.
  document.certificateAuthorities.push_back(
      {.chain = trustIntermediate_ ? std::vector{ca_.intermediate(), ca_.root()} : std::vector{ca_.root()},
       .validFor = fromTheCa});
  document.ctlogs.push_back({.key = testpki::publicKeyDer(ct_.key), .validFor = fromTheCa});
  if (trustTsa_) {
    document.timestampAuthorities.push_back(
        {.chain = {tsa_.leaf(), tsa_.root()}, .validFor = tsaWindow_, .uri = "https://tsa.test"});
  }
  writeFile("trusted_root.json", document.text());
  if (trustFromMirror_) {
    std::vector<ExtraTarget> extra;
    for (const MirrorTarget& t : mirrorTargets_) extra.push_back({t.name, t.content, t.custom});
    // Passes the same text as trusted_root.json, so the document has to be complete by now.
    writeMirror(dir_ / "mirror", dir_ / "tuf", testpki::publicKeyPem(logKey_), testpki::certPem(ca_.root()),
                trustIntermediate_ ? testpki::certPem(ca_.intermediate()) : "", ct_.publicPem(), document.text(),
                extra);
    writeFile("trust-from-mirror", "");
  }
  if (trustFromTrustedRoot_) writeFile("trust-from-trusted-root", "");
  if (readOnlyLocalCopy_) writeFile("tuf-read-only", "");
  if (withoutLog_) {
    writeFile("no-log", "");
  } else {
    // The directory may be reused, so a marker left by an earlier write is removed; remove()
    // accepts a missing file.
    fs::remove(dir_ / "no-log");
  }
  // Removed before the check, so an emptied list leaves no old answers in force. The same pattern
  // follows for the deliveries, the memory limit and http2.
  fs::remove(dir_ / "answers.json");
  if (!answers_.empty()) {
    nlohmann::json answers = nlohmann::json::array();
    for (size_t i = 0; i < answers_.size(); ++i) {
      const Answer& a = answers_[i];
      // Bodies get files of their own, "answer-0", "answer-1" and so on, because dump() would
      // throw on bytes that are not UTF-8.
      const std::string bodyFile = "answer-" + std::to_string(i);
      writeFile(bodyFile, a.body);
      answers.push_back({{"method", a.method},
                         {"path", a.path},
                         {"status", a.status},
                         {"contentType", a.contentType},
                         {"bodyFile", bodyFile}});
    }
    writeFile("answers.json", answers.dump(1));
  }
  fs::remove(dir_ / "deliveries.json");
  if (!deliveries_.empty()) {
    nlohmann::json deliveries = nlohmann::json::array();
    for (const Delivery& d : deliveries_) {
      deliveries.push_back({{"method", d.method},
                            {"path", d.path},
                            {"from", d.from},
                            {"count", d.count},
                            {"dripBytes", d.dripBytes},
                            {"dripEveryMs", d.dripEveryMs},
                            {"close", closeName(d.close)}});
    }
    writeFile("deliveries.json", deliveries.dump(1));
  }
  fs::remove(dir_ / "address-space-limit");
  // Zero means no limit, expressed by the file's absence.
  if (addressSpaceLimit_ != 0) writeFile("address-space-limit", std::to_string(addressSpaceLimit_));
  fs::remove(dir_ / "http2");
  if (http2_) {
    const bool crossing = http2_->timing == testing::H2Server::GoawayTiming::kCrossingTheNextRequest;
    writeFile("http2", nlohmann::json{{"goawayAfter", http2_->goawayAfter},
                                      {"goawayTiming", crossing ? "crossing the next request" : "with the answer"}}
                           .dump());
  }

  // The server needs the private half of the key published in rekor.pub to sign what clients
  // verify.
  writeFile("log-key.pem", testpki::privateKeyPem(logKey_));
  const nlohmann::json log = {
      {"earlierEntries", kEarlierEntries},     {"entries", entries_},
      {"extraLeaves", extraLeaves_},           {"foreignCheckpointKey", foreignCheckpointKey_},
      {"shardExtraLeaves", shardExtraLeaves_}, {"shardFault", shardFaultName(shardFault_)},
  };
  writeFile("log.json", log.dump(1));
}

Result<RunResult> World::run(const std::vector<std::string>& args, StdoutTo stdoutTo) const {
  // Writing before each run lets a test change the World between runs.
  write();
  return runQuillet(dir_, args, stdoutTo);
}

}  // namespace quillet::e2e
