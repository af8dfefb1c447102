#include "pkg/provenance/codec/strict_json.h"

#include <gtest/gtest.h>

namespace quillet::json {
namespace {

// Both value types read by the same rules: the bound, the bytes the
// underlying reader would otherwise tolerate, and a filter that prunes.
template <class J>
void expectStrict() {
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
    auto got = parseStrict<J>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.text.substr(0, 40);
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    }
  }
  auto pruned = parseStrict<J>(R"({"keep":1,"drop":[2]})", [](int, typename J::parse_event_t event, J& parsed) {
    return event != J::parse_event_t::key || parsed != "drop";
  });
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(pruned->dump(), R"({"keep":1})");
}

TEST(StrictJson, SameRulesForBothValueTypes) {
  expectStrict<nlohmann::json>();
  expectStrict<nlohmann::ordered_json>();
}

}  // namespace
}  // namespace quillet::json
