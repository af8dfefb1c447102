// Long strings are read in place (long_strings.h): every decoding outcome and
// message stays that of reading the whole text, and a Text field views the
// text instead of copying it.
#include "pkg/provenance/codec/long_strings.h"

#include <gtest/gtest.h>

#include "pkg/provenance/codec/json_rules.h"

namespace quillet::json {

struct Item {
  Text text;
  std::string copy;
};
std::vector<Field> fieldsOf(Item& r) { return {field("text", r.text), field("copy", r.copy)}; }

struct WithText {
  Text text;
  std::string copy;
  std::optional<DateTime> when;
  std::map<std::string, std::string> byKey;
  Value anything;
  std::vector<Item> items;
};
std::vector<Field> fieldsOf(WithText& r) {
  return {field("text", r.text),   field("copy", r.copy),         field("when", r.when),
          field("byKey", r.byKey), field("anything", r.anything), field("items", r.items)};
}

namespace {

const std::string kLong(LongStrings::kMinLength, 'a');
const std::string kLonger = std::string(LongStrings::kMinLength + 7, 'Z') + "+/=";

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(LongStrings, FindsOnlyLongPlainStrings) {
  const std::string text = R"({"a":")" + kLong + R"(","b":")" + kLong.substr(1) + R"(","c":")" + kLong +
                           R"(\n","d":")" + kLong + "\xC3\xA9" + R"(","e":")" + kLonger + R"("})";
  LongStrings found = LongStrings::find(text);
  std::vector<std::string> wholes;
  for (int token = 0; token < 10; ++token) {
    if (auto whole = found.next()) wholes.emplace_back(*whole);
  }
  EXPECT_EQ(wholes, (std::vector<std::string>{kLong, kLonger}));
}

TEST(LongStrings, TextFieldsViewTheInputAndOtherFieldsCopy) {
  const std::string text = R"({")" + kLong + R"(":1,"text":")" + kLonger + R"(","copy":")" + kLong + R"(","byKey":{")" +
                           kLong + R"(":")" + kLonger + R"("},"anything":[")" + kLong + R"("],"items":[{"text":")" +
                           kLong + R"("}]})";
  WithText r;
  ASSERT_TRUE(decode(text, r).has_value());
  EXPECT_TRUE(r.text.viewsInput());
  EXPECT_TRUE(inside(r.text.view(), text));
  EXPECT_EQ(r.text, kLonger);
  EXPECT_EQ(r.copy, kLong);
  EXPECT_EQ(r.byKey, (std::map<std::string, std::string>{{kLong, kLonger}}));
  EXPECT_EQ(r.anything, Value::array({kLong}));
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_TRUE(r.items[0].text.viewsInput());
  EXPECT_EQ(r.items[0].text, kLong);

  WithText small;
  ASSERT_TRUE(decode(R"({"text":"short"})", small).has_value());
  EXPECT_FALSE(small.text.viewsInput());
  EXPECT_EQ(small.text, "short");
}

// Each case fails the same way with and without long strings around the fault.
TEST(LongStrings, FailuresKeepTheWholeTextsMessages) {
  const std::pair<std::string, std::string> cases[] = {
      // The reader's line and column count the long string's bytes.
      {R"({"text":")" + kLong + R"(",})", ""},
      {"{\"copy\":\"" + kLong + "\",\n\"text\":\"" + kLong + "\x01\"}", ""},
      {R"({"text":")" + kLong + R"("} x)", ""},
      // Messages that quote the value quote all of it.
      {R"({"when":")" + kLong + R"("})", "parsing time \"" + kLong + "\": not an RFC 3339 date-time"},
      {R"({"text":5,"copy":")" + kLong + R"("})", "cannot decode JSON number into field text of type string"},
      {R"({"byKey":{")" + kLong + R"(":[]}})",
       "cannot decode JSON array into field byKey[\"" + kLong + "\"] of type string"},
  };
  for (const auto& [text, want] : cases) {
    WithText r;
    auto s = decode(text, r);
    ASSERT_FALSE(s.has_value()) << text.substr(0, 40);
    if (want.empty()) {
      auto whole = parseStrict<nlohmann::json>(text);
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(s.error().message(), whole.error().message());
      EXPECT_NE(s.error().message().find("invalid JSON: "), std::string::npos);
    } else {
      EXPECT_EQ(s.error().message(), want);
    }
  }
}

// A list that is only checked keeps no more than its failed elements, and
// one failed element anywhere fails it.
TEST(LongStrings, CheckedListsFailOnAnyElement) {
  for (const std::string items : {R"([{"copy":1},{},{}])", R"([{},{"copy":1},{}])", R"([{},{},{"copy":1}])"}) {
    WithText r;
    const std::string text = R"({"items":)" + items + "}";
    EXPECT_FALSE(decode(text, r, Keep::kNone).has_value()) << items;
  }
  WithText r;
  EXPECT_TRUE(decode(R"({"items":[{},{"copy":"x"},{}]})", r, Keep::kNone).has_value());
}

}  // namespace
}  // namespace quillet::json
