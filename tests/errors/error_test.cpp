/*
 * Pins down that an error's identity, which `is` looks for along the chain of causes, is separate
 * from its text, and how errorf turns a format and its arguments into that text. A cause joins the
 * chain through `%w` or the two-argument constructor; every other verb contributes text alone. The
 * sentinels under test are the shared ones from the catalogue.
 */
#include "pkg/provenance/errors/error.h"

#include <gtest/gtest.h>

#include "pkg/provenance/errors/sentinels.h"

namespace quillet {
namespace {

TEST(Error, SentinelIdentitySurvivesWrapping) {
  const Error inner = errorf("%w: %s", ErrorInvalidDssePayload, "decoding payload");
  EXPECT_EQ(inner.message(), "invalid DSSE envelope payload: decoding payload");
  // The chain is now sentinel, inner, outer and then "top", so `is` has to follow links made both
  // by `%w` and by the constructor. An error built by errorf can be found in it just as a sentinel
  // can.
  const Error outer = errorf("%w: %s", inner, "context");
  const Error outermost = Error("top", outer);
  EXPECT_TRUE(is(outermost, ErrorInvalidDssePayload));
  EXPECT_TRUE(is(outermost, inner));
  EXPECT_FALSE(is(outermost, ErrorMismatchTag));
}

// Two sentinels share one text, so a comparison by message would take a versioned-tag mismatch for
// a tag mismatch. Even a new Error with the very same text matches neither.
TEST(Error, SameTextDifferentIdentity) {
  EXPECT_EQ(ErrorMismatchTag.message(), ErrorMismatchVersionedTag.message());
  const Error e = errorf("%w: major version expected '%s', got '%s'", ErrorMismatchVersionedTag, "v1", "v2");
  EXPECT_TRUE(is(e, ErrorMismatchVersionedTag));
  EXPECT_FALSE(is(e, ErrorMismatchTag));
  EXPECT_FALSE(is(Error(ErrorMismatchTag.message()), ErrorMismatchTag));
}

TEST(Error, PlainTextArgumentIsNoCause) {
  const Error client("boom");
  // Passing message() hands over a string, so `client` cannot be found later; callers who need
  // that must pass the error itself to `%w`.
  const Error e = errorf("%w: %s", ErrorRekorSearch, client.message());
  EXPECT_TRUE(is(e, ErrorRekorSearch));
  EXPECT_FALSE(is(e, client));
}

TEST(Error, FormatVerbs) {
  EXPECT_EQ(errorf("invalid ID len %v for %v", 63, "abc").message(), "invalid ID len 63 for abc");
  // The second number is 2^64 - 1, which would print as -1 if it went through a signed 64-bit
  // type.
  EXPECT_EQ(errorf("%d %d", -5, std::uint64_t{18446744073709551615u}).message(), "-5 18446744073709551615");
  EXPECT_EQ(errorf("100%% %+v", "x").message(), "100% x");
  EXPECT_EQ(errorf("expected hash '%s', got '%s': %w", "aa", "", errorMismatchHash).message(),
            "expected hash 'aa', got '': binary artifact hash does not match provenance subject");
}

// A format that is no constant is read when the error is built: a verb
// without an argument or of the wrong kind is written out, not fatal.
TEST(Error, RuntimeFormatShowsMistakes) {
  const struct {
    std::string format;
    std::string want;
  } cases[] = {
      {"100%% %s %s", "100% x %!s(MISSING)"}, {"%d", "%!d(BAD)"}, {"%w", "%!w(BAD)"}, {"%q", "%!q(BAD)"}, {"%s%", "x%"},
  };
  // Each format gets the one argument "x". In the first, `%%` uses up nothing, the first `%s`
  // takes "x" and the second finds none left.
  for (const auto& c : cases) {
    EXPECT_EQ(errorf(runtimeFormat(c.format), "x").message(), c.want) << c.format;
  }
  // Only the first `%w` links its cause; the second is written out as a mistake and its error
  // stays out of the chain.
  const Error e = errorf(runtimeFormat("%w and %w"), ErrorRekorSearch, ErrorInvalidSemver);
  EXPECT_EQ(e.message(), "error searching rekor entries and %!w(BAD)");
  EXPECT_TRUE(is(e, ErrorRekorSearch));
  EXPECT_FALSE(is(e, ErrorInvalidSemver));
}

TEST(Error, CatalogueMessages) {
  const std::pair<const Error*, const char*> table[] = {
      {&ErrorInvalidDssePayload, "invalid DSSE envelope payload"},
      {&ErrorMismatchBranch, "branch used to generate the binary does not match provenance"},
      {&ErrorMismatchRepository, "repository used to generate the binary does not match provenance"},
      {&ErrorMismatchTag, "tag used to generate the binary does not match provenance"},
      {&ErrorMismatchVersionedTag, "tag used to generate the binary does not match provenance"},
      {&ErrorInvalidSemver, "invalid semantic version"},
      {&ErrorRekorSearch, "error searching rekor entries"},
      {&errorMismatchHash, "binary artifact hash does not match provenance subject"},
      {&errorInvalidRef, "invalid ref"},
      {&errorMalformedWorkflowURI, "malformed URI for workflow"},
      {&ErrorUntrustedReusableWorkflow, "untrusted reusable workflow"},
      {&ErrorNoValidRekorEntries, "could not find a matching valid signature entry"},
  };
  for (size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(table[i].first->message(), table[i].second);
    // Compares every pair, including the two tag sentinels with equal text, so a new entry is
    // checked against all the others.
    for (size_t j = 0; j < std::size(table); ++j) {
      EXPECT_EQ(is(*table[i].first, *table[j].first), i == j) << i << " vs " << j;
    }
  }
}

}  // namespace
}  // namespace quillet
