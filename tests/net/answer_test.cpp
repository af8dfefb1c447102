#include "pkg/provenance/net/answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pkg/provenance/codec/strict_json.h"

namespace quillet::net {
namespace {

using Json = nlohmann::ordered_json;

TEST(Answer, YamlContentTypes) {
  struct Case {
    std::string_view contentType;
    bool yaml;
  } cases[] = {
      {"application/yaml", true},
      {"Application/YAML", true},
      {"application/yaml; charset=utf-8", true},
      {" application/yaml ;x=1", true},
      {"application/json", false},
      {"application/x-yaml", false},
      {"text/yaml", false},
      {"application/yamlx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isYamlContentType(c.contentType), c.yaml) << c.contentType;
}

TEST(Answer, YamlScalarsFollowTheCoreSchema) {
  struct Case {
    std::string yaml;
    Json want;
  } cases[] = {
      {"v: 42", Json{{"v", 42}}},
      {"v: -7", Json{{"v", -7}}},
      {"v: +7", Json{{"v", 7}}},
      {"v: 0x1F", Json{{"v", 31}}},
      {"v: 0o17", Json{{"v", 15}}},
      {"v: 9223372036854775807", Json{{"v", 9223372036854775807LL}}},
      {"v: -9223372036854775808", Json{{"v", std::numeric_limits<std::int64_t>::min()}}},
      {"v: 18446744073709551615", Json{{"v", 18446744073709551615ULL}}},
      {"v: 1.5", Json{{"v", 1.5}}},
      {"v: -.5e1", Json{{"v", -5.0}}},
      {"v: 2E3", Json{{"v", 2000.0}}},
      {"v: true", Json{{"v", true}}},
      {"v: FALSE", Json{{"v", false}}},
      {"v: ~", Json{{"v", nullptr}}},
      {"v: null", Json{{"v", nullptr}}},
      {"v:", Json{{"v", nullptr}}},
      // Quoted or tagged scalars stay text; so does what only looks numeric.
      {"v: \"42\"", Json{{"v", "42"}}},
      {"v: 'true'", Json{{"v", "true"}}},
      {"v: !!str 42", Json{{"v", "42"}}},
      {"v: yes", Json{{"v", "yes"}}},
      {"v: 1e", Json{{"v", "1e"}}},
      {"v: 12ab", Json{{"v", "12ab"}}},
      {"v: .", Json{{"v", "."}}},
      {"v: 0x", Json{{"v", "0x"}}},
      {"v: 1_000", Json{{"v", "1_000"}}},
      // Keys stay text even when they read as numbers.
      {"123: a", Json{{"123", "a"}}},
      {"[1, [2, b]]", Json::array({1, Json::array({2, "b"})})},
  };
  for (const auto& c : cases) {
    auto got = decodeAnswer("application/yaml", c.yaml);
    ASSERT_TRUE(got.has_value()) << c.yaml << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.yaml << " gave " << got->dump();
  }
  auto inf = decodeAnswer("application/yaml", "-.inf");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(inf->is_number_float() && std::isinf(inf->get<double>()) && inf->get<double>() < 0);
}

TEST(Answer, OrderBlankAndBadBodies) {
  // Object members keep the order received, in both syntaxes.
  for (auto [type, body] :
       {std::pair{"application/json", R"({"b":1,"a":2})"}, std::pair{"application/yaml", "b: 1\na: 2\n"}}) {
    auto got = decodeAnswer(type, body);
    ASSERT_TRUE(got.has_value()) << type;
    EXPECT_EQ(got->begin().key(), "b") << type;
  }
  for (auto type : {"application/json", "application/yaml", ""}) {
    for (auto body : {"", " \r\n\t"}) {
      auto got = decodeAnswer(type, body);
      ASSERT_TRUE(got.has_value()) << type;
      EXPECT_TRUE(got->is_null()) << type;
    }
  }
  struct Case {
    std::string_view type, body, prefix;
  } bad[] = {
      {"application/json", "{", "invalid JSON: "},     {"application/json", "[1] 2", "invalid JSON: "},
      {"text/plain", "a: 1", "invalid JSON: "},  // only the YAML label makes YAML
      {"application/yaml", "a: [1", "invalid YAML: "}, {"application/yaml", "? [a]\n: 1\n", "invalid YAML: "},
  };
  for (const auto& c : bad) {
    auto got = decodeAnswer(c.type, c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_TRUE(got.error().message().starts_with(c.prefix)) << got.error().message();
    EXPECT_EQ(got.error().message().find("[json.exception"), std::string::npos) << got.error().message();
  }
}

TEST(Answer, YamlAliasesCannotBlowUp) {
  // Nine levels of nine aliases: 387,420,489 leaves from a few hundred bytes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    bomb += std::string(1, level) + ": &" + std::string(1, level) + " [";
    for (int i = 0; i < 9; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  auto got = decodeAnswer("application/yaml", bomb);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "invalid YAML: the document expands to too many nodes");
  // Modest reuse is fine.
  auto small = decodeAnswer("application/yaml", "a: &a [1, 2]\nb: *a\n");
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_EQ((*small)["b"], Json::array({1, 2}));
}

// What an answer decodes to stays within a few times the body's size: many
// tiny values and aliases repeating a long text are refused while reading,
// and answers shaped like the log's own, however large, pass.
TEST(Answer, MemoryFollowsTheBodysSize) {
  auto repeat = [](std::string_view item, size_t n, std::string_view open, std::string_view close) {
    std::string out(open);
    for (size_t i = 0; i < n; ++i) (out += item) += i + 1 < n ? "," : "";
    return out += close;
  };
  const std::string hex64(64, 'a');
  const std::string longText(100'000, 'x');
  struct Case {
    std::string_view what, type;
    std::string body;
    std::string error;  // empty: decodes
  } cases[] = {
      {"tiny values", "application/json", repeat("0", 1'000'000, "[", "]"),
       "invalid JSON: the value takes too much memory for the size of its text"},
      {"tiny members", "application/json", repeat(R"({"":0})", 300'000, "[", "]"),
       "invalid JSON: the value takes too much memory for the size of its text"},
      {"a repeated long text", "application/yaml", "a: &a " + longText + "\nb: " + repeat("*a", 2'000, "[", "]") + "\n",
       "invalid YAML: the document expands to too many nodes"},
      {"entry IDs", "application/json", repeat("\"" + hex64 + "\"", 50'000, "[", "]"), ""},
      {"an entry", "application/json",
       R"({")" + hex64 + R"(":{"body":")" + std::string(15u << 20, 'A') + R"(","logIndex":1}})", ""},
      {"a proof", "application/json",
       R"({"hashes":)" + repeat("\"" + hex64 + "\"", 64, "[", "]") + R"(,"logIndex":1,"treeSize":2})", ""},
      {"modest YAML reuse", "application/yaml", "a: &a " + longText + "\nb: [*a, *a]\n", ""},
  };
  for (const auto& c : cases) {
    auto got = decodeAnswer(c.type, c.body);
    EXPECT_EQ(got ? "" : got.error().message(), c.error) << c.what;
  }
}

// The reader builds the value while parsing; anchors and aliases keep their
// meaning: an alias repeats the value, names a key by its text, and cannot
// name the value it sits in.
TEST(Answer, YamlAnchorsAndAliases) {
  struct Case {
    std::string_view body;
    std::string want;  // the value as JSON, or the error
  } cases[] = {
      {"a: &x {k: [1, '2']}\nb: *x\n", R"({"a":{"k":[1,"2"]},"b":{"k":[1,"2"]}})"},
      {"- &k name\n- {*k : 3}\n", R"(["name",{"name":3}])"},
      {"&k key: v\n*k : w\n", R"({"key":"w"})"},  // a repeated key keeps its last value
      {"a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
      {"- &n ~\n- {*n : 1}\n", "invalid YAML: null mapping key"},
      {"- &s [1]\n- {*s : 1}\n", "invalid YAML: mapping key is not a scalar"},
      {"&a [1, *a]\n", "invalid YAML: the document expands to too many nodes"},
      {"{~: 1}\n", "invalid YAML: null mapping key"},
      {"{[a]: 1}\n", "invalid YAML: mapping key is not a scalar"},
  };
  for (const auto& c : cases) {
    auto got = decodeAnswer("application/yaml", c.body);
    EXPECT_EQ(got ? got->dump() : got.error().message(), c.want) << c.body;
  }
}

// Answers nested past the bound fail cleanly, in either syntax, however deep
// (a million levels used to overflow the stack).
TEST(Answer, NestingIsBounded) {
  auto deep = [](int depth) {
    return R"({"x":)" + std::string(depth, '[') + "1" + std::string(depth, ']') + R"(,"y":1})";
  };
  // Each alias nests the one before it, 64 levels at a time: the YAML
  // reader's own bound on nesting in the text never sees the depth. `depth`
  // counts the mapping at the top. The comment keeps the expansion within
  // the memory budget that follows the body's size.
  auto aliasChain = [](int depth) {
    auto nest = [](int levels, const std::string& inner) {
      return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
    };
    std::string yaml = "# " + std::string(64u << 10, '.') + "\n", inner = "1";
    for (int i = 0, left = depth - 1; left > 0; ++i, left -= 64) {
      const std::string name = std::string("a").append(std::to_string(i));
      yaml += name + ": &" + name + " " + nest(std::min(left, 64), inner) + "\n";
      inner = "*" + name;
    }
    return yaml;
  };
  struct Case {
    std::string_view type;
    std::string body;
    std::string error;  // the message's start; empty when the answer is read
  };
  const std::string tooDeep = "nesting deeper than " + std::to_string(json::kMaxDepth) + " levels";
  const Case cases[] = {
      {"application/json", deep(json::kMaxDepth - 1), ""},
      {"application/json", deep(json::kMaxDepth), "invalid JSON: " + tooDeep},
      {"application/json", deep(1'000'000), "invalid JSON: " + tooDeep},
      {"application/yaml", deep(100), ""},
      // The YAML reader's own bound on nesting in the text, in its own words.
      {"application/yaml", deep(100'000), "invalid YAML: "},
      {"application/yaml", aliasChain(json::kMaxDepth), ""},
      {"application/yaml", aliasChain(json::kMaxDepth + 1), "invalid YAML: " + tooDeep},
  };
  for (const auto& c : cases) {
    auto got = decodeAnswer(c.type, c.body);
    const std::string message = got ? "" : got.error().message();
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.type << " " << c.body.size() << ": " << message;
    EXPECT_EQ(got.has_value(), c.error.empty()) << c.type << " " << c.body.size();
  }
}

}  // namespace
}  // namespace quillet::net
