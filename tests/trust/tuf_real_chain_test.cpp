// The real repository's root chain (versions 1 to 16) and its timestamp.
// The snapshot of that set is not among the vectors, so a refresh stops at
// the snapshot step; everything before it is checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/provenance/trust/tuf_metadata.h"
#include "pkg/provenance/trust/tuf_updater.h"
#include "tests/support/files.h"
#include "tests/support/tuf_repo.h"

namespace quillet::trust {
namespace {

using testing::MemoryRemote;
using testing::MemoryStore;

// Runs the updater and the root parser over recorded repository files instead of generated ones.
// The updater tests build a name-to-content map with realMirror, may alter it, serve it through a
// MemoryRemote and start Updater::create from one of its roots. The recorded files carry fixed
// expiry dates, so the clock is a constant as well. Both updater tests expect refresh to fail;
// what they tell apart is the error it gives and, in the first, what the store holds afterwards.
std::string readVector(const std::filesystem::path& path) { return quillet::testing::readVector("tuf" / path); }

// The parse result is dereferenced without a check, so pass valid time literals here.
Updater::Clock::time_point at(const char* text) { return *tuf::parseTime(text); }

// The mirror as a client sees it: 1.root.json .. 16.root.json, timestamp.json.
std::map<std::string, std::string> realMirror() {
  std::map<std::string, std::string> files;
  for (int v = 1; v <= 16; ++v) {
    const std::string name = std::to_string(v) + ".root.json";
    files[name] = readVector(std::filesystem::path("repository") / name);
  }
  files["timestamp.json"] = readVector("repository/timestamp.json");
  return files;
}

// Lies before the recorded timestamp expires. The expired case below moves the clock four days on
// instead of changing a file, which would break its signature.
const Updater::Clock::time_point kNow = at("2026-08-24T00:00:00Z");

TEST(TufRealChain, WalksToRoot16AndKeepsTimestamp762) {
  // From 1 the whole chain is walked, from 14 two steps (15 and 16), and from 16 none:
  // 17.root.json is asked for, not found, and that ends the walk without an error.
  for (int start : {1, 14, 16}) {
    SCOPED_TRACE(start);
    const auto mirror = realMirror();
    MemoryRemote remote(mirror);
    MemoryStore store;
    auto updater = Updater::create(mirror.at(std::to_string(start) + ".root.json"), remote, store, kNow);
    ASSERT_TRUE(updater.has_value()) << updater.error().message();
    EXPECT_FALSE(updater->hasFreshTimestamp());

    const Status st = updater->refresh();
    // Root and timestamp verified; the snapshot it names is not in the set.
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(is(st.error(), tuf::errorMissing)) << st.error().message();
    // The number in the name comes from the timestamp, so seeing it in the message shows that the
    // timestamp was accepted and followed.
    EXPECT_NE(st.error().message().find("165.snapshot.json"), std::string::npos) << st.error().message();
    // The failed refresh still leaves the newest root and the timestamp in the store: each is kept
    // once verified, not at the end of the whole update.
    EXPECT_EQ(store.files.at("root.json"), mirror.at("16.root.json"));
    EXPECT_EQ(store.files.at("timestamp.json"), mirror.at("timestamp.json"));
    EXPECT_EQ(remote.requests.front().name, std::to_string(start + 1) + ".root.json");
    EXPECT_EQ(remote.requests.front().maxLength, Updater::kMaxRootLength);

    // A later run trusts the kept timestamp without the network.
    const std::map<std::string, std::string> nothing;
    // This remote has no files but records requests, so an empty list proves that create answered
    // from the store alone.
    MemoryRemote offline(nothing);
    auto again = Updater::create(store.files.at("root.json"), offline, store, kNow);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->hasFreshTimestamp());
    EXPECT_TRUE(offline.requests.empty());
  }
}

TEST(TufRealChain, Rejections) {
  struct Case {
    const char* name;
    int start;  // trusted root version
    Updater::Clock::time_point now;
    // Runs before the remote is built and before the client starts; null leaves the mirror as
    // recorded.
    void (*tamper)(std::map<std::string, std::string>& mirror, MemoryStore& store);
    const Error* want;
  } cases[] = {
      {"timestamp expired", 1, at("2026-08-28T19:25:56Z"), nullptr, &tuf::errorExpired},
      {"older timestamp after v762 was kept", 16, kNow,
       [](std::map<std::string, std::string>& mirror, MemoryStore& store) {
         // The store holds 762 and the mirror offers 761, so the version would go down.
         store.files["timestamp.json"] = mirror.at("timestamp.json");
         mirror["timestamp.json"] = readVector("extra/timestamp.v761.json");
       },
       &tuf::errorRollback},
      {"root 12 one valid signature short", 1, kNow,
       [](std::map<std::string, std::string>& mirror, MemoryStore&) {
         auto doc = nlohmann::json::parse(mirror.at("12.root.json"));
         auto& sigs = doc["signatures"];
         // Skips empty signatures: erasing one of those would leave the number of valid ones
         // unchanged and the root would still pass. The loop must end after the erase, which
         // invalidates the iterator.
         for (auto it = sigs.begin(); it != sigs.end(); ++it) {
           if (!(*it)["sig"].get<std::string>().empty()) {
             sigs.erase(it);
             break;
           }
         }
         mirror["12.root.json"] = doc.dump();
       },
       &tuf::errorThreshold},
      {"root 7 signed part altered", 1, kNow,
       [](std::map<std::string, std::string>& mirror, MemoryStore&) {
         auto doc = nlohmann::json::parse(mirror.at("7.root.json"));
         // The signatures stay in place but no longer match the content, so the failure is one of
         // threshold and not of format.
         doc["signed"]["expires"] = "2099-01-01T00:00:00Z";
         mirror["7.root.json"] = doc.dump();
       },
       &tuf::errorThreshold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mirror = realMirror();
    MemoryStore store;
    if (c.tamper != nullptr) c.tamper(mirror, store);
    MemoryRemote remote(mirror);
    auto updater = Updater::create(mirror.at(std::to_string(c.start) + ".root.json"), remote, store, c.now);
    ASSERT_TRUE(updater.has_value());
    const Status st = updater->refresh();
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(is(st.error(), *c.want)) << st.error().message();
  }
}

// Roots 12 to 14 carry empty signatures; they count as absent, not as a
// broken file.
TEST(TufRealChain, EmptySignaturesDoNotCount) {
  const auto mirror = realMirror();
  auto root12 = tuf::parseRoot(mirror.at("12.root.json"));
  ASSERT_TRUE(root12.has_value()) << root12.error().message();
  int empty = 0;
  for (const auto& s : root12->envelope.signatures) empty += s.sig.empty() ? 1 : 0;
  EXPECT_EQ(empty, 2);
  EXPECT_TRUE(tuf::verifyThreshold(root12->envelope, root12->keys, root12->roles.root));
  // Passing at the real threshold and failing at one more fixes the number of valid signatures at
  // exactly the threshold. If even one empty entry counted, the raised check would pass.
  auto raised = root12->roles.root;
  raised.threshold += 1;
  EXPECT_FALSE(tuf::verifyThreshold(root12->envelope, root12->keys, raised));
}

}  // namespace
}  // namespace quillet::trust
