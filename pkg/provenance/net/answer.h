// Reading a server's answer body into a generic JSON value.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/provenance/errors/error.h"

namespace quillet::net {

// True when the Content-Type's media type is "application/yaml" (letter case
// and parameters such as "; charset=utf-8" aside).
bool isYamlContentType(std::string_view contentType);

// Largest YAML answer read; a longer one is refused before parsing.
inline constexpr size_t kMaxYamlAnswerBytes = 1u << 20;

// Decodes `body` as YAML when `contentType` says so, else as JSON by
// json::parseStrict, keeping object members in the order received. A body of
// only white space (or an empty YAML document) gives null. Either way,
// sequences and objects nest at most json::kMaxDepth levels deep.
//
// YAML is read by the core schema: plain scalars become null, booleans,
// integers or floats when they read as such, everything else (and every
// quoted scalar) a string; mapping keys stay text. Anchors and aliases are
// expanded, but the whole value may hold at most about two nodes per byte of
// `body`, so a small answer cannot expand into a huge one; the budget and the
// nesting bound are checked node by node while parsing.
//
// Errors: "invalid JSON: ..." or "invalid YAML: ...", with the parser's
// reason (control characters escaped), "nesting deeper than N levels", "the
// document expands to too many nodes", or for YAML over kMaxYamlAnswerBytes
// "N bytes, more than the 1048576 accepted in YAML".
Result<nlohmann::ordered_json> decodeAnswer(std::string_view contentType, std::string_view body);

}  // namespace quillet::net
