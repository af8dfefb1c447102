/*
 * Checks how JSON text becomes a typed record. parse accepts or refuses the text and builds a
 * Value, and a shape taken from the record type lets it drop what that record has no use for.
 * decode then matches the document's keys to the names that fieldsOf lists and writes each value
 * into the member listed with that name. The tables pin exact error messages, so a change of
 * wording in the reader or decoder shows up here.
 */
#include "pkg/provenance/codec/json_rules.h"

#include <gtest/gtest.h>

#include "tests/support/outcome.h"

namespace quillet::json {

// A small record exercising every supported member type.
struct Inner {
  std::string name;
  std::map<std::string, std::string> digest;
};
struct Outer {
  std::string keyid;
  std::string sig;
  bool flag = false;
  std::int64_t count = 0;
  std::optional<DateTime> when;
  // Takes a value of any kind, so it gives no type error and keeps nested content whole, including
  // nulls.
  Value anything;
  Inner inner;
  std::vector<Inner> items;
  // The optional keeps a list that is absent or null apart from one that is present but empty,
  // which a plain vector cannot do.
  std::optional<std::vector<Inner>> maybe;
};
// The parameter is a non-const reference because decoding writes into the members. The names
// listed here also appear in error messages, whatever case the document's key had.
std::vector<Field> fieldsOf(Inner& r) { return {field("name", r.name), field("digest", r.digest)}; }
std::vector<Field> fieldsOf(Outer& r) {
  return {field("keyid", r.keyid), field("sig", r.sig),     field("flag", r.flag),
          field("count", r.count), field("when", r.when),   field("anything", r.anything),
          field("inner", r.inner), field("items", r.items), field("maybe", r.maybe)};
}

namespace {

// Builds closed arrays inside one another: nested(2) is "[[]]". The depth must not be negative,
// since it converts to an unsigned length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, AcceptsExactlyOneValue) {
  // Texts holding a NUL are built with an explicit length, because a plain literal would end at
  // the NUL and the case would test a shorter, valid or differently broken text.
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {" \t\r\n{}\n ", true},
      {"null", true},
      {"\"text\"", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"{}x", false},
      {"{},", false},
      {"\xEF\xBB\xBF{}", false},  // byte order mark
      {"/* note */ {}", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"\"\xff\"", false},      // invalid UTF-8 inside a string
      {"\"\xc0\xaf\"", false},  // overlong form
      {"\"\\ud800\"", false},   // lone surrogate escape
      {"\f{}", false},          // form feed is no JSON white space
      {std::string("{}\0", 3), false},
      {std::string("{\"a\":\"\0\"}", 9), false},
  };
  for (const auto& [text, ok] : cases) {
    auto v = parse(text);
    EXPECT_EQ(v.has_value(), ok) << "input: " << text;
    // EXPECT_EQ does not stop the test, so a text that parsed against expectation still gets here;
    // the second condition keeps error() from being read on a success.
    if (!ok && !v) {
      EXPECT_TRUE(v.error().message().starts_with("invalid JSON: ")) << v.error().message();
    }
  }
}

TEST(JsonParse, NestingIsBoundedWithoutRecursion) {
  // The bound is inclusive: kMaxDepth levels parse, and one more fails with a message that names
  // the limit.
  EXPECT_TRUE(parse(nested(kMaxDepth)).has_value());
  auto tooDeep = parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().message(), "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  // Far deeper than any stack would allow, objects and arrays mixed, never closed.
  std::string deep;
  // Even rounds open an object and its member, odd rounds open an array, so each round goes one
  // level deeper, to a million in all. Being unclosed, the text could not parse in any case; what
  // matters is that the reader returns an error instead of exhausting the stack.
  for (int i = 0; i < 1'000'000; ++i) deep += (i % 2 == 0) ? "{\"k\":" : "[";
  EXPECT_FALSE(parse(deep).has_value());
}

TEST(JsonParse, MessagesStayShortAndPrintable) {
  // The bad byte comes after 1,048,576 letters of the same string, so a message that quoted
  // everything read so far would be over a megabyte long.
  const std::string longUnterminated = "\"" + std::string(1 << 20, 'a') + "\xff";
  for (const std::string& text : {longUnterminated, std::string("\x01\x02\x80"), std::string(1 << 20, '9') + "x"}) {
    auto v = parse(text);
    ASSERT_FALSE(v.has_value());
    const std::string& m = v.error().message();
    EXPECT_LT(m.size(), 300u);
    // Bytes from 0x80 up fail this check whether char is signed or not: they are either negative
    // or above 0x7F.
    for (const char c : m) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << m;
  }
}

TEST(JsonParse, ShapeLeavesOutWhatTheRecordCannotUse) {
  const std::pair<std::string, std::string> cases[] = {
      // Unknown keys go, at any level; known ones stay, whatever their case.
      {R"({"unknown":{"a":[1,2]},"KEYID":"x","inner":{"name":"n","zzz":[{}]},"items":[{"name":"i","q":1}]})",
       R"({"KEYID":"x","inner":{"name":"n"},"items":[{"name":"i"}]})"},
      // Maps and any-values keep everything.
      {R"({"inner":{"digest":{"a":"1","b":"2"}},"anything":{"deep":[1,{"x":null}]}})",
       R"({"inner":{"digest":{"a":"1","b":"2"}},"anything":{"deep":[1,{"x":null}]}})"},
      // A container of the wrong kind is kept empty: the decoder only needs its kind.
      {R"({"keyid":[1,{"a":2},[3]],"items":{"x":1},"inner":[{"name":"n"}],"flag":{"y":[]}})",
       R"({"keyid":[],"items":{},"inner":[],"flag":{}})"},
      {R"([{"keyid":"x"}])", R"([])"},
      {R"("top")", R"("top")"},
  };
  for (const auto& [text, want] : cases) {
    auto v = parse(text, shapeOf<Outer>());
    ASSERT_TRUE(v.has_value()) << text;
    // A Value keeps document order and dump() adds no white space, so comparing text checks the
    // members, their order and the spelling of the keys at once.
    EXPECT_EQ(v->dump(), want) << text;
  }
  // What is left out is still checked: syntax, nesting depth, NUL bytes.
  for (const std::string& bad : {std::string(R"({"unknown":[1,]})"), R"({"unknown":)" + nested(kMaxDepth + 1) + "}",
                                 std::string("{\"unknown\":\"\0\"}", 15), std::string(R"({"keyid":[{"a":tru}]})")}) {
    EXPECT_FALSE(parse(bad, shapeOf<Outer>()).has_value()) << bad;
  }
}

TEST(JsonDecode, KeysMatchExactlyThenIgnoringCase) {
  // The Kelvin sign literal is split before "eyid" because a hex escape takes in every hex digit
  // that follows, and e is one.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"keyid":"x"})", "x"},
      {R"({"KEYID":"x"})", "x"},
      {R"({"KeyId":"x"})", "x"},
      {"{\"\xE2\x84\xAA"
       "eyid\":\"x\"}",
       "x"},  // Kelvin sign for k
      {R"({"key_id":"x"})", ""},
      {R"({"keyid ":"x"})", ""},
      {R"({"keyi":"x"})", ""},
      // Several keys for one field: the last in the document wins, exact or not.
      {R"({"keyid":"a","KEYID":"b"})", "b"},
      {R"({"KEYID":"b","keyid":"a"})", "a"},
      // Duplicate keys: the last wins.
      {R"({"keyid":"a","keyid":"b"})", "b"},
      // Null leaves the value as it was.
      {R"({"keyid":"a","KeyID":null})", "a"},
  };
  for (const auto& [text, want] : cases) {
    // A new record for each case: a key that does not match leaves the member untouched, so a
    // reused record would still show the previous case's value where "" is expected.
    Outer o;
    ASSERT_TRUE(decode(text, o).has_value()) << text;
    EXPECT_EQ(o.keyid, want) << text;
  }
  Outer o;
  ASSERT_TRUE(decode("{\"\xC5\xBFig\":\"s\"}", o).has_value());  // long s for s
  EXPECT_EQ(o.sig, "s");
}

TEST(JsonDecode, KeyMatchesTable) {
  // The first string plays the document's key, the second the field's name. Letters match by case
  // folding over whole characters, so a cut-off Kelvin sign does not match k.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"sig", "sig", true},
      {"SIG", "sig", true},
      {"\xC5\xBFIG", "sig", true},
      {"\xE2\x84\xAA", "k", true},
      {"\xE2\x84\xAA", "K", true},
      {"s", "sig", false},
      {"sigs", "sig", false},
      {"\xC4\xB1"
       "d",
       "id", false},  // dotless i is no i here
      {"", "", true},
      {"\xE2\x84", "k", false},
  };
  for (const auto& [key, name, want] : cases) EXPECT_EQ(keyMatches(key, name), want) << key << " vs " << name;
}

TEST(JsonDecode, FillsEveryKindAndSkipsUnknownKeys) {
  Outer o;
  ASSERT_TRUE(decode(R"({
      "unknown": {"deep": [1, {"x": null}]},
      "flag": true, "count": -42, "when": "2023-01-31T12:00:00.5+01:00",
      "anything": {"b": [1, "two", null], "a": false},
      "inner": {"name": "n", "digest": {"sha256": "ab", "sha1": null}},
      "items": [{"name": "first"}, null, {"digest": {}}]
    })",
                     o)
                  .has_value());
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.count, -42);
  ASSERT_TRUE(o.when.has_value());
  // The fraction .5 becomes 500,000,000 nanoseconds, and the offset +01:00 is stored as 60
  // minutes. The clock time stays as written and is not moved to UTC.
  EXPECT_EQ(*o.when, (DateTime{2023, 1, 31, 12, 0, 0, 500'000'000, 60}));
  EXPECT_EQ(o.anything.dump(), R"({"b":[1,"two",null],"a":false})");  // document order kept
  EXPECT_EQ(o.inner.name, "n");
  // A null map value still creates its entry, with an empty string.
  EXPECT_EQ(o.inner.digest, (std::map<std::string, std::string>{{"sha1", ""}, {"sha256", "ab"}}));
  // The null element keeps its place as a default record, so later elements do not shift and the
  // size stays three.
  ASSERT_EQ(o.items.size(), 3u);
  EXPECT_EQ(o.items[0].name, "first");
  EXPECT_EQ(o.items[1].name, "");
  EXPECT_FALSE(o.maybe.has_value());
}

TEST(JsonDecode, OptionalListTellsAbsentAndNullFromEmpty) {
  // The expected value is the list's size, or nullopt where the member must stay unset.
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"{}", std::nullopt}, {R"({"maybe":null})", std::nullopt}, {R"({"maybe":[]})", 0}, {R"({"maybe":[{}]})", 1}};
  for (const auto& [text, want] : cases) {
    Outer o;
    ASSERT_TRUE(decode(text, o).has_value()) << text;
    EXPECT_EQ(o.maybe.has_value(), want.has_value()) << text;
    if (o.maybe && want) {
      EXPECT_EQ(o.maybe->size(), *want) << text;
    }
  }
}

TEST(JsonDecode, NullDocumentDecodesToNothing) {
  Outer o;
  // Set beforehand so that a decoder which reset the record on null would be noticed.
  o.keyid = "kept";
  ASSERT_TRUE(decode("null", o).has_value());
  EXPECT_EQ(o.keyid, "kept");
}

TEST(JsonDecode, WrongKindFailsTheWholeDecoding) {
  // Messages give the path to the value: a dot before a member, [1] for the second list element,
  // and a quoted map key with control characters escaped. Integers are judged by form and range:
  // 1.0 is refused although it is whole, and 18446744073709551615 exceeds the largest signed
  // 64-bit value.
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "cannot decode JSON array into a value of type object"},
      {R"("x")", "cannot decode JSON string into a value of type object"},
      {R"({"keyid":1})", "cannot decode JSON number into field keyid of type string"},
      {R"({"KEYID":true})", "cannot decode JSON boolean into field keyid of type string"},
      {R"({"flag":"true"})", "cannot decode JSON string into field flag of type boolean"},
      {R"({"count":1.0})", "cannot decode JSON number into field count of type integer"},
      {R"({"count":18446744073709551615})", "cannot decode JSON number into field count of type integer"},
      {R"({"when":0})", "cannot decode JSON number into field when of type date-time"},
      {R"({"when":"2023-01-31"})", "parsing time \"2023-01-31\": not an RFC 3339 date-time"},
      {R"({"inner":[]})", "cannot decode JSON array into field inner of type object"},
      {R"({"inner":{"digest":{"sha256":5}}})",
       "cannot decode JSON number into field inner.digest[\"sha256\"] of type string"},
      {R"({"inner":{"digest":{"a\nb":5}}})",
       "cannot decode JSON number into field inner.digest[\"a\\x0ab\"] of type string"},
      {R"({"items":{}})", "cannot decode JSON object into field items of type list"},
      {R"({"items":[{}, {"name": 7}]})", "cannot decode JSON number into field items[1].name of type string"},
      {R"({"maybe":"x"})", "cannot decode JSON string into field maybe of type list"},
      // A later valid value does not undo an earlier failure.
      {R"({"sig":2,"sig":"ok","keyid":[]})", "cannot decode JSON array into field keyid of type string"},
  };
  for (const auto& [text, want] : cases) {
    Outer o;
    auto s = decode(text, o);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error().message(), want) << text;
  }
}

TEST(JsonDateTime, Rfc3339) {
  const std::pair<std::string, bool> cases[] = {
      {"2023-01-31T12:00:00Z", true},
      {"2023-01-31T23:59:59.123456789Z", true},
      {"2023-01-31T23:59:59.1234567891234-05:30", true},
      {"2024-02-29T00:00:00+00:00", true},
      {"0000-01-01T00:00:00Z", true},
      {"2023-02-29T00:00:00Z", false},  // not a leap year
      {"1900-02-29T00:00:00Z", false},
      {"2023-13-01T00:00:00Z", false},
      {"2023-00-01T00:00:00Z", false},
      {"2023-01-31T24:00:00Z", false},
      {"2023-01-31T12:60:00Z", false},
      {"2023-01-31T12:00:60Z", false},  // no leap seconds
      {"2023-01-31t12:00:00Z", false},
      {"2023-01-31 12:00:00Z", false},
      {"2023-01-31T12:00:00z", false},
      {"2023-01-31T12:00:00", false},
      {"2023-01-31T12:00:00.Z", false},
      {"2023-01-31T12:00:00,5Z", false},
      {"2023-01-31T12:00:00+0100", false},
      {"2023-01-31T12:00:00+24:00", false},
      {"2023-1-31T12:00:00Z", false},
      {"+2023-01-31T12:00:00Z", false},
      {"2023-01-31T12:00:00Z ", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    // Built for every case but passed on only where failure is expected; nullptr asks for success.
    // The string is named so that the pointer from c_str() stays valid during the call.
    const std::string reason = "parsing time \"" + std::string(text) + "\": not an RFC 3339 date-time";
    quillet::testing::expectOutcome(parseDateTime(text), ok ? nullptr : reason.c_str(), text);
  }
  // Ten fraction digits are given and nine are kept, so the last 1 is dropped. The sign applies to
  // the whole offset: -05:30 is -(5 * 60 + 30) = -330 minutes.
  EXPECT_EQ(parseDateTime("2023-01-31T23:59:59.1234567891-05:30").value(),
            (DateTime{2023, 1, 31, 23, 59, 59, 123456789, -330}));
}

}  // namespace
}  // namespace quillet::json
