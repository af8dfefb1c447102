/*
 * Runs one table of version strings through isValid, major and canonical, holding all three to the
 * same verdict: a version that is rejected must also give an empty major and an empty canonical
 * form.
 */
#include "pkg/provenance/semver.h"

#include <gtest/gtest.h>

namespace quillet::semver {
namespace {

TEST(Semver, ValidityMajorAndCanonicalForm) {
  struct Case {
    std::string_view version;
    std::string_view major;  // empty: invalid
    std::string_view canonical;
  };
  // The canonical form fills missing parts with zero, keeps the prerelease and drops the build
  // part: v1.2 gives v1.2.0, and v1.2.3-rc.1+b.2 gives v1.2.3-rc.1. Suffixes need all three
  // numbers, so v1.2-rc1 is invalid. A numeric prerelease field may not start with a zero, which
  // rules out -01 but not -0 or -0a.
  const Case cases[] = {
      {"v1", "v1", "v1.0.0"},
      {"v1.2", "v1", "v1.2.0"},
      {"v1.2.3", "v1", "v1.2.3"},
      {"v0.0.0", "v0", "v0.0.0"},
      {"v10.20.30", "v10", "v10.20.30"},
      {"v1.2.3-rc1", "v1", "v1.2.3-rc1"},
      {"v1.2.3-rc.1", "v1", "v1.2.3-rc.1"},
      {"v1.2.3-0", "v1", "v1.2.3-0"},
      {"v1.2.3-0a.--.x-y", "v1", "v1.2.3-0a.--.x-y"},
      {"v1.2.3+build.5", "v1", "v1.2.3"},
      {"v1.2.3+001.0x", "v1", "v1.2.3"},  // leading zeros allowed in the build part
      {"v1.2.3-rc.1+b.2", "v1", "v1.2.3-rc.1"},
      {"", "", ""},
      {"v", "", ""},
      {"1.2.3", "", ""},
      {"V1.2.3", "", ""},
      {" v1.2.3", "", ""},
      {"v1.2.3 ", "", ""},
      {"v01", "", ""},
      {"v1.02.3", "", ""},
      {"v1.2.03", "", ""},
      {"v1.2-rc1", "", ""},
      {"v1-rc1", "", ""},
      {"v1.2+b", "", ""},
      {"v1.2.3-", "", ""},
      {"v1.2.3-rc..1", "", ""},
      {"v1.2.3-rc.", "", ""},
      {"v1.2.3-01", "", ""},
      {"v1.2.3-rc_1", "", ""},
      {"v1.2.3+", "", ""},
      {"v1.2.3+b..1", "", ""},
      {"v1.2.3-rc+b+c", "", ""},
      {"v1.2.3.4", "", ""},
      {"v1.", "", ""},
      {"v1..2", "", ""},
      {"v-1", "", ""},
      {"v\xd9\xa1", "", ""},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValid(c.version), !c.major.empty()) << c.version;
    EXPECT_EQ(major(c.version), c.major) << c.version;
    EXPECT_EQ(canonical(c.version), c.canonical) << c.version;
  }
}

}  // namespace
}  // namespace quillet::semver
