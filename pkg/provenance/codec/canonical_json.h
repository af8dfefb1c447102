// The canonical JSON form that TUF metadata signatures cover (the OLPC
// form): object keys sorted by their bytes, no whitespace, strings written
// as their raw bytes with only `"` and `\` escaped (a newline inside a PEM
// key stays a raw 0x0A byte), integers only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::canonical_json {

// Serialises `value`. Fails on a floating-point number anywhere in the tree
// ("canonical JSON does not allow floating-point number %s"): the form has
// integers only; and on arrays and objects nested deeper than
// json::kMaxDepth ("nested deeper than %d levels"): the writer recurses.
Result<std::string> encode(const nlohmann::json& value);

}  // namespace quillet::canonical_json
