#include "pkg/provenance/codec/strict_json.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/provenance/codec/json_rules.h"

namespace quillet::json {
namespace {

// Both readers (sorted objects, and objects in document order) by the same
// rules: the bound, and the bytes the underlying reader would otherwise
// tolerate.
template <class J>
void expectStrict(const std::function<Result<J>(std::string_view)>& parse) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string mixed;  // objects and arrays, never closed
  for (int i = 0; i < 1'000'000; ++i) mixed += (i % 2 == 0) ? "{\"k\":" : "[";
  const std::string tooDeep = "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  struct Case {
    std::string text;
    std::string error;  // empty: must parse
  } cases[] = {
      {nested(kMaxDepth), ""},
      {nested(kMaxDepth + 1), tooDeep},
      {nested(1'000'000), tooDeep},
      {mixed, tooDeep},
      {"\xEF\xBB\xBF{}", "invalid JSON: syntax error at line 1, column 1: byte order mark before the value"},
      {std::string("{}\0", 3), "invalid JSON: syntax error at line 1, column 3: invalid character NUL"},
      {"[1] 2", "invalid JSON: "},
      {"/* c */ 1", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.text.substr(0, 40);
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
}

TEST(StrictJson, SameRulesForBothValueTypes) {
  expectStrict<nlohmann::json>([](std::string_view text) { return parseStrict<nlohmann::json>(text); });
  expectStrict<Value>([](std::string_view text) { return json::parse(text); });
}

TEST(StrictJson, FilterPrunes) {
  using J = nlohmann::json;
  auto pruned = parseStrict<J>(R"({"keep":1,"drop":[2]})", [](int, J::parse_event_t event, J& parsed) {
    return event != J::parse_event_t::key || parsed != "drop";
  });
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->dump(), R"({"keep":1})");
}

// Objects in document order are built in time linear in their members: an
// object of 400,000 members used to take its reader about n²/2 name
// comparisons (minutes). A repeated name keeps its first place and its last
// value, in small objects and in large ones alike.
TEST(StrictJson, OrderedObjectsOfManyMembers) {
  constexpr int kMembers = 400'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k7":"again","k399999":"last","z":1})";
  auto got = json::parse(text);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), size_t{kMembers} + 1);
  EXPECT_EQ(got->begin().key(), "k0");
  EXPECT_EQ((*got)["k7"], "again");
  EXPECT_EQ((*got)["k399999"], "last");
  EXPECT_EQ(std::next(got->begin(), 7).key(), "k7");
  EXPECT_EQ(std::prev(got->end()).key(), "z");

  auto small = json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->dump(), R"({"b":3,"a":2})");
}

}  // namespace
}  // namespace quillet::json
