// Strict reading of JSON text that comes from outside (files, network
// answers, TUF metadata): the one parser every such text goes through.
//
// The text must be exactly one JSON value with only white space (space, tab,
// CR, LF) around it; a byte order mark, a NUL byte, comments, invalid UTF-8
// or trailing data fail. Arrays and objects nested deeper than `kMaxDepth`
// fail cleanly, however deep the input goes.
//
// The depth bound is what keeps every later walk of the tree safe: copying,
// converting, comparing and writing a JSON value recurse once per level, in
// this library and in nlohmann-json alike. `kMaxDepth` is also the bound that
// the recursive writers (canonical JSON, RFC 8785) and the YAML answer reader
// enforce on values built in memory.
#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::json {

// Deepest nesting of arrays and objects accepted: the value at the top
// counts as level 1. Far above any real document (a few dozen levels), far
// below what the recursive walks overflow (several thousand levels on an
// 8 MiB stack under AddressSanitizer).
inline constexpr int kMaxDepth = 512;

// Called by the reader for every parse event, as nlohmann-json's
// `parser_callback_t` is: returning false leaves the value out of the result.
template <class J>
using ParseFilter = typename J::parser_callback_t;

// Parses `text` by the rules above into `J` (nlohmann::json: objects sorted
// by name; json::parse in json_rules.h reads into objects that keep document
// order); duplicate member names keep the last value.
// Errors begin with "invalid JSON: ": the line and column of a syntax fault
// (input quoted is escaped and cut short), or "nesting deeper than
// kMaxDepth levels".
template <class J>
Result<J> parseStrict(std::string_view text, const ParseFilter<J>& filter = nullptr);

// The pieces of parseStrict for readers that run nlohmann-json's SAX
// interface themselves (json_rules.h): the checks made before reading (byte
// order mark, NUL byte), the error for a reader exception, and the error for
// nesting past kMaxDepth, all worded as parseStrict words them.
Status checkBeforeReading(std::string_view text);
Error readerError(const std::exception& e);
Error tooDeepError();

extern template Result<nlohmann::json> parseStrict(std::string_view, const ParseFilter<nlohmann::json>&);

}  // namespace quillet::json
