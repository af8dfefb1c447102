#include "pkg/provenance/codec/exact_json.h"

#include <gtest/gtest.h>

namespace quillet::json {
namespace {

// Exact names only, null or absent leaves a member empty, the first wrong
// kind is the error and names its path.
TEST(ExactReader, ReadsExactNamesAndKeepsTheFirstFailure) {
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
  ASSERT_TRUE(r.status());
  EXPECT_EQ(size, 7);
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toText(blob), "hi");

  std::optional<std::int64_t> n;
  std::optional<std::string> m;
  r.integer(doc["deep"], "n", "deep", n);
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
    if (r.object(doc, "")) {
      std::optional<std::string> t;
      std::optional<std::int64_t> i;
      std::vector<std::string> l;
      Bytes b;
      r.text(doc, "t", "", t);
      r.integer(doc, "i", "", i);
      r.texts(doc, "l", "", l);
      r.bytes(doc, "b", "", b);
      if (doc.contains("a\n")) r.text(doc.at("a\n"), "t", "a\n", t);
    }
    ASSERT_FALSE(r.status()) << c.doc;
    EXPECT_EQ(r.status().error().message().rfind(c.want, 0), 0u) << r.status().error().message();
  }
}

}  // namespace
}  // namespace quillet::json
