/*
 * Exercises the JSON readers that pull named members out of a parsed document into the caller's
 * variables. One reader is passed over many members and holds a single status, so callers may read
 * everything first and ask once at the end whether it worked. The first test shows that flow, the
 * second the default error wording, and the third a custom format that supplies its own wording
 * and treats null as a value.
 */
#include "pkg/provenance/codec/exact_json.h"

#include <gtest/gtest.h>

namespace quillet::json {
namespace {

// Exact names only, null or absent leaves a member empty, the first wrong
// kind is the error and names its path.
TEST(ExactReader, ReadsExactNamesAndKeepsTheFirstFailure) {
  // The document holds both "Name" with a string and "name" with null, so a reader that ignored
  // case would put "x" in the result instead of leaving it empty.
  const Value doc = Value::parse(R"({"size": 7, "Name": "x", "name": null, "list": ["a", "b"],
                                    "blob": "aGk=", "deep": {"n": "seven", "m": true}})");
  ExactReader r("decoding the test answer");
  std::optional<std::int64_t> size, missing;
  std::optional<std::string> name;
  std::vector<std::string> list;
  Bytes blob;
  r.integer(doc, "size", "", size);
  r.text(doc, "name", "", name);  // "Name" is another member
  r.integer(doc, "absent", "", missing);
  r.texts(doc, "list", "", list);
  r.bytes(doc, "blob", "", blob);
  // Neither the null "name" nor the missing "absent" counts as a failure, so the status is still
  // good here and the same reader can go on.
  ASSERT_TRUE(r.status());
  EXPECT_EQ(size, 7);
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toText(blob), "hi");

  std::optional<std::int64_t> n;
  std::optional<std::string> m;
  r.integer(doc["deep"], "n", "deep", n);
  // This member is wrong as well, a boolean where text is wanted, but the reader already holds the
  // failure of deep.n, and the message below must still name that one.
  r.text(doc["deep"], "m", "deep", m);
  ASSERT_FALSE(r.status());
  EXPECT_EQ(r.status().error().message(), "decoding the test answer: deep.n: want a signed 64-bit integer");
}

TEST(ExactReader, Errors) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"([1])", "P: want an object"},
      {R"({"t": 1})", "P: t: want a string"},
      {R"({"i": 9223372036854775808})", "P: i: want a signed 64-bit integer"},
      {R"({"i": 1.5})", "P: i: want a signed 64-bit integer"},
      {R"({"l": ["a", 1]})", "P: l: want an array of strings"},
      {R"({"b": "!"})", "P: b: "},
      {R"({"a\n": {"t": 1}})", "P: a\\x0a.t: want a string"},
  };
  for (const auto& c : cases) {
    const Value doc = Value::parse(c.doc);
    ExactReader r("P");
    // The reads run only on an object. For the document [1] this call records the error itself,
    // and the empty path leaves just "P: want an object".
    if (r.object(doc, "")) {
      std::optional<std::string> t;
      std::optional<std::int64_t> i;
      std::vector<std::string> l;
      Bytes b;
      // Every document goes through the same reads. Absent members are no error, so only the one
      // bad member in each can set the message.
      r.text(doc, "t", "", t);
      r.integer(doc, "i", "", i);
      r.texts(doc, "l", "", l);
      r.bytes(doc, "b", "", b);
      // The guard matters because at() throws on a missing key. The newline in the path comes out
      // as \x0a, which keeps the message on one line.
      if (doc.contains("a\n")) r.text(doc.at("a\n"), "t", "a\n", t);
    }
    ASSERT_FALSE(r.status()) << c.doc;
    // rfind from position 0 tests for a prefix. The "P: b: " case needs this, as the rest of its
    // message is the reason the bytes were refused and is not fixed here.
    EXPECT_EQ(r.status().error().message().rfind(c.want, 0), 0u) << r.status().error().message();
  }
}

// The kinds only some formats read, required members, and the format's own
// wording and null rule: the wording sees where and what was read and what
// was wanted.
TEST(ExactReader, FormatsWordTheirFailures) {
  // Indexed by the numeric value of the wanted kind, so the order must follow that enum. A kind
  // added or moved there has to be matched here, or the cases report the wrong name.
  static constexpr const char* kWantNames[] = {"object",  "array",   "string", "strings", "string items",
                                               "boolean", "integer", "count",  "non-zero"};
  static constexpr Format kTerse{.word =
                                     [](const Mismatch& m) {
                                       // The bars stay even when a part is empty, so a member read
                                       // at the top level gives "P||n|count", and a value read
                                       // directly, with no key, gives "P|the value||string".
                                       return Error(std::string(m.prefix) + "|" + std::string(m.where) + "|" +
                                                    std::string(m.key) + "|" + kWantNames[static_cast<int>(m.want)]);
                                     },
                                 .nullIsAbsent = false};
  struct Case {
    const char* doc;
    // A plain function pointer, so the lambdas in the table cannot capture. Each declares its own
    // targets and checks them itself.
    void (*read)(SortedExactReader& r, const nlohmann::json& doc);
    const char* want;  // "" when the read succeeds
  } cases[] = {
      {R"({"n": 3})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<std::uint64_t> n;
         r.positive(d, "n", "at", n, Need::kRequired);
         EXPECT_EQ(n, 3u);
       },
       ""},
      {R"({"n": 0})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<std::uint64_t> n;
         // Zero is refused and must also leave the target empty, so no caller sees a value that
         // failed the check.
         r.positive(d, "n", "at", n);
         EXPECT_EQ(n, std::nullopt);
       },
       "P|at|n|non-zero"},
      {R"({"n": -1})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<std::uint64_t> n;
         r.count(d, "n", "", n);
       },
       "P||n|count"},
      {R"({"n": null})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<std::uint64_t> n;
         r.count(d, "n", "", n);  // null is a value here, not an absence
       },
       "P||n|count"},
      {R"({})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<bool> b;
         r.boolean(d, "b", "", b);  // optional and absent: nothing
         EXPECT_EQ(b, std::nullopt);
       },
       ""},
      {R"({})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<bool> b;
         // A required member that is absent is reported like one of the wrong kind, with the kind
         // that was wanted.
         r.boolean(d, "b", "", b, Need::kRequired);
       },
       "P||b|boolean"},
      {R"({"b": true, "o": {}})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::optional<bool> b;
         r.boolean(d, "b", "", b, Need::kRequired);
         EXPECT_EQ(b, true);
         EXPECT_NE(r.object(d, "o", "", Need::kRequired), nullptr);
         // A null pointer alone does not mean failure: an optional array that is absent gives one
         // too, and the status stays good.
         EXPECT_EQ(r.array(d, "a", ""), nullptr);
       },
       ""},
      {R"({"o": []})", [](SortedExactReader& r, const nlohmann::json& d) { EXPECT_EQ(r.object(d, "o", "w"), nullptr); },
       "P|w|o|object"},
      {R"({"l": ["a", 2]})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::vector<std::string> l;
         // An array with a wrong element is told apart from a value that is no array at all, which
         // the next case reports as "strings".
         r.texts(d, "l", "", l);
       },
       "P||l|string items"},
      {R"({"l": "a"})",
       [](SortedExactReader& r, const nlohmann::json& d) {
         std::vector<std::string> l;
         r.texts(d, "l", "", l);
       },
       "P||l|strings"},
      {R"(1)", [](SortedExactReader& r, const nlohmann::json& d) { EXPECT_FALSE(r.string(d, "the value")); },
       "P|the value||string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // A fresh reader for each case, since a recorded failure stays and would hide the result of
    // the next one.
    SortedExactReader r("P", kTerse);
    c.read(r, nlohmann::json::parse(c.doc));
    if (*c.want == '\0') {
      EXPECT_TRUE(r.status());
    } else {
      ASSERT_FALSE(r.status());
      EXPECT_EQ(r.status().error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace quillet::json
