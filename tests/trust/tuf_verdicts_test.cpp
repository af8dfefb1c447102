// Signature verdicts remembered across runs: what a verdict speaks for, how
// the verdicts are kept, and what the updater does with them.
#include "pkg/provenance/trust/tuf_verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

#include "pkg/provenance/trust/tuf_metadata.h"
#include "pkg/provenance/trust/tuf_updater.h"
#include "tests/support/tuf_repo.h"

namespace quillet::trust {
namespace {

using testing::MemoryRemote;
using testing::MemoryStore;
using testing::TufKey;
using testing::TufKeyKind;
using testing::TufRepo;

const Updater::Clock::time_point kNow = *tuf::parseTime("2026-08-24T00:00:00Z");

// The inputs of one threshold check: the repository's timestamp file and
// the keys its root gives the timestamp role.
struct Check {
  tuf::Envelope envelope;
  tuf::KeyMap keys;
  tuf::RoleKeys role;
};

Check timestampCheck(const TufRepo& repo) {
  auto root = tuf::parseRoot(repo.rootJson(1));
  auto timestamp = tuf::parseTimestamp(repo.file("timestamp.json"));
  EXPECT_TRUE(root && timestamp);
  return {timestamp->envelope, root->keys, root->roles.timestamp};
}

// A verdict speaks for exactly the inputs it was reached on: a change to any
// of them finds none, and a check that no longer holds fails.
TEST(SignatureVerdicts, AVerdictSpeaksOnlyForItsOwnInputs) {
  TufRepo repo({.now = kNow});
  repo.publish();
  const Check passed = timestampCheck(repo);
  const TufKey stranger = TufKey::generate(TufKeyKind::kEd25519);

  struct Case {
    const char* change;
    std::function<void(Check&)> apply;
    bool stillHolds;  // the changed inputs still pass a fresh check
  } cases[] = {
      {"a signature's bytes", [](Check& c) { c.envelope.signatures[0].sig[0] ^= 1; }, false},
      {"the signed bytes", [](Check& c) { c.envelope.canonicalSigned.back() = ' '; }, false},
      {"another signature added",
       [&](Check& c) {
         c.envelope.signatures.push_back({stranger.id(), Bytes(64, 1)});
       },
       true},
      {"the threshold", [](Check& c) { c.role.threshold = 2; }, false},
      {"the key under the signer's ID",
       [&](Check& c) {
         auto key = tuf::parseRoot(TufRepo({.now = kNow}).rootJson(1))->keys.begin()->second;
         c.keys.at(c.role.keyIds[0]) = key;
       },
       false},
      {"the key's scheme", [](Check& c) { c.keys.at(c.role.keyIds[0]).scheme = "ecdsa-sha2-nistp256"; }, false},
      {"another key authorised beside it",
       [&](Check& c) {
         c.role.keyIds.push_back(stranger.id());
         c.keys[stranger.id()] = tuf::Key{"ed25519", "ed25519", std::nullopt, "00"};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    SignatureVerdicts verdicts;
    ASSERT_TRUE(verdicts.verifyThreshold(passed.envelope, passed.keys, passed.role));
    EXPECT_TRUE(verdicts.remembers(passed.envelope, passed.keys, passed.role));

    Check changed = passed;
    c.apply(changed);
    EXPECT_FALSE(verdicts.remembers(changed.envelope, changed.keys, changed.role));
    const Status st = verdicts.verifyThreshold(changed.envelope, changed.keys, changed.role);
    if (c.stillHolds) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(is(st.error(), tuf::errorThreshold)) << st.error().message();
      EXPECT_FALSE(verdicts.remembers(changed.envelope, changed.keys, changed.role));
    }
  }
}

// A failed check is never remembered, and the verdicts are only marked
// changed by a new success.
TEST(SignatureVerdicts, OnlySuccessesAreRemembered) {
  TufRepo repo({.now = kNow});
  repo.publish();
  Check forged = timestampCheck(repo);
  forged.envelope.signatures[0].sig[0] ^= 1;
  SignatureVerdicts verdicts;
  EXPECT_FALSE(verdicts.verifyThreshold(forged.envelope, forged.keys, forged.role));
  EXPECT_FALSE(verdicts.changed());
  EXPECT_EQ(verdicts.text(), "");

  const Check passed = timestampCheck(repo);
  ASSERT_TRUE(verdicts.verifyThreshold(passed.envelope, passed.keys, passed.role));
  EXPECT_TRUE(verdicts.changed());
  verdicts.markSaved();
  ASSERT_TRUE(verdicts.verifyThreshold(passed.envelope, passed.keys, passed.role));
  EXPECT_FALSE(verdicts.changed());
}

// The kept text: read back whole, its stray lines dropped, the oldest
// verdicts forgotten beyond the cap, a text too long for the cap ignored.
TEST(SignatureVerdicts, KeptAsText) {
  TufRepo repo({.now = kNow});
  repo.publish();
  const Check base = timestampCheck(repo);
  std::vector<Check> checks;
  SignatureVerdicts verdicts;
  for (size_t i = 0; i <= SignatureVerdicts::kMaxVerdicts; ++i) {
    auto part = repo.signedPart("timestamp.json");
    part["version"] = 100 + i;
    auto parsed = tuf::parseTimestamp(TufRepo::sign(part, repo.keys("timestamp")));
    ASSERT_TRUE(parsed);
    checks.push_back({parsed->envelope, base.keys, base.role});
    ASSERT_TRUE(verdicts.verifyThreshold(checks.back().envelope, base.keys, base.role));
  }
  const auto remembered = [&](const SignatureVerdicts& v, const Check& c) {
    return v.remembers(c.envelope, c.keys, c.role);
  };
  EXPECT_FALSE(remembered(verdicts, checks.front())) << "the oldest is forgotten";
  EXPECT_TRUE(remembered(verdicts, checks[1]));
  EXPECT_TRUE(remembered(verdicts, checks.back()));

  const std::string text = verdicts.text();
  const auto reread = SignatureVerdicts::fromText(text);
  EXPECT_EQ(reread.text(), text);
  EXPECT_FALSE(reread.changed());
  EXPECT_TRUE(remembered(reread, checks.back()));

  const std::string last = text.substr(text.size() - 65);
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  } cases[] = {
      {"the line alone", last, true},
      {"without its newline", last.substr(0, 64), true},
      {"among stray lines", "not a verdict\n\n" + last + "ABCDEF\n", true},
      {"in upper case",
       [&] {
         std::string upper = last;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }(),
       false},
      {"cut short", last.substr(1), false},
      {"in a text longer than the cap allows", text + text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remembered(SignatureVerdicts::fromText(c.text), checks.back()), c.kept);
  }
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The updater keeps its verdicts in the store: a run over unchanged files
// writes nothing, yet a root that rotates a role's keys is not vouched for by
// the verdicts reached under the old one, nor are stored files that changed.
TEST(SignatureVerdicts, TheUpdaterKeepsThemBesideTheMetadata) {
  TufRepo repo({.now = kNow, .metaHashes = false});
  repo.addTarget("rekor.pub", "KEY");
  repo.publish();
  MemoryRemote remote(repo.files());
  MemoryStore store;
  const auto start = [&](const std::string& root) {
    auto updater = Updater::create(root, remote, store, kNow);
    EXPECT_TRUE(updater) << updater.error().message();
    return std::move(*updater);
  };
  {
    Updater first = start(repo.rootJson(1));
    ASSERT_TRUE(first.refresh());
  }
  ASSERT_TRUE(store.files.contains(SignatureVerdicts::kStoreName));
  const std::string kept = store.files.at(SignatureVerdicts::kStoreName);

  {  // A warm run: everything from the store, nothing written.
    const int puts = store.puts;
    Updater warm = start(store.files.at("root.json"));
    ASSERT_TRUE(warm.hasFreshTimestamp());
    ASSERT_TRUE(warm.loadFromStore());
    ASSERT_TRUE(warm.targetInfo("rekor.pub"));
    EXPECT_EQ(store.puts, puts);
  }
  {  // Verdicts that cannot be read cost a check each, then are written anew.
    store.files[SignatureVerdicts::kStoreName] = "garbage";
    Updater warm = start(store.files.at("root.json"));
    ASSERT_TRUE(warm.loadFromStore());
    EXPECT_EQ(sortedLines(store.files.at(SignatureVerdicts::kStoreName)), sortedLines(kept));
  }

  // The repository replaces its targets key; the new root reaches the store
  // but the targets it signs do not (a run ended between the two).
  repo.rotateKeys("targets");
  repo.publish();
  store.files["root.json"] = repo.rootJson(2);
  {
    Updater rotated = start(store.files.at("root.json"));
    ASSERT_TRUE(rotated.hasFreshTimestamp());
    const Status st = rotated.loadFromStore();
    ASSERT_FALSE(st.has_value()) << "targets signed by the replaced key accepted";
    EXPECT_TRUE(is(st.error(), tuf::errorThreshold)) << st.error().message();
  }

  // A stored timestamp whose bytes changed is checked, whatever was kept.
  auto part = repo.signedPart("timestamp.json");
  part["expires"] = TufRepo::timeText(std::chrono::floor<std::chrono::seconds>(kNow) + std::chrono::days(3650));
  const TufKey stranger = TufKey::generate(TufKeyKind::kEd25519);
  store.files["timestamp.json"] = TufRepo::sign(part, {stranger});
  Updater tampered = start(store.files.at("root.json"));
  EXPECT_FALSE(tampered.hasFreshTimestamp());
}

}  // namespace
}  // namespace quillet::trust
