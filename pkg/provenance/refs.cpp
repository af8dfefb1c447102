/*
 * Compares the branch, tag or version a statement records with the one the user expects. The
 * overloads of a check differ only in whether an envelope or a decoded statement is read; both
 * then go through one shared helper, so a change there reaches both. Branches and tags are
 * compared as whole refs. Versions are validated first, then cut at their dots and compared field
 * by field from major to patch, where the first difference decides the error.
 */
#include "pkg/provenance/refs.h"

#include "pkg/provenance/codec/fold.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/semver.h"

namespace quillet {
namespace {

constexpr std::string_view kBranchPrefix = "refs/heads/";
constexpr std::string_view kTagPrefix = "refs/tags/";

Error invalidVersion(std::string_view version) { return errorf("%s: %w", version, ErrorInvalidSemver); }

Error versionMismatch(std::string_view part, std::string_view expected, std::string_view got) {
  return errorf("%w: %s version expected '%s', got '%s'", ErrorMismatchVersionedTag, part, expected, got);
}

}  // namespace

namespace {

Status branchMatches(const Result<std::string>& recorded, std::string_view expected) {
  if (!recorded) return fail(recorded.error());
  const std::string want = std::string(kBranchPrefix) + std::string(expected);
  if (equalFold(*recorded, want)) return {};
  return fail(errorf("expected branch '%s', got '%s': %w", want, *recorded, ErrorMismatchBranch));
}

Status tagMatches(const Result<std::string>& recorded, std::string_view expected) {
  if (!recorded) return fail(recorded.error());
  // A branch build records an empty tag, which is read without error. It cannot equal this text,
  // which begins with the prefix, so it ends as a mismatch.
  const std::string want = std::string(kTagPrefix) + std::string(expected);
  if (equalFold(*recorded, want)) return {};
  return fail(errorf("expected tag '%s', got '%s': %w", want, *recorded, ErrorMismatchTag));
}

}  // namespace

Status VerifyBranch(const DsseEnvelope& env, std::string_view expected) {
  return branchMatches(getBranch(env), expected);
}
Status VerifyBranch(const DecodedStatement& st, std::string_view expected) {
  return branchMatches(getBranch(st), expected);
}
Status VerifyTag(const DsseEnvelope& env, std::string_view expected) { return tagMatches(getTag(env), expected); }
Status VerifyTag(const DecodedStatement& st, std::string_view expected) { return tagMatches(getTag(st), expected); }

Result<std::string> extractFromVersion(std::string_view version, size_t field) {
  size_t start = 0;
  for (size_t i = 0; i < field; ++i) {
    const size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) return fail(invalidVersion(version));
    start = dot + 1;
  }
  // For field 1 of "v1.2.3", start is 3 and the next dot is at 4, which leaves "2". In the last
  // field no dot is found, and substr cuts the huge count to the end of the text.
  return std::string(version.substr(start, version.find('.', start) - start));
}

Result<std::string> minorVersion(std::string_view version) { return extractFromVersion(version, 1); }

// A prerelease may hold dots itself, so cutting at each dot would lose part of it:
// "v1.2.3-rc.1+b5" must give "3-rc.1", not "3-rc".
Result<std::string> patchVersion(std::string_view version) {
  const std::string_view core = version.substr(0, version.find('+'));
  const size_t first = core.find('.');
  const size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return extractFromVersion(core, 2);
  return std::string(core.substr(second + 1));
}

namespace {

// `readTag` reads the recorded tag only once `expected` is known valid.
template <class ReadTag>
Status versionMatches(std::string_view expected, ReadTag readTag) {
  if (!semver::isValid(expected)) return fail(invalidVersion(expected));
  auto tag = readTag();
  if (!tag) return fail(tag.error());
  std::string_view recordedTag = *tag;
  if (recordedTag.starts_with(kTagPrefix)) recordedTag.remove_prefix(kTagPrefix.size());
  // Padding lets a recorded "v1" match an expected "v1.0.0". `expected` stays unpadded, because a
  // field missing there accepts whatever was recorded.
  const std::string recorded = semver::canonical(recordedTag);
  if (!semver::isValid(recorded)) return fail(invalidVersion(recordedTag));

  const std::string expectedMajor = semver::major(expected);
  const std::string recordedMajor = semver::major(recorded);
  if (expectedMajor != recordedMajor) return fail(versionMismatch("major", expectedMajor, recordedMajor));

  // `expected` has passed isValid, so a failure here means only that the minor number was left
  // out.
  if (auto expectedMinor = minorVersion(expected)) {
    auto recordedMinor = minorVersion(recorded);
    if (!recordedMinor) return fail(recordedMinor.error());
    if (*expectedMinor != *recordedMinor) return fail(versionMismatch("minor", *expectedMinor, *recordedMinor));
  }

  auto expectedPatch = patchVersion(expected);
  if (!expectedPatch) return {};
  auto recordedPatch = patchVersion(recorded);
  if (!recordedPatch) return fail(recordedPatch.error());
  // Leading zeros are refused, so equal text means equal numbers; "3" and "3-rc1" differ.
  if (*expectedPatch != *recordedPatch) return fail(versionMismatch("patch", *expectedPatch, *recordedPatch));
  return {};
}

}  // namespace

Status VerifyVersionedTag(const DsseEnvelope& env, std::string_view expected) {
  return versionMatches(expected, [&] { return getTag(env); });
}
Status VerifyVersionedTag(const DecodedStatement& st, std::string_view expected) {
  return versionMatches(expected, [&] { return getTag(st); });
}

}  // namespace quillet
