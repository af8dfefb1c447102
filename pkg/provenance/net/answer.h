// Reading a server's answer body into a generic JSON value.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pkg/provenance/codec/value_builder.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::net {

// True when the Content-Type's media type is "application/yaml" (letter case
// and parameters such as "; charset=utf-8" aside).
bool isYamlContentType(std::string_view contentType);

// Largest YAML answer read; a longer one is refused before parsing.
inline constexpr size_t kMaxYamlAnswerBytes = 1u << 20;

// What a decoded answer may cost in memory: kAnswerMemoryFactor bytes per
// byte of the body, plus kAnswerMemoryFloor (json::MemoryBudget). With the
// body itself, reading an answer takes at most about eight times its size.
inline constexpr size_t kAnswerMemoryFactor = 6;
inline constexpr size_t kAnswerMemoryFloor = 64u << 10;

// Decodes `body` as YAML when `contentType` says so, else as JSON by the
// strict rules of json::parse, keeping object members in the order received
// (a repeated name keeps its first place and its last value). A body of only
// white space (or an empty YAML document) gives null. Either way, sequences
// and objects nest at most json::kMaxDepth levels deep, and the value is
// built within the memory budget above, checked value by value while
// parsing, so no answer can expand into a huge value: not many tiny values,
// nor YAML aliases repeating a large one. Time is linear in the body.
//
// YAML is read by the core schema: plain scalars become null, booleans,
// integers or floats when they read as such, everything else (and every
// quoted scalar) a string; mapping keys stay text. Anchors and aliases are
// expanded.
//
// Errors: "invalid JSON: ..." or "invalid YAML: ...", with the parser's
// reason (control characters escaped), "nesting deeper than N levels", "the
// value takes too much memory for the size of its text" (JSON), "the
// document expands to too many nodes" (YAML), or for YAML over
// kMaxYamlAnswerBytes "N bytes, more than the 1048576 accepted in YAML".
Result<json::Tree> decodeAnswer(std::string_view contentType, std::string_view body);

}  // namespace quillet::net
