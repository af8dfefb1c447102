// The signing workflow's identity as the indented JSON block shown on
// standard error before the identity is judged.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/provenance/identity.h"

namespace quillet {

// `text` as a JSON string literal, quotes included. A quotation mark and a
// backslash get a backslash; newline, carriage return and tab become \n, \r
// and \t; every other byte below 0x20 and the characters "<", ">" and "&"
// become \u00XX (lower-case hex); U+2028 and U+2029 become \u2028 and \u2029;
// each byte that does not start a well-formed UTF-8 sequence becomes \ufffd;
// everything else, other non-ASCII characters included, is copied unchanged.
std::string jsonQuote(std::string_view text);

// A JSON object of text members, one member per line, each line indented by
// one tab, in the given order: "{\n\t\"k\": \"v\",\n ... \n}". Every member is
// written, an empty value included. No newline follows the closing brace.
// An object without members is "{}".
std::string indentedJsonObject(std::span<const std::pair<std::string_view, std::string_view>> members);

// The identity as the indented object above, with the members "caller",
// "commit", "job_workflow_ref", "trigger" and "issuer" in this order.
std::string identityJson(const WorkflowIdentity& id);

}  // namespace quillet
