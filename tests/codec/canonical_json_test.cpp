#include "pkg/provenance/codec/canonical_json.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(CanonicalJson, EncodeTable) {
  struct Case {
    const char* json;
    const char* want;  // nullptr: must fail
  } cases[] = {
      {R"({"b": 1, "a": [true, false, null], "c": {}})", R"({"a":[true,false,null],"b":1,"c":{}})"},
      // Keys in byte order: upper case before lower case, "é" (0xC3 0xA9) after "z".
      {R"({"z": 0, "é": 1, "Z": 2, "aa": 3, "a": 4})", "{\"Z\":2,\"a\":4,\"aa\":3,\"z\":0,\"\xc3\xa9\":1}"},
      // Only quote and backslash are escaped; control characters stay raw.
      {R"(["a\"b\\c", "line\nnext\ttab", "\u0001"])", "[\"a\\\"b\\\\c\",\"line\nnext\ttab\",\"\x01\"]"},
      {R"({"n": -5, "u": 18446744073709551615, "z": 0})", R"({"n":-5,"u":18446744073709551615,"z":0})"},
      {R"({"f": 1.5})", nullptr},
      {R"([1, [2, {"x": 1e3}]])", nullptr},
  };
  for (const auto& c : cases) {
    auto got = canonical_json::encode(nlohmann::json::parse(c.json));
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.json;
    } else {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
}

// The writer recurses: nesting from the network is bounded, not a crash.
TEST(CanonicalJson, NestingLimit) {
  auto nested = [](int depth) { return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']')); };
  EXPECT_TRUE(canonical_json::encode(nested(json::kMaxDepth)).has_value());
  EXPECT_FALSE(canonical_json::encode(nested(json::kMaxDepth + 1)).has_value());
  EXPECT_FALSE(canonical_json::encode(nested(200000)).has_value());
}

}  // namespace
}  // namespace quillet
