// The JSON Canonicalization Scheme of RFC 8785.
//
// Object members are ordered by the UTF-16 code units of their names; no
// whitespace is written; strings keep every character except the ones JSON
// requires to be escaped ('"', '\\' and the controls below U+0020, written
// as \b \t \n \f \r or \u00xx with lower-case hex); numbers are written as
// ECMAScript writes an IEEE 754 double (shortest text that reads back to the
// same double, plain notation for exponents from -7 to 20, otherwise
// "1.5e+30" style).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::jcs {

// Canonical text of `value`. Errors: a NaN or infinite number, an integer
// that would be written as another number (no double holds it exactly and its
// text is not the canonical text of its nearest double), a string or member
// name that is not valid UTF-8, arrays and objects nested deeper than
// json::kMaxDepth ("nested deeper than N levels").
Result<std::string> canonicalize(const nlohmann::json& value);

namespace internal {

// Reads `text` as JSON (json::parseStrict) and returns its canonical text.
// Errors: those of json::parseStrict, a member name twice in one object,
// and those of `canonicalize`. Used by the tests and the fuzz targets; the
// verifier canonicalizes values it has read already.
Result<std::string> canonicalizeText(std::string_view text);

}  // namespace internal

// ECMAScript's text of a finite double (exposed for tests).
std::string formatNumber(double value);

}  // namespace quillet::jcs
