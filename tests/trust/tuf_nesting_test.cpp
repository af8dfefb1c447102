#include <gtest/gtest.h>

#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/trust/tuf_metadata.h"

namespace quillet::trust::tuf {
namespace {

// Metadata nested past the bound is malformed before any signature is
// looked at (40,000 levels in "signed", ~80 KB, used to overflow the stack).
TEST(TufNesting, DeepMetadataIsMalformed) {
  auto root = [](int depth) {
    return R"({"signatures":[],"signed":{"_type":"root","spec_version":"1.0","version":1,)"
           R"("expires":"2030-01-01T00:00:00Z","x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  for (int depth : {json::kMaxDepth, 40'000}) {
    auto got = parseRoot(root(depth));
    ASSERT_FALSE(got.has_value()) << depth;
    EXPECT_TRUE(is(got.error(), errorMalformed)) << got.error().message();
    EXPECT_NE(got.error().message().find("nesting deeper than"), std::string::npos) << got.error().message();
  }
}

}  // namespace
}  // namespace quillet::trust::tuf
