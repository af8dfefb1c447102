// The canonical JSON form that TUF metadata signatures cover (the OLPC
// form): object keys sorted by their bytes, no whitespace, strings written
// as their raw bytes with only `"` and `\` escaped (a newline inside a PEM
// key stays a raw 0x0A byte), integers only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/provenance/errors/error.h"

namespace quillet::canonical_json {

// Arrays and objects nested deeper than this are refused (the writer
// recurses, and the input comes from the network).
inline constexpr int kMaxDepth = 512;

// Serialises `value`. Fails on a floating-point number anywhere in the tree
// ("canonical JSON does not allow floating-point number %s"): the form has
// integers only; and on nesting deeper than kMaxDepth ("nested deeper than
// %d levels").
Result<std::string> encode(const nlohmann::json& value);

}  // namespace quillet::canonical_json
