/*
 * Checks how a certificate is turned into a workflow identity and how that identity is judged.
 * GetWorkflowInfoFromCertificate fills it from the certificate's extensions and first URI name;
 * VerifyWorkflowIdentity then looks at the workflow path, next at the ref, and only after these at
 * the issuer and the source repository. That order decides which error is reported when several
 * things are wrong, so the tables pin messages as well as sentinels. The ref rule, the case
 * folding and the extension lookup also have tests of their own.
 */
#include "pkg/provenance/identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pkg/provenance/builder.h"
#include "pkg/provenance/codec/fold.h"
#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

// Written without a leading slash, as in the error messages; the certificate's URI path has one,
// which at() adds.
constexpr std::string_view kBuilderWorkflow = "torvane/brackenforge/.github/workflows/builder_go_vesk3.yml";

// The defaults form an identity that passes when the ref does, so a row names only what it
// changes. The caller hash and trigger stay unset, as the verdicts here do not need them.
WorkflowIdentity identity(std::string ref, std::string caller = "octo/app",
                          std::string issuer = std::string(trustedTokenIssuer)) {
  WorkflowIdentity id;
  id.CallerRepository = std::move(caller);
  id.JobWobWorkflowRef = std::move(ref);
  id.Issuer = std::move(issuer);
  return id;
}

// For "refs/tags/v1.2.3" this gives the workflow path with a slash in front and
// "@refs/tags/v1.2.3" behind.
std::string at(std::string_view ref) { return "/" + std::string(kBuilderWorkflow) + "@" + std::string(ref); }

TEST(VerifyWorkflowIdentity, Cases) {
  const Error* none = nullptr;
  struct Case {
    WorkflowIdentity id;
    std::string source;
    std::string wantMessage;  // empty: success
    // Null on success, but also for an untrusted issuer, where only the message is checked.
    const Error* wantSentinel;
  };
  const std::string v123 = at("refs/tags/v1.2.3");
  // Repository and issuer ignore letter case, whereas the workflow path does not. One slash after
  // the ref is tolerated. With "github.com/" as source, removing the prefix leaves an empty
  // string, which equals the empty caller. The path is split at the first "@", so "v1.2.3@x"
  // reaches the version check whole and fails there. In the "@bogus" row both workflow and ref are
  // wrong, and the workflow is the one reported.
  const Case cases[] = {
      {identity(v123), "octo/app", "", none},
      {identity(v123), "github.com/Octo/App", "", none},
      {identity(at("refs/tags/v1.2.3/")), "octo/app", "", none},
      {identity("/torvane/brackenforge/.github/workflows/vesk2_provenance.yml@refs/tags/v0.10.0"), "octo/app", "",
       none},
      // The host prefix is removed only when spelled exactly.
      {identity(v123), "GitHub.com/octo/app",
       "repository used to generate the binary does not match provenance: expected source "
       "'GitHub.com/octo/app', got 'octo/app'",
       &ErrorMismatchRepository},
      {identity(v123), "octo/other",
       "repository used to generate the binary does not match provenance: expected source "
       "'octo/other', got 'octo/app'",
       &ErrorMismatchRepository},
      // No caller extension: only an empty source or the bare prefix match.
      {identity(v123, ""), "github.com/", "", none},
      {identity(v123, ""), "octo/app",
       "repository used to generate the binary does not match provenance: expected source "
       "'octo/app', got ''",
       &ErrorMismatchRepository},
      {identity(v123, "octo/app", ""), "octo/app", "untrusted token issuer: ", none},
      {identity(v123, "octo/app", "HTTPS://TOKEN.actions.githubusercontent.com"), "octo/app", "", none},
      // Unicode simple folding: the Kelvin sign and the long s fold to k and s.
      {identity(v123, "octo/app", "http\u017F://to\u212Aen.actions.githubusercontent.com"), "octo/app", "", none},
      {identity(v123, "octo/app", "https://token.actions.githubusercontent.com.evil"), "octo/app",
       "untrusted token issuer: https://token.actions.githubusercontent.com.evil", none},
      {identity("/" + std::string(kBuilderWorkflow)), "octo/app",
       "malformed URI for workflow: /" + std::string(kBuilderWorkflow), &errorMalformedWorkflowURI},
      // The workflow is judged before the ref, and exactly.
      {identity("/octo/app/.github/workflows/builder_go_vesk3.yml@bogus"), "octo/app",
       "untrusted reusable workflow: octo/app/.github/workflows/builder_go_vesk3.yml", &ErrorUntrustedReusableWorkflow},
      {identity("/Torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3"), "octo/app",
       "untrusted reusable workflow: Torvane/brackenforge/.github/workflows/builder_go_vesk3.yml",
       &ErrorUntrustedReusableWorkflow},
      // The ref keeps any later "@".
      {identity(at("refs/tags/v1.2.3@x")), "octo/app", "invalid ref: v1.2.3@x: not of the form vX.Y.Z",
       &errorInvalidRef},
      // Ref failures come before issuer and repository failures.
      {identity(at("refs/heads/main"), "octo/other", ""), "octo/app",
       "invalid ref: refs/heads/main: not of the form 'refs/tags/name'", &errorInvalidRef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.JobWobWorkflowRef + " / " + c.id.Issuer + " / " + c.source);
    const Status st = VerifyWorkflowIdentity(c.id, c.source);
    // Success ends the row here, because the result then holds no error to inspect.
    if (c.wantMessage.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.wantMessage);
    if (c.wantSentinel != nullptr) {
      EXPECT_TRUE(is(st.error(), *c.wantSentinel));
    }
  }
}

TEST(VerifyTrustedBuilderRef, Cases) {
  struct Case {
    std::string caller;
    std::string ref;
    std::string wantMessage;  // empty: accepted
  };
  // These two callers may also use refs/heads/main; for others only a version tag will do.
  const std::string builder(trustedBuilderRepository);
  const std::string e2e(e2eTestRepository);
  // A version is exactly three numbers after a lower-case "v", with no suffix and no leading zero,
  // though 0 itself is fine. The "refs/tags/" prefix must match in case, while the main branch
  // exception accepts "REFS/HEADS/MAIN". That exception needs the caller spelled exactly and
  // covers no other branch. A bare "refs/tags/" leaves an empty name, hence the two colons in its
  // message.
  const Case cases[] = {
      {"octo/app", "refs/tags/v1.2.3", ""},
      {"octo/app", "refs/tags/v0.0.0", ""},
      {"octo/app", "refs/tags/v10.200.3000", ""},
      {"octo/app", "refs/tags/v1.2", "invalid ref: v1.2: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1", "invalid ref: v1: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1.2.3.4", "invalid ref: v1.2.3.4: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1.2.3-rc.1", "invalid ref: v1.2.3-rc.1: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1.2.3+meta", "invalid ref: v1.2.3+meta: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/1.2.3", "invalid ref: 1.2.3: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v01.2.3", "invalid ref: v01.2.3: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1.02.3", "invalid ref: v1.02.3: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/v1..3", "invalid ref: v1..3: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/V1.2.3", "invalid ref: V1.2.3: not of the form vX.Y.Z"},
      {"octo/app", "refs/tags/", "invalid ref: : not of the form vX.Y.Z"},
      {"octo/app", "REFS/TAGS/v1.2.3", "invalid ref: REFS/TAGS/v1.2.3: not of the form 'refs/tags/name'"},
      {"octo/app", "refs/heads/main", "invalid ref: refs/heads/main: not of the form 'refs/tags/name'"},
      {builder, "refs/heads/main", ""},
      {builder, "REFS/HEADS/MAIN", ""},
      {e2e, "refs/heads/main", ""},
      {builder, "refs/tags/v1.2.3", ""},
      {builder, "refs/heads/feature", "invalid ref: refs/heads/feature: not of the form 'refs/tags/name'"},
      {"Torvane/Brackenforge", "refs/heads/main", "invalid ref: refs/heads/main: not of the form 'refs/tags/name'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller + " " + c.ref);
    // The ref under test is the second argument; the one inside the identity is left empty.
    const Status st = verifyTrustedBuilderRef(identity("", c.caller), c.ref);
    if (c.wantMessage.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.wantMessage);
      // All refusals share one sentinel, whether the prefix or the version is at fault.
      EXPECT_TRUE(is(st.error(), errorInvalidRef));
    }
  }
}

TEST(EqualFold, Cases) {
  EXPECT_TRUE(equalFold("Octo/App", "octo/app"));
  // Neither is the plain small sigma, yet both belong to the same folding group, so comparing
  // lower-case forms alone would miss this pair.
  EXPECT_TRUE(equalFold("\u03a3", "\u03c2"));  // capital and final sigma
  EXPECT_TRUE(equalFold("\u00c4", "\u00e4"));
  EXPECT_TRUE(equalFold("\u212a", "k"));   // Kelvin sign
  EXPECT_FALSE(equalFold("\u0131", "i"));  // dotless i has no simple folding
  EXPECT_FALSE(equalFold("\u0130", "i"));
  EXPECT_FALSE(equalFold("ab", "abc"));
  // The byte 0xc3 opens a two-byte sequence. If the decoder dropped it for lacking its second
  // byte, two different names would compare equal.
  EXPECT_FALSE(equalFold("octo/app", "octo/app\xc3"));  // a truncated sequence is not nothing
}

TEST(GetExtension, MatchesTheWholeIdentifierOnly) {
  auto ca = testpki::TestCa::make();
  testpki::LeafSpec spec;
  // The identifiers ending in 12 and 50 begin with the text of the ones asked for, ending in 1 and
  // 5, so a prefix match would return "twelve" or "fifty". Of two extensions with the same
  // identifier the first one wins.
  spec.extensions = {{"1.3.6.1.4.1.57264.1.12", "twelve"},
                     {"1.3.6.1.4.1.57264.1.50", "fifty"},
                     {"1.3.6.1.4.1.57264.1.1", "issuer"},
                     {"1.3.6.1.4.1.57264.1.1", "second issuer"}};
  auto leaf = ca.issue(spec);
  EXPECT_EQ(getExtension(leaf.cert, "1.3.6.1.4.1.57264.1.1"), "issuer");
  // A missing extension reads as an empty string, not as an error, so callers cannot tell it from
  // an empty value.
  EXPECT_EQ(getExtension(leaf.cert, "1.3.6.1.4.1.57264.1.5"), "");
  EXPECT_EQ(getExtension(leaf.cert, "57264.1.1"), "");
}

TEST(GetWorkflowInfoFromCertificate, ReadsExtensionsAndFirstUri) {
  auto ca = testpki::TestCa::make();
  testpki::LeafSpec spec;
  spec.extensions = testpki::workflowExtensions("https://issuer.example", "release", "abc123", "octo/app");
  // Placed in front, so that a lookup by prefix would find it before the real issuer.
  spec.extensions.insert(spec.extensions.begin(), {"1.3.6.1.4.1.57264.1.12", "not the issuer"});
  // Scheme, host, query and fragment are dropped and the path is percent-decoded: "%20" becomes a
  // space and "%40" an "@". The second URI is ignored.
  spec.uris = {"https://github.com/torvane/brackenforge/.github/workflows/a%20b.yml%40x@refs/tags/v1.2.3?q=1#f",
               "https://github.com/second"};
  auto id = GetWorkflowInfoFromCertificate(ca.issue(spec).cert);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->CallerRepository, "octo/app");
  EXPECT_EQ(id->CallerHash, "abc123");
  EXPECT_EQ(id->Trigger, "release");
  EXPECT_EQ(id->Issuer, "https://issuer.example");
  EXPECT_EQ(id->JobWobWorkflowRef, "/torvane/brackenforge/.github/workflows/a b.yml@x@refs/tags/v1.2.3");

  // Dot segments stay as written. Resolving "/a/../b/./c" to "/b/c" would let the path compared
  // differ from the one in the certificate.
  spec.uris = {"https://github.com/a/../b/./c@refs/tags/v1.2.3"};
  id = GetWorkflowInfoFromCertificate(ca.issue(spec).cert);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->JobWobWorkflowRef, "/a/../b/./c@refs/tags/v1.2.3");
}

TEST(GetWorkflowInfoFromCertificate, NoUriName) {
  auto ca = testpki::TestCa::make();
  testpki::LeafSpec spec;
  // Leaves the e-mail address as the only name set here, so there is no URI to read the workflow
  // from, and that is an error rather than an empty ref.
  spec.uris.clear();
  spec.emails = {"someone@example.com"};
  auto id = GetWorkflowInfoFromCertificate(ca.issue(spec).cert);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "missing URI information from certificate");
}

TEST(GetWorkflowInfoFromCertificate, RealCertificates) {
  auto certs = crypto::Certificate::allFromPem(testing::readVector("fulcio-chain/79571823-hashedrekord.leaf.pem"));
  ASSERT_TRUE(certs.has_value());
  auto id = GetWorkflowInfoFromCertificate(certs->front());
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->Issuer, "https://token.actions.githubusercontent.com");
  EXPECT_EQ(id->JobWobWorkflowRef,
            "/sigstore-conformance/extremely-dangerous-public-oidc-beacon/.github/workflows/"
            "extremely-dangerous-oidc-beacon.yml@refs/heads/main");
  EXPECT_EQ(id->CallerRepository, "sigstore-conformance/extremely-dangerous-public-oidc-beacon");
  // Forty characters is the length of a SHA-1 hash in hexadecimal.
  EXPECT_EQ(id->CallerHash.size(), 40u);
  EXPECT_FALSE(id->Trigger.empty());
  // Not one of the trusted workflows.
  const Status st = VerifyWorkflowIdentity(*id, id->CallerRepository);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(is(st.error(), ErrorUntrustedReusableWorkflow));

  // A service account's certificate has an e-mail name only.
  certs = crypto::Certificate::allFromPem(testing::readVector("fulcio-chain/1462192450-hashedrekord.leaf.pem"));
  ASSERT_TRUE(certs.has_value());
  id = GetWorkflowInfoFromCertificate(certs->front());
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "missing URI information from certificate");
}

}  // namespace
}  // namespace quillet
