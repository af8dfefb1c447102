/*
 * Checks that Tree and SortedTree can be used wherever a plain JSON value is made, and that taking
 * a value apart leaves a defined result. The same documents feed each test, from null to nested
 * and empty containers, and a fresh parse of each serves as the expected value. Dismantling is
 * checked by kind and emptiness, and then on a value nested kMaxDepth levels deep.
 */
#include "pkg/provenance/codec/value_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/provenance/codec/strict_json.h"

namespace quillet::json {
namespace {

const char* const kDocuments[] = {
    "null",
    "\"text\"",
    "[]",
    "{}",
    R"({"b": [1, -2, 3.5, true, null, "x"], "a": {"z": {}, "y": [[], [{}]]}, "": "empty name"})",
    R"([{"k": "v"}, [1, [2, [3, [4]]]], "\u00e9"])",
};

TEST(Tree, GivesItsValueWhereAPlainValueIsMade) {
  for (const char* doc : kDocuments) {
    const Value want = Value::parse(doc);
    Tree tree(Value::parse(doc));
    const Value copied = tree;
    EXPECT_EQ(copied, want) << doc;
    Value assigned = 7;
    assigned = tree;
    EXPECT_EQ(assigned, want) << doc;
    Value member = Value::object();
    member["m"] = tree;
    EXPECT_EQ(member["m"], want) << doc;
    // The move comes last because it may leave tree empty; the three uses above must each leave
    // its value whole.
    const Value moved = std::move(tree);
    EXPECT_EQ(moved, want) << doc;

    SortedTree sorted(nlohmann::json::parse(doc));
    const nlohmann::json sortedCopy = sorted;
    EXPECT_EQ(sortedCopy, nlohmann::json::parse(doc)) << doc;
  }
}

TEST(Tree, DismantlingLeavesAnEmptyValueOfTheSameKind) {
  for (const char* doc : kDocuments) {
    Value v = Value::parse(doc);
    const auto kind = v.type();
    dismantle(v);
    EXPECT_EQ(v.type(), kind) << doc;
    if (v.is_structured()) {
      EXPECT_TRUE(v.empty()) << doc;
    }
  }
  // As deep as any value read may nest.
  Value deep = Value::array();
  // Starts from one empty array and wraps it kMaxDepth - 1 times, which gives exactly kMaxDepth
  // levels; a limit of 3 would give [[[],"x"],"x"].
  for (int i = 1; i < kMaxDepth; ++i) deep = Value::array({std::move(deep), "x"});
  dismantle(deep);
  EXPECT_EQ(deep, Value::array());
  // Reassigning a tree dismantles what it held first.
  Tree tree(Value::parse(kDocuments[4]));
  tree = Tree(Value::parse(kDocuments[5]));
  EXPECT_EQ(static_cast<const Value&>(tree), Value::parse(kDocuments[5]));
}

TEST(Tree, ToSortedGivesTheSortedValueAndEmptiesTheSource) {
  for (const char* doc : kDocuments) {
    Value source = Value::parse(doc);
    const SortedTree sorted = toSorted(std::move(source));
    EXPECT_EQ(static_cast<const nlohmann::json&>(sorted), nlohmann::json::parse(doc)) << doc;
    EXPECT_EQ(sorted.dump(), nlohmann::json::parse(doc).dump()) << doc;  // members in name order
    EXPECT_TRUE(source.is_null()) << doc;
  }
}

}  // namespace
}  // namespace quillet::json
