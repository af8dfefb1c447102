/*
 * Checks the reader of TUF metadata: RFC 3339 times, the matching of targets to delegated roles,
 * file names built from role names, and the parsing and signature checks of metadata files. The
 * two tests of whole files take the signed part of a generated valid repository as JSON, change
 * it, serialize it again and hand the text to a parser. Parsing and signature checking are
 * separate steps: the parsers judge form even when no signature is present, and verifyThreshold
 * then decides whether enough usable keys have signed.
 */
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
  // 2262-04-11T23:47:17Z is the first whole second that a signed 64-bit count of nanoseconds since
  // 1970 cannot hold, so times must not be kept in that form. The years 0000 and 9999 are the ends
  // of the four-digit range.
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
  // Second 60 rolls over into the next minute: 23:59:60 becomes 00:00:00 on the next day, and
  // 12:00:60 at +01:00 becomes 11:01:00, so it is not tied to the end of a UTC day. Second 61 is
  // refused. Offsets reach 23:59, which takes 12:00 at -23:59 to 11:59 the next day. A century
  // year is a leap year only if it divides by 400, so 2000 has a 29 February and 1900 has none.
  struct Case {
    const char* text;
    const char* tufUtc;  // metadata: the instant in UTC; nullptr: rejected
    // Only whether the statement reader takes the text; the instant it gives is not compared.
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
      // The text is repeated as it came, so for the empty string the message ends in a space.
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
  // The hash is taken over the target's name, not its content. Four digits of the real digest make
  // the second prefix sure to fit, and one that fits is enough.
  hashed.pathHashPrefixes = std::vector<std::string>{"ff", digest.substr(0, 4)};
  EXPECT_TRUE(hashed.matches("file"));
  EXPECT_FALSE(hashed.matches("other"));
  EXPECT_FALSE(DelegatedRole{}.matches("file"));  // neither paths nor prefixes
}

// Letters and "-", "_", "." and "~" stay as they are; the other bytes in these names become "%"
// and two upper-case hex digits. "/" is encoded too, so "../x/y" yields a single path component
// and does not lead to another directory.
TEST(TufMetadata, RoleFileName) {
  EXPECT_EQ(roleFileName("targets"), "targets.json");
  EXPECT_EQ(roleFileName("a-b_c.d~"), "a-b_c.d~.json");
  EXPECT_EQ(roleFileName("../x/y"), "..%2Fx%2Fy.json");
  // Encoding goes by byte and not by character: the UTF-8 bytes C3 A9 give %C3%A9. "%" itself
  // becomes %25, or a name that already holds "%20" would share its file with one that holds a
  // space.
  EXPECT_EQ(roleFileName("a b%\xc3\xa9"), "a%20b%25%C3%A9.json");
}

// Each mutation of a valid file's "signed" part is rejected as malformed,
// whatever its signatures, and says what is wrong with it.
TEST(TufMetadata, MalformedMetadata) {
  // One target "t" and one delegated role "d" with paths, put in before publish(). The rows below
  // depend on both: they reach for targets.t and the first entry of delegations.roles, and the
  // expected messages carry these names.
  TufRepo repo;
  repo.addTarget("t", "t");
  repo.delegate("targets", {.name = "d", .paths = {"*"}});
  repo.publish();
  using Json = nlohmann::json;
  using Mutation = void (*)(Json & s);
  // The four parsers return different types; this turns each outcome into a Status, so that one
  // table can serve all the files. A name other than the three compared below goes to
  // parseTargets.
  const auto parses = [](const char* file, const std::string& text) -> Status {
    const auto outcome = [](const auto& parsed) -> Status {
      if (!parsed) return fail(parsed.error());
      return {};
    };
    // A string_view makes == compare the text; two const char* would be compared by address.
    const std::string_view f = file;
    if (f == "1.root.json") return outcome(parseRoot(text));
    if (f == "timestamp.json") return outcome(parseTimestamp(text));
    if (f == "snapshot.json") return outcome(parseSnapshot(text));
    return outcome(parseTargets(text));
  };
  struct Case {
    const char* file;
    const char* name;
    Mutation mutate;
    // An exact match, so rewording a message, or changing which of two faults is reported first,
    // breaks a row.
    const char* want;  // the whole message
  } cases[] = {
      // Every role's envelope.
      {"targets.json", "wrong _type", [](Json& s) { s["_type"] = "snapshot"; },
       "\"_type\" is snapshot, want targets: malformed metadata"},
      {"targets.json", "_type not a string", [](Json& s) { s["_type"] = 1; },
       "\"_type\" is not a string: malformed metadata"},
      {"targets.json", "version zero", [](Json& s) { s["version"] = 0; }, "\"version\" is zero: malformed metadata"},
      {"targets.json", "version float", [](Json& s) { s["version"] = 2.0; },
       "\"version\" is not a non-negative integer: malformed metadata"},
      {"targets.json", "version negative", [](Json& s) { s["version"] = -1; },
       "\"version\" is not a non-negative integer: malformed metadata"},
      {"targets.json", "version text", [](Json& s) { s["version"] = "2"; },
       "\"version\" is not a non-negative integer: malformed metadata"},
      {"targets.json", "version null", [](Json& s) { s["version"] = nullptr; },
       "\"version\" is not a non-negative integer: malformed metadata"},
      {"targets.json", "spec_version 2", [](Json& s) { s["spec_version"] = "2.0.0"; },
       "unsupported spec_version 2.0.0: malformed metadata"},
      {"targets.json", "spec_version absent", [](Json& s) { s.erase("spec_version"); },
       "\"spec_version\" is not a string: malformed metadata"},
      {"targets.json", "expires not a time", [](Json& s) { s["expires"] = "tomorrow"; },
       "bad \"expires\" tomorrow: malformed metadata"},
      {"targets.json", "float anywhere",
       [](Json& s) {
         // A floating-point number is refused even inside a target's "custom" data, because the
         // canonical form of the signed part has no place for one.
         s["targets"]["t"]["custom"] = {{"x", 0.5}};
       },
       "canonical JSON does not allow floating-point number 0.5: malformed metadata"},
      // Targets.
      {"targets.json", "targets not an object", [](Json& s) { s["targets"] = Json::array(); },
       "\"targets\" is not an object: malformed metadata"},
      {"targets.json", "target not an object", [](Json& s) { s["targets"]["t"] = 1; },
       "target t is not an object: malformed metadata"},
      {"targets.json", "target without hashes", [](Json& s) { s["targets"]["t"].erase("hashes"); },
       "target t: \"hashes\" is not an object: malformed metadata"},
      {"targets.json", "target with empty hashes", [](Json& s) { s["targets"]["t"]["hashes"] = Json::object(); },
       "target t: \"hashes\" is empty: malformed metadata"},
      {"targets.json", "hash not hex", [](Json& s) { s["targets"]["t"]["hashes"]["sha256"] = "xyz"; },
       "target t: a hash is not hex: malformed metadata"},
      {"targets.json", "hash not a string", [](Json& s) { s["targets"]["t"]["hashes"]["sha256"] = 1; },
       "target t: a hash is not a string: malformed metadata"},
      {"targets.json", "negative length", [](Json& s) { s["targets"]["t"]["length"] = -3; },
       "target t: \"length\" is not a non-negative integer: malformed metadata"},
      {"targets.json", "no length", [](Json& s) { s["targets"]["t"].erase("length"); },
       "target t: \"length\" is not a non-negative integer: malformed metadata"},
      // Delegations.
      {"targets.json", "delegations null", [](Json& s) { s["delegations"] = nullptr; },
       "\"delegations\" is not an object: malformed metadata"},
      {"targets.json", "delegated keys absent", [](Json& s) { s["delegations"].erase("keys"); },
       "\"keys\" is not an object: malformed metadata"},
      {"targets.json", "delegated roles not a list", [](Json& s) { s["delegations"]["roles"] = Json::object(); },
       "delegated \"roles\" is not a list: malformed metadata"},
      {"targets.json", "delegated role not an object", [](Json& s) { s["delegations"]["roles"][0] = "d"; },
       "a role is not an object: malformed metadata"},
      {"targets.json", "delegated role without a name", [](Json& s) { s["delegations"]["roles"][0].erase("name"); },
       "\"name\" is not a string: malformed metadata"},
      {"targets.json", "paths and prefixes",
       [](Json& s) { s["delegations"]["roles"][0]["path_hash_prefixes"] = {"ab"}; },
       "role d: exactly one of paths and path_hash_prefixes: malformed metadata"},
      {"targets.json", "neither paths nor prefixes", [](Json& s) { s["delegations"]["roles"][0].erase("paths"); },
       "role d: exactly one of paths and path_hash_prefixes: malformed metadata"},
      {"targets.json", "paths null", [](Json& s) { s["delegations"]["roles"][0]["paths"] = nullptr; },
       "role d: \"paths\" is not a list: malformed metadata"},
      {"targets.json", "paths holding a number", [](Json& s) { s["delegations"]["roles"][0]["paths"] = {1}; },
       "role d: \"paths\" holds a non-string: malformed metadata"},
      {"targets.json", "no terminating", [](Json& s) { s["delegations"]["roles"][0].erase("terminating"); },
       "role d: \"terminating\" is not a boolean: malformed metadata"},
      {"targets.json", "threshold zero", [](Json& s) { s["delegations"]["roles"][0]["threshold"] = 0; },
       "\"threshold\" is zero: malformed metadata"},
      {"targets.json", "keyids not a list", [](Json& s) { s["delegations"]["roles"][0]["keyids"] = "k"; },
       "\"keyids\" is not a list: malformed metadata"},
      {"targets.json", "delegation named like a top-level role",
       [](Json& s) { s["delegations"]["roles"][0]["name"] = "snapshot"; },
       "delegated role named snapshot: malformed metadata"},
      {"targets.json", "role listed twice",
       [](Json& s) { s["delegations"]["roles"].push_back(s["delegations"]["roles"][0]); },
       "delegated role d listed twice: malformed metadata"},
      // Names are the mirror's, read before any signature is checked: shown
      // with their control characters escaped.
      {"targets.json", "target named with an escape sequence", [](Json& s) { s["targets"]["\x1b[2J\n"] = 1; },
       "target \\x1b[2J\\x0a is not an object: malformed metadata"},
      {"targets.json", "role named with a newline",
       [](Json& s) {
         // The newline in the name is no fault by itself, so a second one is needed to get a
         // message that quotes it. Removing "terminating" gives one, and the newline shows there
         // as the four characters \x0a.
         s["delegations"]["roles"][0]["name"] = "d\nx";
         s["delegations"]["roles"][0].erase("terminating");
       },
       "role d\\x0ax: \"terminating\" is not a boolean: malformed metadata"},
      {"targets.json", "role listed twice, its name ending in a carriage return",
       [](Json& s) {
         s["delegations"]["roles"][0]["name"] = "x\r";
         // The copy is made after the renaming, so both entries carry the same name. The other way
         // round, the list would hold two different names and no duplicate.
         s["delegations"]["roles"].push_back(s["delegations"]["roles"][0]);
       },
       "delegated role x\\x0d listed twice: malformed metadata"},
      {"snapshot.json", "meta entry named with a newline", [](Json& s) { s["meta"]["a\nb"] = 1; },
       "meta a\\x0ab: a meta entry is not an object: malformed metadata"},
      // Root.
      {"1.root.json", "consistent_snapshot not a boolean", [](Json& s) { s["consistent_snapshot"] = "yes"; },
       "\"consistent_snapshot\" is not a boolean: malformed metadata"},
      {"1.root.json", "keys absent", [](Json& s) { s.erase("keys"); }, "\"keys\" is not an object: malformed metadata"},
      {"1.root.json", "key not an object", [](Json& s) { s["keys"]["k"] = 1; },
       "a key is not an object: malformed metadata"},
      {"1.root.json", "keytype not a string",
       [](Json& s) {
         // No role lists the key "k", yet it is checked: an entry under "keys" must have the right
         // form even when it is unused.
         s["keys"]["k"] = {{"keytype", 1}};
       },
       "\"keytype\" is not a string: malformed metadata"},
      {"1.root.json", "keyval absent",
       [](Json& s) {
         s["keys"]["k"] = {{"keytype", "ed25519"}, {"scheme", "ed25519"}};
       },
       "\"keyval\" is not an object: malformed metadata"},
      {"1.root.json", "public not a string",
       [](Json& s) {
         s["keys"]["k"] = {{"keytype", "ed25519"}, {"scheme", "ed25519"}, {"keyval", {{"public", nullptr}}}};
       },
       "\"public\" is not a string: malformed metadata"},
      {"1.root.json", "role missing", [](Json& s) { s["roles"].erase("snapshot"); },
       "role snapshot is missing: malformed metadata"},
      {"1.root.json", "role not an object", [](Json& s) { s["roles"]["timestamp"] = Json::array(); },
       "role timestamp: a role is not an object: malformed metadata"},
      {"1.root.json", "threshold absent", [](Json& s) { s["roles"]["root"].erase("threshold"); },
       "role root: \"threshold\" is not a non-negative integer: malformed metadata"},
      {"1.root.json", "keyids holding a number", [](Json& s) { s["roles"]["root"]["keyids"] = {1}; },
       "role root: \"keyids\" holds a non-string: malformed metadata"},
      // Timestamp and snapshot.
      {"timestamp.json", "meta absent", [](Json& s) { s.erase("meta"); },
       "\"meta\" is not an object: malformed metadata"},
      {"timestamp.json", "no snapshot.json", [](Json& s) { s["meta"] = Json::object(); },
       "meta snapshot.json is missing: malformed metadata"},
      {"timestamp.json", "meta entry not an object", [](Json& s) { s["meta"]["snapshot.json"] = 1; },
       "meta snapshot.json: a meta entry is not an object: malformed metadata"},
      {"timestamp.json", "meta version zero", [](Json& s) { s["meta"]["snapshot.json"]["version"] = 0; },
       "meta snapshot.json: \"version\" is zero: malformed metadata"},
      {"timestamp.json", "meta length null", [](Json& s) { s["meta"]["snapshot.json"]["length"] = nullptr; },
       "meta snapshot.json: \"length\" is not a non-negative integer: malformed metadata"},
      {"snapshot.json", "meta hashes null", [](Json& s) { s["meta"]["targets.json"]["hashes"] = nullptr; },
       "meta targets.json: \"hashes\" is not an object: malformed metadata"},
      {"snapshot.json", "meta hashes a list", [](Json& s) { s["meta"]["targets.json"]["hashes"] = {"ab"}; },
       "meta targets.json: \"hashes\" is not an object: malformed metadata"},
  };
  for (const auto& c : cases) {
    Json s = repo.signedPart(c.file);
    // The control: the unchanged part parses, even with no signers at all. So the failure below
    // comes from the mutation, and the parsers do not ask for signatures.
    ASSERT_TRUE(parses(c.file, TufRepo::sign(s, {}))) << c.file;
    c.mutate(s);
    // The signature list is left empty, so the changed part has to be refused for its form alone.
    const Json doc = {{"signatures", Json::array()}, {"signed", s}};
    const Status got = parses(c.file, doc.dump());
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(is(got.error(), errorMalformed)) << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // The envelope around "signed".
  for (const char* text :
       {"", "[]", "{\"signatures\": [], \"signed\": []}", "{\"signed\": {}}", "{\"signatures\": {}, \"signed\": {}}"}) {
    // Empty text, a top-level array, "signed" not an object, "signatures" absent, and "signatures"
    // not a list. Only the refusal is pinned, not its wording.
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
  // Each entry has the right shape, with strings where strings belong, but an unknown type, a
  // scheme that does not go with its type, or unfitting key material. MalformedMetadata covers the
  // other side, where a wrong shape fails the whole file.
  struct Case {
    const char* name;
    // Points at one of the key pairs above. Where the entry carries that pair's public half, the
    // signature is a genuine one and still must not count.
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
    // The odd key is authorised for the role, so its signature is ignored because the key is
    // unusable and not because the role fails to list it.
    s["roles"]["root"]["keyids"].push_back("odd");
    // One valid signature is now enough, so each of the two threshold checks below turns on a
    // single key.
    s["roles"]["root"]["threshold"] = 1;
    auto parsed = parseRoot(TufRepo::sign(s, {*c.signer, good}));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // The entry stays in the map under its ID with an empty publicKey; at() would throw if it had
    // been dropped.
    EXPECT_FALSE(parsed->keys.at("odd").publicKey.has_value());
    // Its signature does not count; the good key's does.
    Envelope env = parsed->envelope;
    // Both signatures are present. The good key's brings the count to the threshold of 1, and the
    // other does no harm.
    EXPECT_TRUE(verifyThreshold(env, parsed->keys, parsed->roles.root));
    // Ties this signature to the unusable entry by its ID. The signature list stands outside the
    // signed part, so the signed content does not change.
    env.signatures.at(0).keyId = "odd";
    // Removes the good key's signature. With it left in, the count would still reach 1 and the
    // check below would pass.
    env.signatures.resize(1);
    EXPECT_FALSE(verifyThreshold(env, parsed->keys, parsed->roles.root));
  }
}

}  // namespace
}  // namespace quillet::trust::tuf
