/*
 * Checks how entry IDs split into an optional tree ID and a UUID, and how a signed entry timestamp
 * is rebuilt and verified. The ID tests are tables of exact values and messages. The timestamp
 * tests load stored log answers through readEntry and the log's key through rekorKey, rebuild the
 * signed payload from body, time, index and log ID, then change one input at a time to show that
 * verification depends on it. Fresh EC keys play the wrong signer. The last tests cover key sets
 * with validity windows and bodies that cannot be turned into a payload.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/tlog/entry_id.h"
#include "pkg/provenance/tlog/entry_timestamp.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::tlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readFile;

const fs::path kVectors = testing::vectorPath("");

// An ID is a 64-digit UUID, or 80 characters with a 16-character tree ID in front. The tree ID
// must fit a signed 64-bit number: 7FFFFFFFFFFFFFFF passes, while 8000000000000000 is 2^63, one
// too large. A sign takes up one of the 16 characters, and the accepted text is returned
// unchanged.
TEST(EntryID, Table) {
  const std::string uuid = "86407f5cc9c6f0d1a84fede6cfe1265fe0b3e1a4e21b4c0695e4a021ec11338f";
  const std::string upper = "86407F5CC9C6F0D1A84FEDE6CFE1265FE0B3E1A4E21B4C0695E4A021EC11338F";
  // Both pieces are one digit short so that a bad digit can fill the gap: "g" + tail has 64
  // characters and sixteen zeros + head + "z" has 80. Those rows therefore have a valid length and
  // fail on the digit itself, at the first or the last place.
  const std::string tail = uuid.substr(1);      // 63 digits
  const std::string head = uuid.substr(0, 63);  // 63 digits
  struct Case {
    std::string id;
    const char* uuid;    // expected UUID; nullptr: must fail
    const char* treeID;  // expected tree ID (80 digits only)
    std::string error;   // expected message when failing
  } cases[] = {
      {uuid, uuid.c_str(), nullptr, ""},
      {upper, upper.c_str(), nullptr, ""},  // case is kept, not folded
      {"24296fb24b8ad77a" + uuid, uuid.c_str(), "24296fb24b8ad77a", ""},
      {"0000000000000000" + uuid, uuid.c_str(), "0000000000000000", ""},
      {"7FFFFFFFFFFFFFFF" + uuid, uuid.c_str(), "7FFFFFFFFFFFFFFF", ""},
      {"-800000000000000" + uuid, uuid.c_str(), "-800000000000000", ""},
      {"+00000000000000a" + uuid, uuid.c_str(), "+00000000000000a", ""},
      {tail, nullptr, nullptr, "invalid ID len 63 for " + tail},
      {"", nullptr, nullptr, "invalid ID len 0 for "},
      {uuid + "0", nullptr, nullptr, "invalid ID len 65 for " + uuid + "0"},
      {"g" + tail, nullptr, nullptr, "id g" + tail + " is not a valid hex string: invalid byte: U+0067 'g'"},
      {"0000000000000000" + head + "z", nullptr, nullptr,
       "id " + head + "z is not a valid hex string: invalid byte: U+007A 'z'"},
      {"8000000000000000" + uuid, nullptr, nullptr,
       "could not convert treeID 8000000000000000 to int64: parsing \"8000000000000000\": value out of range"},
      {"a000000000000000" + uuid, nullptr, nullptr,
       "could not convert treeID a000000000000000 to int64: parsing \"a000000000000000\": value out of range"},
      {"F000000000000000" + uuid, nullptr, nullptr,
       "could not convert treeID F000000000000000 to int64: parsing \"F000000000000000\": value out of range"},
      {"00000000000000x0" + uuid, nullptr, nullptr,
       "could not convert treeID 00000000000000x0 to int64: parsing \"00000000000000x0\": invalid syntax"},
      {"+-00000000000000" + uuid, nullptr, nullptr,
       "could not convert treeID +-00000000000000 to int64: parsing \"+-00000000000000\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto got = parseEntryID(c.id);
    if (c.uuid == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.id;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.id << ": " << got.error().message();
    EXPECT_EQ(got->uuid, c.uuid);
    EXPECT_EQ(got->treeID.has_value(), c.treeID != nullptr) << c.id;
    // The EXPECT above does not stop the test, so the optional is checked again before it is
    // dereferenced.
    if (c.treeID != nullptr && got->treeID) {
      EXPECT_EQ(*got->treeID, c.treeID);
    }
  }
}

// The tree ID of an 80-digit entry ID and the log info's decimal one name
// the same tree when they read as the same signed 64-bit number.
TEST(EntryID, TreeIDsAsNumbers) {
  const std::string uuid(64, 'a');
  // A sign leaves room for 15 hex digits, so "-800000000000000" is -2^59 and not INT64_MIN. Upper
  // and lower case digits give numbers alike.
  const struct {
    std::string hex;
    std::int64_t number;
  } hexCases[] = {
      {"24296fb24b8ad77a", 2605736670972794746},
      {"362F8ECBA72F4326", 3904496407287907110},
      {"108e9186e8c5677a", 1193050959916656506},
      {"0000000000000000", 0},
      {"7fffffffffffffff", INT64_MAX},
      {"-800000000000000", -0x800000000000000},
      {"+00000000000000a", 10},
      {"-000000000000001", -1},
  };
  for (const auto& c : hexCases) {
    auto got = parseEntryID(c.hex + uuid);
    ASSERT_TRUE(got.has_value()) << c.hex;
    EXPECT_EQ(got->treeNumber, c.number) << c.hex;
  }
  // A bare 64-digit ID names no tree, so the number is absent, which differs from tree 0 in the
  // table above.
  EXPECT_FALSE(parseEntryID(uuid)->treeNumber.has_value());

  // The decimal form is stricter about signs than the hex one: "+1" is refused here, though
  // "+00000000000000a" reads as 10 above. The range is exact: 9223372036854775808 is accepted only
  // with a minus sign.
  const struct {
    std::string text;
    std::optional<std::int64_t> number;  // nullopt: refused
  } decimalCases[] = {
      {"2605736670972794746", 2605736670972794746},
      {"0", 0},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"24296fb24b8ad77a", std::nullopt},
  };
  for (const auto& c : decimalCases) {
    auto got = parseDecimalTreeID(c.text);
    if (c.number) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.number);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), "tree ID \"" + c.text + "\" is not a signed 64-bit decimal number");
    }
  }
}

// The inputs of one timestamp check. The body stays a json value because it is passed on as such,
// and set holds the decoded signature bytes.
struct RealEntry {
  json body;
  std::int64_t integratedTime, logIndex;
  std::string logID;
  Bytes set;
};

RealEntry readEntry(const std::string& file) {
  const json answer = json::parse(readFile(kVectors / "rekor-entries" / file));
  // The answer is an object keyed by an entry's ID; taking the first member avoids having to know
  // that key. The reference points into answer, so the values are copied out before the function
  // returns.
  const json& e = answer.begin().value();
  return {e["body"], e["integratedTime"].get<std::int64_t>(), e["logIndex"].get<std::int64_t>(),
          e["logID"].get<std::string>(), *base64::decode(e["verification"]["signedEntryTimestamp"].get<std::string>())};
}

crypto::PublicKey rekorKey() { return *crypto::PublicKey::fromPem(readFile(kVectors / "trust/rekor.pub")); }

TEST(SignedEntryTimestamp, RealEntries) {
  const auto key = rekorKey();
  for (const char* name : {"27246492-hashedrekord", "79571823-hashedrekord", "150614800-hashedrekord",
                           "1462192450-hashedrekord", "27246114-dsse", "27244980-intoto-0.0.2"}) {
    const RealEntry e = readEntry(std::string(name) + ".json");
    auto payload = signedEntryTimestampPayload(e.body, e.integratedTime, e.logIndex, e.logID);
    ASSERT_TRUE(payload.has_value()) << name;
    // The payload is compared byte for byte before the signature is tried, so a failure here
    // points at the serialization and one on the next check alone at the verification.
    EXPECT_EQ(*payload, readFile(kVectors / "set" / (std::string(name) + ".payload.json"))) << name;
    EXPECT_TRUE(verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, e.logID, e.set, key)) << name;

    // One changed byte or value anywhere fails.
    std::string body = e.body.get<std::string>();
    // Flipping the lowest bit keeps an ASCII character ASCII ('4' becomes '5'), so the body still
    // serializes and the failure comes from the signature rather than from building the payload.
    body[body.size() / 2] ^= 0x01;
    Bytes set = e.set;
    set[set.size() / 2] ^= 0x01;
    // Each row alters one argument and keeps the others genuine; body and set are changed in
    // copies for that reason. The "log ID" row needs a real ID that does not already begin with
    // "c1", or nothing would change.
    const struct {
      const char* what;
      Status st;
    } tampers[] = {
        {"body", verifySignedEntryTimestamp(body, e.integratedTime, e.logIndex, e.logID, e.set, key)},
        {"time", verifySignedEntryTimestamp(e.body, e.integratedTime + 1, e.logIndex, e.logID, e.set, key)},
        {"index", verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex - 1, e.logID, e.set, key)},
        {"log ID",
         verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, "c1" + e.logID.substr(2), e.set, key)},
        {"signature", verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, e.logID, set, key)},
        {"empty signature", verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, e.logID, {}, key)},
        {"other key", verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, e.logID, e.set,
                                                 testpki::publicKeyOf(testpki::makeEcKey()))},
    };
    for (const auto& t : tampers) {
      ASSERT_FALSE(t.st.has_value()) << name << " " << t.what;
      // One message serves all these causes, so a caller cannot tell from it which input was
      // wrong.
      EXPECT_EQ(t.st.error().message(), "unable to verify") << name << " " << t.what;
    }
  }
}

// The proof's index is not the one the timestamp covers.
TEST(SignedEntryTimestamp, TamperedRealEntriesAndTheWrongIndex) {
  const auto key = rekorKey();
  for (const char* file : {"27246492-hashedrekord.tampered-set.json", "27246492-hashedrekord.tampered-body.json"}) {
    const RealEntry e = readEntry(file);
    EXPECT_FALSE(verifySignedEntryTimestamp(e.body, e.integratedTime, e.logIndex, e.logID, e.set, key)) << file;
  }
  const RealEntry e = readEntry("27246492-hashedrekord.json");
  // The other arguments are those of an entry that RealEntries verifies, so the index alone makes
  // this fail.
  EXPECT_FALSE(verifySignedEntryTimestamp(e.body, e.integratedTime, 23083061, e.logID, e.set, key));
}

// With a key set: the key must verify and its window hold the entry's time.
TEST(SignedEntryTimestamp, KeySetAndWindows) {
  const RealEntry e = readEntry("27246492-hashedrekord.json");
  const std::int64_t t = e.integratedTime;
  const auto other = testpki::publicKeyOf(testpki::makeEcKey());
  // Windows are built around the entry's own time t, and both ends are inclusive: {t, t} passes,
  // while {0, t - 1} and {t + 1} miss by one second. {t - 10} gives just a start and still holds
  // t.
  struct Case {
    const char* name;
    std::optional<trust::ValidityWindow> window;  // the real key's
    bool withOther;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"no window", std::nullopt, false, nullptr},
      {"window holds the time", trust::ValidityWindow{t, t}, false, nullptr},
      {"another key beside it", trust::ValidityWindow{t - 10}, true, nullptr},
      {"window ended before", trust::ValidityWindow{0, t - 1}, false, "does not count at the entry's time"},
      {"window starts after", trust::ValidityWindow{t + 1}, true, "does not count at the entry's time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, so that a key or window from an earlier row cannot affect the
    // result.
    trust::TrustedLogKeys keys;
    keys.emplace(e.logID, trust::TrustedKey{rekorKey(), trust::KeyStatus::kActive, c.window});
    // Sorted after the real key: its failure would be the last one.
    if (c.withOther) keys.emplace("ff", trust::TrustedKey{other});
    const Status st = verifySignedEntryTimestamp(keys, e.body, e.integratedTime, e.logIndex, e.logID, e.set);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else if (c.withOther) {
      // With a second key present the message may be that key's, so just the failure is checked
      // and c.error merely marks the row as failing.
      ASSERT_FALSE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_THAT(st.error().message(), ::testing::HasSubstr(c.error));
    }
  }
  // An empty key set must fail: having no key to try does not count as success.
  EXPECT_FALSE(verifySignedEntryTimestamp(trust::TrustedLogKeys{}, e.body, t, e.logIndex, e.logID, e.set));
}

TEST(SignedEntryTimestamp, PayloadErrors) {
  // The byte 0xff is never valid UTF-8, so the string cannot be written as JSON and the error
  // carries the prefix of the first stage.
  auto marshal = signedEntryTimestampPayload(json(std::string("\xff")), 1, 2, "id");
  ASSERT_FALSE(marshal.has_value());
  EXPECT_TRUE(marshal.error().message().starts_with("marshaling: ")) << marshal.error().message();
  // Infinity gets past the marshaling stage and is refused by the canonical form, since JSON has
  // no such number; the prefix tells the two stages apart.
  auto canon = signedEntryTimestampPayload(json::array({std::numeric_limits<double>::infinity()}), 1, 2, "id");
  ASSERT_FALSE(canon.has_value());
  EXPECT_TRUE(canon.error().message().starts_with("canonicalizing: ")) << canon.error().message();
  // Any JSON body is signed as it is, members in canonical order.
  EXPECT_EQ(*signedEntryTimestampPayload(json::parse(R"({"z":1,"a":[true]})"), 5, 6, "ab"),
            R"({"body":{"a":[true],"z":1},"integratedTime":5,"logID":"ab","logIndex":6})");
}

}  // namespace
}  // namespace quillet::tlog
