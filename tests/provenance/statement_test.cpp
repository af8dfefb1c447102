/*
 * Covers the way from provenance text to the values the checks compare: text to envelope, envelope
 * payload to statement, and statement to digest, tag or branch. Errors change kind along that way:
 * a text that is no envelope gives the reader's own error, while everything that goes wrong inside
 * the payload is an ErrorInvalidDssePayload with a detail. The last tests hold the lean decoding
 * used by the checks to the full one, so a change to either decoder has to keep their verdicts
 * equal.
 */
#include "pkg/provenance/statement.h"

#include <gtest/gtest.h>

#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/statement_fixture.h"

namespace quillet {
namespace {

using testing::branchBuild;
using testing::envelopeOf;
using testing::kEmptyHash;
using testing::kOtherHash;
using testing::statementWith;
using testing::tagBuild;

Result<DsseEnvelope> envelopeFrom(std::string_view text) { return EnvelopeFromBytes(asBytes(text)); }

// Keys are matched ignoring case, so "KeyID" fills keyid, and unknown members are skipped both in
// a signature and at the top level.
TEST(EnvelopeFromBytes, ReadsTheEnvelope) {
  auto e = envelopeFrom(R"({"payloadType":"application/vnd.in-toto+json","payload":"e30=",
      "signatures":[{"keyid":"","sig":"MEU="},{"KeyID":"k2","sig":"c2ln","extra":1}],"other":{"x":[1]}})");
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(e->payloadType, "application/vnd.in-toto+json");
  EXPECT_EQ(e->payload, "e30=");
  ASSERT_TRUE(e->signatures.has_value());
  ASSERT_EQ(e->signatures->size(), 2u);
  EXPECT_EQ((*e->signatures)[0].sig, "MEU=");
  EXPECT_EQ((*e->signatures)[1].keyid, "k2");
}

// A long payload stays in the provenance buffer only when asked for.
TEST(EnvelopeFromBytes, OnlyTheViewingReaderLeavesTheLongPayloadInTheBuffer) {
  // 8192 bytes become 10924 base64 characters, a payload long enough for the viewing reader to
  // leave in place.
  const std::string payload = base64::encode(asBytes(std::string(8192, '{')));
  const std::string text = R"({"payload":")" + payload + R"(","payloadType":"t"})";
  auto viewing = EnvelopeViewingBytes(asBytes(text));
  ASSERT_TRUE(viewing.has_value()) << viewing.error().message();
  EXPECT_TRUE(viewing->payload.viewsInput());
  // The opening {"payload":" is 12 characters long, so the view must start exactly there. Being a
  // view into the caller's text, it is usable only while that text lives.
  EXPECT_EQ(viewing->payload.view().data(), text.data() + 12);
  EXPECT_EQ(viewing->payload, payload);
  auto owning = EnvelopeFromBytes(asBytes(text));
  ASSERT_TRUE(owning.has_value());
  EXPECT_FALSE(owning->payload.viewsInput());
  EXPECT_EQ(owning->payload, payload);
}

TEST(EnvelopeFromBytes, SignaturesKeepAbsentNullAndEmptyApart) {
  // No value means the key was absent or null, while an empty list is a value of size 0. A null
  // inside the list still counts as one signature, and a document that is just null reads like an
  // empty object.
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"{}", std::nullopt},        {"null", std::nullopt},          {R"({"signatures":null})", std::nullopt},
      {R"({"signatures":[]})", 0}, {R"({"Signatures":[null]})", 1},
  };
  for (const auto& [text, want] : cases) {
    auto e = envelopeFrom(text);
    ASSERT_TRUE(e.has_value()) << text;
    EXPECT_EQ(e->signatures.has_value(), want.has_value()) << text;
    if (e->signatures && want) {
      EXPECT_EQ(e->signatures->size(), *want) << text;
    }
    EXPECT_EQ(e->payload, "") << text;
  }
}

TEST(EnvelopeFromBytes, RejectsWhatIsNoEnvelopeWithTheReadersOwnError) {
  // The brackets sit under a key the envelope does not use, so nesting must be limited in skipped
  // values as well.
  std::string deep(100000, '[');
  // The PNG header is built with its length of 16 because it contains zero bytes, at the first of
  // which a plain literal would end. In the row after it, \xc3 opens a two-byte UTF-8 sequence and
  // \x28 cannot continue it.
  const std::string cases[] = {
      "",
      "[]",
      "\"payload\"",
      R"({"payload":1})",
      R"({"payloadType":{}})",
      R"({"signatures":{}})",
      R"({"signatures":[{"sig":1}]})",
      R"({"signatures":["x"]})",
      R"({"payload":"a"} trailing)",
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
      "{\"payload\":\"\xc3\x28\"}",
      R"({"x":)" + deep,
  };
  for (const std::string& text : cases) {
    auto e = envelopeFrom(text);
    // Prints at most 40 characters, since one of the cases is 100000 brackets long.
    ASSERT_FALSE(e.has_value()) << text.substr(0, 40);
    // ErrorInvalidDssePayload is kept for a payload that cannot be read; here there is no envelope
    // yet to hold one.
    EXPECT_FALSE(is(e.error(), ErrorInvalidDssePayload));
    EXPECT_FALSE(e.error().message().empty());
  }
}

TEST(EnvelopeFromBytes, AtMost64Signatures) {
  auto withSignatures = [](int n) {
    std::string text = R"({"payload":"","signatures":[)";
    for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"sig":"AAAA"})";
    return text + "]}";
  };
  // 64 is the largest count accepted; 65 is the first refused, and the huge count must end in the
  // same message.
  auto ok = envelopeFrom(withSignatures(64));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->signatures->size(), 64u);
  for (const int n : {65, 100000}) {
    auto e = envelopeFrom(withSignatures(n));
    ASSERT_FALSE(e.has_value()) << n;
    EXPECT_EQ(e.error().message(), "cannot decode JSON array into field signatures: more than 64 signatures");
  }
}

// Spellings that differ in case count as the same key, so "PAYLOAD" overrides both earlier values.
// A later null also wins: it removes the signatures read before it.
TEST(EnvelopeFromBytes, DuplicateKeysLastWins) {
  auto e = envelopeFrom(R"({"payload":"a","payload":"b","PAYLOAD":"c","signatures":[{}],"signatures":null})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->payload, "c");
  EXPECT_FALSE(e->signatures.has_value());
}

enum class Reader { kDigest, kTag, kBranch };

// One row of the table: the envelope, the reader to run on it and what must come out. When both
// `want` and `error` are empty, the reader has to succeed and return an empty text, which is how
// "no tag" and "no branch" are reported.
struct ReaderCase {
  std::string name;
  DsseEnvelope env;
  Reader reader;
  std::string want;        // the text read, when `error` is empty
  std::string error = {};  // the detail after "invalid DSSE envelope payload: "
};

// Takes the payload as it stands, where envelopeOf encodes its argument first; rows with broken
// base64 need this one.
DsseEnvelope rawPayload(std::string payload) {
  DsseEnvelope e;
  e.payload = std::move(payload);
  return e;
}

// Replaces the first occurrence only. It throws when the text is not there, because otherwise a
// change to the fixture would leave the statement untouched and the row would quietly test the
// good one.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

std::vector<ReaderCase> readerCases() {
  const std::string good = statementWith(branchBuild("refs/heads/main"));
  // Copied into a string of its own, because the envelope the view belongs to is a temporary that
  // is gone after this statement.
  const std::string goodB64(envelopeOf(good).payload.view());
  std::string wrapped;
  // Breaks the base64 into lines of 60 characters, each ended by CR LF, the last one possibly
  // shorter; the decoder has to skip these line ends.
  for (size_t i = 0; i < goodB64.size(); i += 60) wrapped += goodB64.substr(i, 60) + "\r\n";
  // Must equal the subject part of the fixture character for character, since replaced() looks it
  // up as plain text.
  const std::string subjects =
      R"("subject":[{"name":"artifact","digest":{"sha256":")" + std::string(kEmptyHash) + R"("}}])";
  auto withSubjects = [&](std::string_view s) { return envelopeOf(replaced(good, subjects, s)); };
  auto env = [](std::string_view environment) { return envelopeOf(statementWith(environment)); };
  // Puts the deep nesting into the parameters, which none of the three readers returns.
  std::string deepPayload = replaced(good, R"("parameters":{})", R"("parameters":)" + std::string(20000, '['));

  // The payload is decoded and parsed as a whole first, so a wrong kind in a field no reader uses
  // still fails, whichever reader runs. For a tag build the branch is github_base_ref if that is
  // not empty. If it is empty and the event is exactly "push", base_ref of the event payload is
  // taken: refs/heads/x in the "push" row. For "release" or "Push" the result is an empty branch,
  // not an error. Missing keys and wrong kinds along this path each have their own detail.
  return {
      {"decodes", envelopeOf(good), Reader::kDigest, std::string(kEmptyHash)},
      {"payload in lines", rawPayload(wrapped), Reader::kDigest, std::string(kEmptyHash)},
      {"payload unpadded", rawPayload("e30"), Reader::kDigest, "", "decoding payload"},
      {"payload with a space", rawPayload("e30 ="), Reader::kTag, "", "decoding payload"},
      {"payload url-safe", rawPayload("-_8="), Reader::kBranch, "", "decoding payload"},
      {"empty payload", rawPayload(""), Reader::kDigest, "", "unmarshalling json"},
      {"payload no JSON", envelopeOf("not json"), Reader::kDigest, "", "unmarshalling json"},
      {"payload two values", envelopeOf(good + good), Reader::kDigest, "", "unmarshalling json"},
      {"payload invalid UTF-8", envelopeOf("{\"_type\":\"\xff\"}"), Reader::kDigest, "", "unmarshalling json"},
      {"payload nested too deep", envelopeOf(deepPayload), Reader::kDigest, "", "unmarshalling json"},
      {"unused date-time invalid", envelopeOf(replaced(good, "2023-01-31T12:00:00Z", "2023-01-31 12:00")),
       Reader::kDigest, "", "unmarshalling json"},
      {"unused boolean as text", envelopeOf(replaced(good, R"("reproducible":false)", R"("reproducible":"false")")),
       Reader::kTag, "", "unmarshalling json"},
      {"unused object as list",
       envelopeOf(replaced(good, R"("builder":{"id":"https://example.test/builder"})", R"("builder":[])")),
       Reader::kDigest, "", "unmarshalling json"},
      {"predicate a list", envelopeOf(R"({"predicate":[]})"), Reader::kBranch, "", "unmarshalling json"},
      {"statement null", envelopeOf("null"), Reader::kDigest, "", "no subjects"},
      {"subject absent", envelopeOf(R"({"_type":"x"})"), Reader::kDigest, "", "no subjects"},
      {"subject null", withSubjects(R"("subject":null)"), Reader::kDigest, "", "no subjects"},
      {"subject empty", withSubjects(R"("subject":[])"), Reader::kDigest, "", "no subjects"},
      {"subject key in other case", withSubjects(R"("Subject":[{"digest":{"sha256":"ab"}}])"), Reader::kDigest, "ab"},
      {"first subject only", withSubjects(R"("subject":[{"digest":{"sha1":"x"}},{"digest":{"sha256":"ab"}}])"),
       Reader::kDigest, "", "no sha256 subject digest"},
      {"digest key upper case", withSubjects(R"("subject":[{"digest":{"SHA256":"ab"}}])"), Reader::kDigest, "",
       "no sha256 subject digest"},
      {"digest empty", withSubjects(R"("subject":[{"digest":{"sha256":""}}])"), Reader::kDigest, ""},
      {"digest null", withSubjects(R"("subject":[{"digest":{"sha256":null}}])"), Reader::kDigest, ""},
      {"digest a number", withSubjects(R"("subject":[{"digest":{"sha256":1}}])"), Reader::kDigest, "",
       "unmarshalling json"},

      {"no environment", envelopeOf(replaced(good, R"("environment":)", R"("env":)")), Reader::kTag, "",
       "parameters type"},
      {"environment null", env("null"), Reader::kBranch, "", "parameters type"},
      {"environment a list", env("[]"), Reader::kBranch, "", "parameters type"},
      {"environment a text", env(R"("x")"), Reader::kTag, "", "parameters type"},
      {"ref type Tag", env(R"({"github_ref_type":"Tag","github_ref":"refs/tags/v1"})"), Reader::kTag, "",
       "unknown ref type Tag"},
      {"ref type empty", env(R"({"github_ref_type":""})"), Reader::kBranch, "", "unknown ref type "},
      {"ref type missing", env(R"({"github_ref":"refs/heads/main"})"), Reader::kTag, "",
       "environment type for github_ref_type"},
      {"ref type a number", env(R"({"github_ref_type":1})"), Reader::kBranch, "", "environment type string"},
      {"ref type null", env(R"({"github_ref_type":null})"), Reader::kBranch, "", "environment type string"},
      {"environment keys exact", env(R"({"GITHUB_REF_TYPE":"branch"})"), Reader::kBranch, "",
       "environment type for github_ref_type"},

      {"branch build: no tag", env(branchBuild("refs/heads/dev")), Reader::kTag, ""},
      {"branch build: branch", env(branchBuild("refs/heads/dev")), Reader::kBranch, "refs/heads/dev"},
      {"branch build: ref missing", env(R"({"github_ref_type":"branch"})"), Reader::kBranch, "",
       "environment type for github_ref"},
      {"tag build: tag", env(tagBuild("refs/tags/v1.2.3")), Reader::kTag, "refs/tags/v1.2.3"},
      {"tag build: base ref", env(tagBuild("refs/tags/v1", "release")), Reader::kBranch, "release"},
      {"tag build: tag ref missing", env(R"({"github_ref_type":"tag"})"), Reader::kTag, "",
       "environment type for github_ref"},
      {"tag build: other event", env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"release",
               "github_event_payload":{"base_ref":"refs/heads/x"}})"),
       Reader::kBranch, ""},
      {"tag build: event Push", env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"Push",
               "github_event_payload":{"base_ref":"refs/heads/x"}})"),
       Reader::kBranch, ""},
      {"tag build: push", env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push",
               "github_event_payload":{"base_ref":"refs/heads/x"}})"),
       Reader::kBranch, "refs/heads/x"},
      {"tag build: push, base_ref null",
       env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push",
               "github_event_payload":{"base_ref":null}})"),
       Reader::kBranch, "", "environment type string"},
      {"tag build: push, base_ref missing",
       env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push",
               "github_event_payload":{}})"),
       Reader::kBranch, "", "environment type for base_ref"},
      {"tag build: push, no event payload",
       env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push"})"), Reader::kBranch, "",
       "parameters type event payload"},
      {"tag build: push, event payload null",
       env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push",
               "github_event_payload":null})"),
       Reader::kBranch, "", "parameters type payload"},
      {"tag build: push, event payload a text",
       env(R"({"github_ref_type":"tag","github_base_ref":"","github_event_name":"push",
               "github_event_payload":"x"})"),
       Reader::kBranch, "", "parameters type payload"},
      {"tag build: no base ref key", env(R"({"github_ref_type":"tag","github_event_name":"push",
               "github_event_payload":{"base_ref":"refs/heads/x"}})"),
       Reader::kBranch, "", "environment type for github_base_ref"},
      {"tag build: no event name", env(R"({"github_ref_type":"tag","github_base_ref":""})"), Reader::kBranch, "",
       "environment type for github_event_name"},
      {"tag build: base ref a number", env(R"({"github_ref_type":"tag","github_base_ref":0})"), Reader::kBranch, "",
       "environment type string"},
  };
}

TEST(StatementReaders, Table) {
  for (const ReaderCase& c : readerCases()) {
    // Tag and branch readers are both given rows of either build type, since the ref type in the
    // environment decides how the ref is read.
    Result<std::string> got = c.reader == Reader::kDigest ? getSha256Digest(c.env)
                              : c.reader == Reader::kTag  ? getTag(c.env)
                                                          : getBranch(c.env);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      // A reader that succeeds where it should fail has its value printed, which shows what was
      // accepted.
      ASSERT_FALSE(got.has_value()) << c.name << ": read " << *got;
      EXPECT_TRUE(is(got.error(), ErrorInvalidDssePayload)) << c.name;
      // The whole message is compared, so the detail tells at which step reading stopped:
      // decoding, parsing, subjects or environment.
      EXPECT_EQ(got.error().message(), "invalid DSSE envelope payload: " + c.error) << c.name;
    }
  }
}

TEST(VerifyProvenance, ComparesTheFirstSubjectIgnoringCase) {
  struct Case {
    std::string subjects;
    std::string_view expected;
    std::string error;  // empty: passes
  };
  // The SHA-256 of empty input in upper case, the same digest as kEmptyHash, so that row can pass
  // only if case is ignored.
  const std::string upper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  // In the last row the second subject has the expected hash and the first does not; it must fail,
  // as later subjects are not searched. An empty digest is read without error and then fails as a
  // mismatch, with nothing between the quotes after "got".
  const Case cases[] = {
      {R"([{"digest":{"sha256":")" + std::string(kEmptyHash) + R"("}}])", kEmptyHash, ""},
      {R"([{"digest":{"sha256":")" + upper + R"("}}])", kEmptyHash, ""},
      {R"([{"digest":{"sha256":""}}])", kEmptyHash,
       "expected hash '" + std::string(kEmptyHash) +
           "', got '': binary artifact hash does not match provenance subject"},
      {R"([{"digest":{"sha256":")" + std::string(kOtherHash) + R"("}},{"digest":{"sha256":")" +
           std::string(kEmptyHash) + R"("}}])",
       kEmptyHash,
       "expected hash '" + std::string(kEmptyHash) + "', got '" + std::string(kOtherHash) +
           "': binary artifact hash does not match provenance subject"},
  };
  for (const Case& c : cases) {
    // The statement holds nothing but subjects, so this check needs neither an environment nor a
    // predicate.
    auto s = VerifyProvenance(envelopeOf(R"({"subject":)" + c.subjects + "}"), c.expected);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << c.subjects << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << c.subjects;
    // The statement was readable, so the error is the hash mismatch and not the one for an invalid
    // payload.
    EXPECT_TRUE(is(s.error(), errorMismatchHash));
    EXPECT_FALSE(is(s.error(), ErrorInvalidDssePayload));
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// An envelope without a payload is accepted by the envelope reader. Its empty payload decodes to
// no bytes at all, which is not JSON, so the failure comes at the parsing step and not at the
// base64 step.
TEST(VerifyProvenance, EmptyEnvelopeIsNoStatement) {
  auto env = envelopeFrom("{}");
  ASSERT_TRUE(env.has_value());
  auto s = VerifyProvenance(*env, kEmptyHash);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(is(s.error(), ErrorInvalidDssePayload));
  EXPECT_EQ(s.error().message(), "invalid DSSE envelope payload: unmarshalling json");
}

// Looks at fields the readers above never return, such as the materials and the build steps; the
// full decoding has to keep them. The start time is set and the finish time is not, so both states
// of an optional date are covered.
TEST(DecodeStatement, KeepsEveryField) {
  auto st = decodeStatement(envelopeOf(statementWith(tagBuild("refs/tags/v1"))));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->type, "https://in-toto.io/Statement/v0.1");
  EXPECT_EQ(st->predicateType, "https://vesk.example/provenance/v0.2");
  EXPECT_EQ(st->predicate.invocation.configSource.entryPoint, "w.yml");
  EXPECT_EQ(st->predicate.buildConfig["steps"][0]["command"][0], "make");
  ASSERT_TRUE(st->predicate.metadata.buildStartedOn.has_value());
  EXPECT_EQ(st->predicate.metadata.buildStartedOn->year, 2023);
  EXPECT_FALSE(st->predicate.metadata.buildFinishedOn.has_value());
  EXPECT_TRUE(st->predicate.metadata.completeness.parameters);
  ASSERT_EQ(st->predicate.materials.size(), 1u);
  EXPECT_EQ(st->predicate.materials[0].digest.at("sha1"), "abc");
}

// The checks' decoding keeps only what they read, yet passes and fails on
// the same statements as the full decoding and keeps the same values:
// duplicate keys (the last value counts, at the place of the first), keys
// matched ignoring case (all decoded, in order), nulls, and values or
// containers of the wrong kind, in fields read and unread alike.
TEST(DecodeStatementForChecks, AgreesWithTheFullDecoding) {
  const std::string cases[] = {
      statementWith(tagBuild("refs/tags/v1")),
      statementWith(branchBuild("refs/heads/main")),
      "null",
      "[]",
      R"("text")",
      R"({"predicate":{"materials":5,"materials":[]}})",
      R"({"predicate":{"materials":[],"materials":5}})",
      R"({"predicate":{"materials":[{"uri":5,"uri":"x"}]}})",
      R"({"predicate":{"materials":[{"uri":"x","uri":5}]}})",
      R"({"predicate":{"materials":[{"digest":{"sha1":5,"sha1":"x"}}]}})",
      R"({"predicate":{"materials":[{"digest":{"sha1":"x","sha1":5}}]}})",
      R"({"predicate":{"invocation":{"environment":{"a":1}},"invocation":{"parameters":1}}})",
      R"({"predicate":{"invocation":{"environment":{"a":1}}},"Predicate":{"invocation":{"parameters":1}}})",
      R"({"predicate":{"invocation":{"environment":{"a":1,"a":[2]}}}})",
      R"({"predicate":{"Materials":[{"URI":5}]}})",
      R"({"predicate":{"buildTypE":5}})",
      R"({"predicate":{"builder":{"\u0131d":5}}})",
      R"({"predicate":{"metadata":{"completeness":{"\u212Aey":1,"materialS":"x"}}}})",
      R"({"predicate":{"materials":null,"builder":null,"metadata":{"buildStartedOn":null}}})",
      R"({"predicate":{"materials":[null,{"uri":null,"digest":{"sha1":null}}]}})",
      R"({"predicate":{"materials":{"uri":"x"}}})",
      R"({"predicate":{"builder":[1]}})",
      R"({"predicate":{"buildType":{"a":[1,2]}}})",
      R"({"predicate":{"buildConfig":{"a":[1,2]},"invocation":{"parameters":[1,{"a":null}],"environment":[1]}}})",
      R"({"predicate":{"metadata":{"buildStartedOn":"2023-01-31T12:00:00.5+01:00"}}})",
      R"({"predicate":{"metadata":{"buildFinishedOn":"2023-02-30T12:00:00Z"}}})",
      R"({"predicate":{"metadata":{"buildFinishedOn":"2023-02-30T12:00:00Z","buildFinishedOn":null}}})",
      R"({"predicate":{"metadata":{"reproducible":"yes"}}})",
      R"({"predicate":{"metadata":{"reproducible":1}}})",
      R"({"predicate":{"metadata":{"completeness":[]}}})",
      R"({"subject":{"name":"x"}})",
      R"({"subject":[{"digest":[]}]})",
      R"({"subject":[{"name":1,"digest":{"sha256":"a"}}]})",
      R"({"subject":[{"name":1,"name":"n","digest":{"sha256":"a"}}]})",
      R"({"subject":[{"digest":{"sha256":"a"}}],"subject":[]})",
      R"({"subject":[{"digest":{"sha256":"a"}}],"Subject":[{"name":"n"}]})",
      R"({"subject":[null,{"digest":{"sha256":"b","SHA256":"c"}}],"_type":5})",
      R"({"_type":[],"_type":"x","predicateType":null,"unknown":{"subject":5,"deep":[[[{}]]]}})",
      R"({"predicate":{"materials":[{"digest":{"sha1":"x"},"extra":[1,{"uri":5}]}]}})",
      R"({"predicate":{"materials":[[]]}})",
      R"({"predicate":{"materials":[1]}})",
      R"({"predicate":{"invocation":{"configSource":{"digest":{"a":null,"b":true}}}}})",
  };
  for (const std::string& text : cases) {
    // The full decoding starts from an envelope, the lean one from the bytes of the statement
    // itself, so no base64 is involved on that side.
    auto full = decodeStatement(envelopeOf(text));
    auto lean = decodeStatementForChecks(asBytes(text));
    // Asserted before either value is used: the verdicts must agree first, and when both fail
    // there is nothing left to compare but the message.
    ASSERT_EQ(lean.has_value(), full.has_value()) << text;
    if (!full) {
      EXPECT_EQ(lean.error().message(), "invalid DSSE envelope payload: unmarshalling json") << text;
      continue;
    }
    // The equal sizes make the index in the loop valid for both lists. Only digests are compared
    // per subject, because the lean decoding leaves the names empty.
    ASSERT_EQ(lean->subject.size(), full->subject.size()) << text;
    for (size_t i = 0; i < full->subject.size(); ++i) {
      EXPECT_EQ(lean->subject[i].digest, full->subject[i].digest) << text;
    }
    // The whole environment is compared as JSON, so nested values and those under duplicate keys
    // must agree too.
    EXPECT_EQ(lean->predicate.invocation.environment, full->predicate.invocation.environment) << text;
  }
}

// What the checks never read is not kept.
TEST(DecodeStatementForChecks, KeepsOnlyWhatTheChecksRead) {
  // The fixture gives values for the fields found empty below, as the full decoding shows for the
  // type, the materials and the start time; they are empty here because they were dropped, not
  // because they were absent.
  auto st = decodeStatementForChecks(asBytes(statementWith(tagBuild("refs/tags/v1"))));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->subject.front().digest.at("sha256"), kEmptyHash);
  EXPECT_EQ(st->predicate.invocation.environment["github_ref"], "refs/tags/v1");
  EXPECT_EQ(st->type, "");
  EXPECT_TRUE(st->subject.front().name.empty());
  EXPECT_TRUE(st->predicate.materials.empty());
  // A dropped JSON value is null, which a reader of this result cannot tell from a buildConfig
  // that was never there; code that needs it has to use the full decoding.
  EXPECT_TRUE(st->predicate.buildConfig.is_null());
  EXPECT_FALSE(st->predicate.metadata.buildStartedOn.has_value());
}

}  // namespace
}  // namespace quillet
