#include "pkg/provenance/codec/jcs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/strict_json.h"
#include "tests/support/files.h"

namespace quillet {
namespace {

using testing::readFile;

const std::string kJcsDir = testing::vectorPath("jcs").string() + "/";

TEST(Jcs, ReferenceVectorsByteForByte) {
  for (const char* name : {"arrays", "french", "structures", "unicode", "values", "weird"}) {
    const std::string input = readFile(kJcsDir + "input/" + name + ".json");
    std::string want = readFile(kJcsDir + "output/" + name + ".json");
    // The hex listing is the same bytes written out; both must agree.
    std::string outhex;
    for (const char c : readFile(kJcsDir + "outhex/" + name + ".txt")) {
      if (std::isxdigit(static_cast<unsigned char>(c))) outhex.push_back(c);
    }
    ASSERT_EQ(hex::encode(asBytes(want)), outhex) << name;

    auto got = jcs::internal::canonicalizeText(input);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message();
    EXPECT_EQ(*got, want) << name;
  }
}

TEST(Jcs, SignedEntryTimestampPayloadsAreFixedPoints) {
  for (const char* name : {"27246492-hashedrekord", "79571823-hashedrekord", "150614800-hashedrekord",
                           "1462192450-hashedrekord", "27246114-dsse", "27244980-intoto-0.0.2"}) {
    const std::string payload = testing::readVector("set/" + std::string(name) + ".payload.json");
    auto got = jcs::internal::canonicalizeText(payload);
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, payload) << name;
  }
}

// Bit patterns and texts from the ECMAScript number formatting rules.
TEST(Jcs, NumberFormatting) {
  struct Case {
    std::uint64_t bits;
    const char* want;
  } cases[] = {
      {0x0000000000000000, "0"},
      {0x8000000000000000, "0"},  // -0
      {0x0000000000000001, "5e-324"},
      {0x8000000000000001, "-5e-324"},
      {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0x4340000000000000, "9007199254740992"},
      {0x4340000000000001, "9007199254740994"},
      {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x444b1ae4d6e2ef50, "1e+21"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"},
      {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x41b3de4355555553, "333333333.3333332"},
      {0x4415af1d78b58c40, "100000000000000000000"},
      {0x3fb999999999999a, "0.1"},
      {0xc045000000000000, "-42"},
      {0x3ff8000000000000, "1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jcs::formatNumber(std::bit_cast<double>(c.bits)), c.want) << std::hex << c.bits;
  }
}

TEST(Jcs, ValuesWithoutCanonicalForm) {
  using nlohmann::json;
  const json bad[] = {
      json(std::numeric_limits<double>::quiet_NaN()),
      json::array({std::numeric_limits<double>::infinity()}),
      json(std::int64_t{9007199254740993}),              // 2^53 + 1: would print as 2^53
      json(std::uint64_t{18446744073709551615u}),        // 2^64 - 1: would print as 2^64
      json::object({{"k", std::string("\xc3\x28")}}),    // malformed UTF-8 value
      json::object({{std::string("\xed\xa0\x80"), 1}}),  // encoded surrogate as a name
  };
  for (const auto& value : bad) {
    EXPECT_FALSE(jcs::canonicalize(value).has_value()) << value.type_name();
  }
  // Integers a double holds exactly keep their value.
  EXPECT_EQ(*jcs::canonicalize(json(std::int64_t{-9007199254740992})), "-9007199254740992");
  EXPECT_EQ(*jcs::canonicalize(json(std::uint64_t{1} << 63)), "9223372036854776000");
}

TEST(Jcs, TextReading) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: must fail
  } cases[] = {
      // Names order by UTF-16 code units: U+FB33 (one unit) after U+1F602 (a surrogate pair).
      {"{\"\\ufb33\":1,\"\\ud83d\\ude02\":2}", "{\"\xf0\x9f\x98\x82\":2,\"\xef\xac\xb3\":1}"},
      {"{\"b\":[1.0,-0.0,1e2],\"a\":\"\\u001f\\u007f\\u2028\"}", "{\"a\":\"\\u001f\x7f\xe2\x80\xa8\",\"b\":[1,0,100]}"},
      {"{\"a\":1,\"a\":2}", nullptr},  // duplicate names
      {"{\"o\":{\"a\":1},\"p\":{\"a\":2}}", "{\"o\":{\"a\":1},\"p\":{\"a\":2}}"},
      {"[1,", nullptr},
      {"\"\\ud800\"", nullptr},  // lone surrogate
      // Big integers: one a double holds exactly is written as that double,
      // and that text (no exact double itself) reads back to itself.
      {"[77700001387815648,77700001387815650,9223372036854776000]",
       "[77700001387815650,77700001387815650,9223372036854776000]"},
      {"[900900719924754090e1,-70]", "[9009007199247541000,-70]"},
      {"9009007199247541000", "9009007199247541000"},
      {"9007199254740993", nullptr},  // 2^53 + 1 would be written as 2^53
  };
  for (const auto& c : cases) {
    auto got = jcs::internal::canonicalizeText(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

// The writer recurses: values nested past the bound fail, from text or built
// in memory, instead of overflowing the stack.
TEST(Jcs, NestingIsBounded) {
  auto text = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(jcs::internal::canonicalizeText(text(json::kMaxDepth)).has_value());
  EXPECT_FALSE(jcs::internal::canonicalizeText(text(json::kMaxDepth + 1)).has_value());
  EXPECT_FALSE(jcs::internal::canonicalizeText(text(200'000)).has_value());
  for (int depth : {json::kMaxDepth, json::kMaxDepth + 1, 200'000}) {
    nlohmann::json root = nlohmann::json::array();
    nlohmann::json* innermost = &root;
    for (int i = 1; i < depth; ++i) innermost = &innermost->emplace_back(nlohmann::json::array());
    auto got = jcs::canonicalize(root);
    EXPECT_EQ(got.has_value(), depth <= json::kMaxDepth) << depth;
    if (!got) {
      EXPECT_EQ(got.error().message(), "nested deeper than " + std::to_string(json::kMaxDepth) + " levels");
    }
  }
}

}  // namespace
}  // namespace quillet
