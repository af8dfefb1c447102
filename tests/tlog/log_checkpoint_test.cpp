#include "pkg/provenance/tlog/log_checkpoint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/tlog/merkle.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"
#include "tests/support/tiled_log.h"

namespace quillet::tlog {
namespace {

const char* kRoot = "bundles/rekor2-dsse-happy-path/trusted_root.json";

// The second-generation log keys of the staging trusted root, by name.
NoteLogKey stagingLog(std::string_view host) {
  const auto root = nlohmann::json::parse(testing::readVector(kRoot));
  for (const auto& log : root["tlogs"]) {
    if (log["baseUrl"] != "https://" + std::string(host)) continue;
    auto der = base64::decode(log["publicKey"]["rawBytes"].get<std::string>());
    auto key = noteLogKey(log["baseUrl"].get<std::string>(), *crypto::PublicKey::fromDer(*der));
    if (!key) throw std::runtime_error(key.error().message());
    return *key;
  }
  throw std::runtime_error("no such log in the vector");
}

std::string bundleCheckpoint() {
  const auto bundle = nlohmann::json::parse(testing::readVector("bundles/rekor2-dsse-happy-path/bundle.sigstore.json"));
  return bundle["verificationMaterial"]["tlogEntries"][0]["inclusionProof"]["checkpoint"]["envelope"];
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("nothing to replace");
  return text.replace(at, from.size(), to);
}

// The key ID is the one the trusted root and the bundle's entries name.
TEST(LogCheckpoint, KeyIdsOfRealLogs) {
  const auto root = nlohmann::json::parse(testing::readVector(kRoot));
  int seen = 0;
  for (const auto& log : root["tlogs"]) {
    if (log["publicKey"]["keyDetails"] != "PKIX_ED25519") continue;
    const auto der = base64::decode(log["publicKey"]["rawBytes"].get<std::string>());
    auto key = noteLogKey(log["baseUrl"].get<std::string>(), *crypto::PublicKey::fromDer(*der));
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(base64::encode(key->id), log["logId"]["keyId"]);
    EXPECT_FALSE(key->name.starts_with("https"));
    ++seen;
  }
  EXPECT_EQ(seen, 3);
  auto ecdsa = noteLogKey("https://rekor.example", testpki::publicKeyOf(testpki::makeEcKey()));
  ASSERT_FALSE(ecdsa.has_value());
  EXPECT_EQ(ecdsa.error().message(), "not an Ed25519 key");
}

// Real checkpoints verify whatever other lines they carry, in any order.
TEST(LogCheckpoint, RealCheckpointsVerify) {
  const std::string v2 = bundleCheckpoint();
  const size_t sigs = v2.find("\n\n") + 2;
  const size_t firstEnd = v2.find('\n', sigs) + 1;
  const std::string logLast = v2.substr(0, sigs) + v2.substr(firstEnd) + v2.substr(sigs, firstEnd - sigs);
  const struct {
    const char* name;
    std::string text;
    const char* log;
    std::uint64_t size;
  } cases[] = {
      {"three witness cosignatures", v2, "log2025-alpha3.rekor.sigstage.dev", 4026479},
      {"the log's line last", logLast, "log2025-alpha3.rekor.sigstage.dev", 4026479},
      {"a cosignature", testing::readVector("checkpoint/parse-only/rekor2-staging-cosigned.txt"),
       "log2025-alpha1.rekor.sigstage.dev", 736},
      {"a line of the log's name by another key",
       testing::readVector("checkpoint/parse-only/rekor2-staging-two-sigs-from-origin.txt"),
       "log2025-alpha1.rekor.sigstage.dev", 736},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = verifyLogCheckpoint(c.text, stagingLog(c.log));
    ASSERT_TRUE(head.has_value()) << head.error().message();
    EXPECT_EQ(head->treeSize, c.size);
  }
}

TEST(LogCheckpoint, Refusals) {
  const std::string v2 = bundleCheckpoint();
  const std::string logLine = v2.substr(v2.find("\n\n") + 2, v2.find('\n', v2.find("\n\n") + 2) - v2.find("\n\n") - 1);
  const struct {
    const char* name;
    std::string text;
    const char* log;
    std::string error;
  } cases[] = {
      {"origin of another log", v2, "log2025-alpha2.rekor.sigstage.dev",
       "checkpoint origin log2025-alpha3.rekor.sigstage.dev is not the log's name log2025-alpha2.rekor.sigstage.dev"},
      {"origin changed", replaced(v2, "log2025-alpha3.rekor.sigstage.dev\n", "log2025-alpha3.rekor.sigstage.de\n"),
       "log2025-alpha3.rekor.sigstage.dev",
       "checkpoint origin log2025-alpha3.rekor.sigstage.de is not the log's name log2025-alpha3.rekor.sigstage.dev"},
      {"size changed", replaced(v2, "\n4026479\n", "\n4026480\n"), "log2025-alpha3.rekor.sigstage.dev",
       "checkpoint has no signature by the log: a signature of the log does not verify"},
      {"root changed", replaced(v2, "5iaX4", "5iaX5"), "log2025-alpha3.rekor.sigstage.dev",
       "checkpoint has no signature by the log: a signature of the log does not verify"},
      {"only cosignatures", replaced(v2, logLine, ""), "log2025-alpha3.rekor.sigstage.dev",
       "checkpoint has no signature by the log"},
      {"key hint changed", replaced(v2, "09OnDHwV", "09OnDXwV"), "log2025-alpha3.rekor.sigstage.dev",
       "checkpoint has no signature by the log"},
      {"origin missing", testing::readVector("checkpoint/parse-only/rekor2-staging-missing-origin.txt"),
       "log2025-alpha1.rekor.sigstage.dev", "unmarshalling checkpoint: invalid checkpoint - too few newlines"},
      {"root missing", testing::readVector("checkpoint/parse-only/rekor2-staging-missing-root-hash.txt"),
       "log2025-alpha1.rekor.sigstage.dev", "unmarshalling checkpoint: invalid checkpoint - too few newlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = verifyLogCheckpoint(c.text, stagingLog(c.log));
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message(), c.error);
  }
}

// The test log of the second generation writes what the real one does: its
// key ID, a checkpoint whose witness line is skipped, and proofs to it.
TEST(LogCheckpoint, TestLogOfTheSecondGeneration) {
  auto log = testing::TiledLog::make();
  for (int i = 0; i < 5; ++i)
    log.add(testing::hashedrekordV002Body(Bytes(32, i), Bytes{1}, testpki::TestCa::make().root()));
  auto key = noteLogKey(log.baseUrl(), testpki::publicKeyOf(log.key()));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(key->id, log.keyId());
  const auto entry = log.bundleEntry(3);
  auto head = verifyLogCheckpoint(entry["inclusionProof"]["checkpoint"]["envelope"].get<std::string>(), *key);
  ASSERT_TRUE(head.has_value()) << head.error().message();
  ASSERT_EQ(head->signatures.size(), 2u);
  EXPECT_EQ(head->treeSize, 5u);
  std::vector<Bytes> hashes;
  for (const auto& h : entry["inclusionProof"]["hashes"]) hashes.push_back(*base64::decode(h.get<std::string>()));
  const Bytes body = *base64::decode(entry["canonicalizedBody"].get<std::string>());
  const auto leaf = merkle::hashLeaf(body);
  EXPECT_TRUE(merkle::verifyInclusion(3, 5, leaf, hashes, head->rootHash).has_value());
  EXPECT_EQ(entry["kindVersion"]["kind"], "hashedrekord");
}

TEST(LogCheckpoint, TiledInclusionAndTheLogsWindow) {
  auto log = testing::TiledLog::make();
  const auto cert = testpki::TestCa::make().root();
  for (int i = 0; i < 6; ++i) log.add(testing::hashedrekordV002Body(Bytes(32, i), Bytes{1}, cert));
  const auto trusted = log.trusted({.start = 1000, .end = 2000});
  const std::vector<trust::TrustedLog> logs = {
      {trusted.baseUrl, "", trusted.keyDetails, testpki::publicKeyOf(log.key()), {1000, 2000}, log.keyId()}};
  const std::int64_t inside[] = {1000, 2000};
  auto found = secondGenerationLog(log.keyId(), logs, inside);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  const std::int64_t late[] = {1500, 2001};
  auto outside = secondGenerationLog(log.keyId(), logs, late);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "the log's key was not valid at the entry's time 2001");
  auto unknown = secondGenerationLog(Bytes(32, 7), logs, inside);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().message().starts_with("no trusted log key has log ID 0707"));
  // A document naming the log by another ID: the entry must still carry the
  // ID the log's notes are signed under, never the document's.
  std::vector<trust::TrustedLog> misnamed = logs;
  misnamed[0].logId = Bytes(32, 9);
  EXPECT_TRUE(secondGenerationLog(log.keyId(), misnamed, inside).has_value());
  auto byDocument = secondGenerationLog(Bytes(32, 9), misnamed, inside);
  ASSERT_FALSE(byDocument.has_value());
  EXPECT_TRUE(byDocument.error().message().starts_with("no trusted log key has log ID 0909"));

  const auto entry = log.bundleEntry(4);
  const Bytes body = *base64::decode(entry["canonicalizedBody"].get<std::string>());
  std::vector<Bytes> hashes;
  for (const auto& h : entry["inclusionProof"]["hashes"]) hashes.push_back(*base64::decode(h.get<std::string>()));
  const Bytes root = *base64::decode(entry["inclusionProof"]["rootHash"].get<std::string>());
  const std::string checkpoint = entry["inclusionProof"]["checkpoint"]["envelope"];
  std::vector<Bytes> badHashes = hashes;
  badHashes[0][0] ^= 1;
  const struct {
    const char* name;
    std::int64_t index;
    std::vector<Bytes> hashes;
    std::int64_t size;
    std::string checkpoint;
    std::string want;  // "ok" or the error's start
  } cases[] = {
      {"as logged", 4, hashes, 6, checkpoint, "ok"},
      {"another index", 5, hashes, 6, checkpoint, "root hash mismatch"},
      {"a proof hash changed", 4, badHashes, 6, checkpoint, "root hash mismatch"},
      {"proof of another size", 4, hashes, 7, checkpoint, "checkpoint: tree size 6 is not the inclusion proof's 7"},
      {"checkpoint size changed", 4, hashes, 6, replaced(checkpoint, "\n6\n", "\n7\n"),
       "checkpoint has no signature by the log"},
      {"checkpoint not a note", 4, hashes, 6, "nonsense", "checkpoint: unmarshalling signed note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = verifyTiledInclusion(c.index, body, c.hashes, c.size, root, c.checkpoint, found->key);
    if (c.want == "ok") {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().message().starts_with(c.want)) << st.error().message();
    }
  }
}

}  // namespace
}  // namespace quillet::tlog
