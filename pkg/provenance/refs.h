// The ref checks: the branch, tag or semantic version recorded in a
// statement's CI run environment against the one the user expects.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/statement.h"

namespace quillet {

// Each check comes twice: on an envelope (its payload decoded afresh) and on
// a statement decoded once (decodeStatementForChecks); both do the same.

// The recorded branch (getBranch) must equal "refs/heads/" + `expected`,
// ignoring letter case. Errors: getBranch's, unchanged, or
// "expected branch 'refs/heads/EXPECTED', got 'RECORDED': %w" with
// ErrorMismatchBranch.
Status VerifyBranch(const DsseEnvelope& env, std::string_view expected);
Status VerifyBranch(const DecodedStatement& st, std::string_view expected);

// The recorded tag (getTag) must equal "refs/tags/" + `expected`, ignoring
// letter case. Errors: getTag's, unchanged, or
// "expected tag 'refs/tags/EXPECTED', got 'RECORDED': %w" with
// ErrorMismatchTag.
Status VerifyTag(const DsseEnvelope& env, std::string_view expected);
Status VerifyTag(const DecodedStatement& st, std::string_view expected);

// The recorded tag, read as a semantic version, must match `expected`: the
// major number always, the minor number when given, the patch field
// (number and prerelease) when given; build parts are ignored. Errors:
// "EXPECTED: %w" with ErrorInvalidSemver (the statement is then not read);
// getTag's, unchanged; "RECORDED: %w" with ErrorInvalidSemver for a recorded
// tag that is no version (named without "refs/tags/"); "%w: major version
// expected '%s', got '%s'" (and "minor", "patch") with
// ErrorMismatchVersionedTag.
Status VerifyVersionedTag(const DsseEnvelope& env, std::string_view expected);
Status VerifyVersionedTag(const DecodedStatement& st, std::string_view expected);

// Field `field` (from 0) of `version` cut at every "."; "VERSION: %w" with
// ErrorInvalidSemver when there are not that many fields.
Result<std::string> extractFromVersion(std::string_view version, size_t field);
// Field 1.
Result<std::string> minorVersion(std::string_view version);
// Everything after the second "." of `version` without its build part (the
// patch number and the whole prerelease); extractFromVersion's error for
// field 2 when there is no second ".".
Result<std::string> patchVersion(std::string_view version);

}  // namespace quillet
