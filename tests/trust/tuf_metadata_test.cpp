#include "pkg/provenance/trust/tuf_metadata.h"

#include <gtest/gtest.h>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/crypto/raw_keys.h"
#include "tests/support/tuf_repo.h"

namespace quillet::trust::tuf {
namespace {

using testing::TufKey;
using testing::TufKeyKind;
using testing::TufRepo;

TEST(TufMetadata, ParseTime) {
  struct Case {
    const char* text;
    const char* utc;  // the same instant in UTC; nullptr: rejected
  } cases[] = {
      {"2026-08-28T19:25:56Z", "2026-08-28T19:25:56Z"},
      {"2022-05-11T19:09:02.663975009Z", "2022-05-11T19:09:02Z"},
      {"2021-12-18T13:28:12.99008-06:00", "2021-12-18T19:28:12Z"},
      {"2021-12-18T01:00:00+02:30", "2021-12-17T22:30:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:17Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"1000-01-01T00:30:00+01:00", "0999-12-31T23:30:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2026-08-28 19:25:56Z", nullptr},
      {"2026-08-28T19:25:56", nullptr},
      {"2026-08-28T19:25:56.Z", nullptr},
      {"2026-08-28T24:00:00Z", nullptr},
      {"2026-8-28T19:25:56Z", nullptr},
      {"2026-08-28T19:25:56Zjunk", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parseTime(c.text);
    if (c.utc == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(TufRepo::timeText(*got), c.utc) << c.text;
    }
  }
}

// Metadata expiry times and the times in provenance statements are read by
// one RFC 3339 reader under two policies. Each row pins both outcomes: the
// two differ only where metadata takes what statements refuse (lower-case
// "t" and "z", a leap second), and each keeps its own error text.
TEST(TufMetadata, TimePoliciesOfMetadataAndStatements) {
  struct Case {
    const char* text;
    const char* tufUtc;  // metadata: the instant in UTC; nullptr: rejected
    bool statementOk;
  } cases[] = {
      {"2023-01-31T12:00:00Z", "2023-01-31T12:00:00Z", true},
      {"2023-01-31T12:00:00.5+01:00", "2023-01-31T11:00:00Z", true},
      {"2023-01-31T12:00:00.123456789123-00:00", "2023-01-31T12:00:00Z", true},
      {"2023-01-31T12:00:00-23:59", "2023-02-01T11:59:00Z", true},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", true},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", true},
      // Only metadata: lower-case separators and a leap second.
      {"2023-01-31t12:00:00Z", "2023-01-31T12:00:00Z", false},
      {"2023-01-31T12:00:00z", "2023-01-31T12:00:00Z", false},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z", false},
      {"2023-01-31T12:00:60+01:00", "2023-01-31T11:01:00Z", false},
      // Neither.
      {"2023-01-31T12:00:61Z", nullptr, false},
      {"1900-02-29T00:00:00Z", nullptr, false},
      {"2023-04-31T00:00:00Z", nullptr, false},
      {"2023-13-01T00:00:00Z", nullptr, false},
      {"2023-00-01T00:00:00Z", nullptr, false},
      {"2023-01-00T00:00:00Z", nullptr, false},
      {"2023-01-31T24:00:00Z", nullptr, false},
      {"2023-01-31T12:60:00Z", nullptr, false},
      {"2023-01-31 12:00:00Z", nullptr, false},
      {"2023-01-31T12:00:00", nullptr, false},
      {"2023-01-31T12:00:00.Z", nullptr, false},
      {"2023-01-31T12:00:00,5Z", nullptr, false},
      {"2023-01-31T12:00:00+0100", nullptr, false},
      {"2023-01-31T12:00:00+01", nullptr, false},
      {"2023-01-31T12:00:00+24:00", nullptr, false},
      {"2023-01-31T12:00:00+01:60", nullptr, false},
      {"2023-01-31T12:00:00Z ", nullptr, false},
      {"2023-01-31T12:00:00ZZ", nullptr, false},
      {" 2023-01-31T12:00:00Z", nullptr, false},
      {"+2023-01-31T12:00:00Z", nullptr, false},
      {"2023-1-31T12:00:00Z", nullptr, false},
      {"20230-01-31T12:00:00Z", nullptr, false},
      {"2023-01-31T12:00:0Z", nullptr, false},
      {"2023-01-31", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    auto tuf = parseTime(c.text);
    if (c.tufUtc == nullptr) {
      ASSERT_FALSE(tuf.has_value()) << c.text;
      EXPECT_EQ(tuf.error().message(), std::string("invalid time ") + c.text);
    } else {
      ASSERT_TRUE(tuf.has_value()) << c.text;
      EXPECT_EQ(formatTime(*tuf), c.tufUtc) << c.text;
    }
    auto statement = quillet::json::parseDateTime(c.text);
    EXPECT_EQ(statement.has_value(), c.statementOk) << c.text;
    if (!statement) {
      EXPECT_EQ(statement.error().message(), std::string("parsing time \"") + c.text + "\": not an RFC 3339 date-time");
    }
  }
}

TEST(TufMetadata, DelegatedRoleMatches) {
  DelegatedRole role;
  role.paths = std::vector<std::string>{"*.pub", "dir/*/key?", "exact.txt", "a*b*c"};
  struct Case {
    const char* target;
    bool want;
  } cases[] = {
      {"rekor.pub", true},      {".pub", true},
      {"sub/rekor.pub", false}, {"dir/x/key1", true},
      {"dir/x/key12", false},   {"dir/x/y/key1", false},
      {"dir//key1", true},      {"exact.txt", true},
      {"exact.txt2", false},    {"abc", true},
      {"aXbYc", true},          {"a/b/c", false},
      {"acb", false},           {"", false},
      {"x.pub/extra", false},
  };
  for (const auto& c : cases) EXPECT_EQ(role.matches(c.target), c.want) << c.target;

  DelegatedRole hashed;
  const std::string digest = hex::encode(*crypto::digestByName("sha256", asBytes("file")));
  hashed.pathHashPrefixes = std::vector<std::string>{"ff", digest.substr(0, 4)};
  EXPECT_TRUE(hashed.matches("file"));
  EXPECT_FALSE(hashed.matches("other"));
  EXPECT_FALSE(DelegatedRole{}.matches("file"));  // neither paths nor prefixes
}

TEST(TufMetadata, RoleFileName) {
  EXPECT_EQ(roleFileName("targets"), "targets.json");
  EXPECT_EQ(roleFileName("a-b_c.d~"), "a-b_c.d~.json");
  EXPECT_EQ(roleFileName("../x/y"), "..%2Fx%2Fy.json");
  EXPECT_EQ(roleFileName("a b%\xc3\xa9"), "a%20b%25%C3%A9.json");
}

// Each mutation of a valid targets file's "signed" part must be rejected as
// malformed, whatever its signatures.
TEST(TufMetadata, MalformedTargets) {
  TufRepo repo;
  repo.addTarget("t", "t");
  repo.delegate("targets", {.name = "d", .paths = {"*"}});
  repo.publish();
  const nlohmann::json good = repo.signedPart("targets.json");
  ASSERT_TRUE(parseTargets(TufRepo::sign(good, repo.keys("targets"))).has_value());

  struct Case {
    const char* name;
    void (*mutate)(nlohmann::json& s);
  } cases[] = {
      {"wrong _type", [](nlohmann::json& s) { s["_type"] = "snapshot"; }},
      {"version zero", [](nlohmann::json& s) { s["version"] = 0; }},
      {"version float", [](nlohmann::json& s) { s["version"] = 2.0; }},
      {"version negative", [](nlohmann::json& s) { s["version"] = -1; }},
      {"version text", [](nlohmann::json& s) { s["version"] = "2"; }},
      {"spec_version 2", [](nlohmann::json& s) { s["spec_version"] = "2.0.0"; }},
      {"expires not a time", [](nlohmann::json& s) { s["expires"] = "tomorrow"; }},
      {"float anywhere",
       [](nlohmann::json& s) {
         s["targets"]["t"]["custom"] = {{"x", 0.5}};
       }},
      {"target without hashes", [](nlohmann::json& s) { s["targets"]["t"].erase("hashes"); }},
      {"target with empty hashes", [](nlohmann::json& s) { s["targets"]["t"]["hashes"] = nlohmann::json::object(); }},
      {"hash not hex", [](nlohmann::json& s) { s["targets"]["t"]["hashes"]["sha256"] = "xyz"; }},
      {"negative length", [](nlohmann::json& s) { s["targets"]["t"]["length"] = -3; }},
      {"paths and prefixes", [](nlohmann::json& s) { s["delegations"]["roles"][0]["path_hash_prefixes"] = {"ab"}; }},
      {"neither paths nor prefixes", [](nlohmann::json& s) { s["delegations"]["roles"][0].erase("paths"); }},
      {"no terminating", [](nlohmann::json& s) { s["delegations"]["roles"][0].erase("terminating"); }},
      {"threshold zero", [](nlohmann::json& s) { s["delegations"]["roles"][0]["threshold"] = 0; }},
      {"delegation named like a top-level role",
       [](nlohmann::json& s) { s["delegations"]["roles"][0]["name"] = "snapshot"; }},
      {"role listed twice",
       [](nlohmann::json& s) { s["delegations"]["roles"].push_back(s["delegations"]["roles"][0]); }},
  };
  for (const auto& c : cases) {
    nlohmann::json s = good;
    c.mutate(s);
    nlohmann::json doc = {{"signatures", nlohmann::json::array()}, {"signed", s}};
    auto got = parseTargets(doc.dump());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(is(got.error(), errorMalformed)) << c.name << ": " << got.error().message();
  }
  for (const char* text :
       {"", "[]", "{\"signatures\": [], \"signed\": []}", "{\"signed\": {}}", "{\"signatures\": {}, \"signed\": {}}"}) {
    EXPECT_FALSE(parseTargets(text).has_value()) << text;
  }
}

// Keys the client cannot use are listed without harm: they verify nothing,
// and the other keys of the file still work.
TEST(TufMetadata, UnusableKeysVerifyNothing) {
  TufRepo repo;
  nlohmann::json root = repo.signedPart("1.root.json");
  const TufKey good = repo.keys("root")[0];
  const TufKey ed = TufKey::generate(TufKeyKind::kEd25519);
  const TufKey ec = TufKey::generate(TufKeyKind::kEcdsaPem);
  struct Case {
    const char* name;
    const TufKey* signer;
    nlohmann::json entry;
  } cases[] = {
      {"unknown key type", &ed, {{"keytype", "dsa"}, {"scheme", "ed25519"}, {"keyval", ed.publicEntry()["keyval"]}}},
      {"scheme of another key type",
       &ed,
       {{"keytype", "ed25519"}, {"scheme", "ecdsa-sha2-nistp256"}, {"keyval", ed.publicEntry()["keyval"]}}},
      {"Ed25519 key with a PEM EC key",
       &ec,
       {{"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", ec.publicEntry()["keyval"]}}},
      {"EC key material not a key",
       &ec,
       {{"keytype", "ecdsa"}, {"scheme", "ecdsa-sha2-nistp256"}, {"keyval", {{"public", "04abcd"}}}}},
      {"RSA scheme on an EC key",
       &ec,
       {{"keytype", "rsa"}, {"scheme", "rsassa-pss-sha256"}, {"keyval", ec.publicEntry()["keyval"]}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json s = root;
    s["keys"]["odd"] = c.entry;
    s["roles"]["root"]["keyids"].push_back("odd");
    s["roles"]["root"]["threshold"] = 1;
    auto parsed = parseRoot(TufRepo::sign(s, {*c.signer, good}));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_FALSE(parsed->keys.at("odd").publicKey.has_value());
    // Its signature does not count; the good key's does.
    Envelope env = parsed->envelope;
    EXPECT_TRUE(verifyThreshold(env, parsed->keys, parsed->roles.root));
    env.signatures.at(0).keyId = "odd";
    env.signatures.resize(1);
    EXPECT_FALSE(verifyThreshold(env, parsed->keys, parsed->roles.root));
  }
}

}  // namespace
}  // namespace quillet::trust::tuf
