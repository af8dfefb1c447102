#include "pkg/provenance/codec/strict_json.h"

#include <algorithm>
#include <string>

#include "pkg/provenance/codec/terminal_text.h"

namespace quillet::json {
namespace {

// Longest reader message passed on; the line and column come first, and the
// rest may quote arbitrary input.
constexpr size_t kMaxMessage = 200;

// Makes a reader message fit for one line of output: drops the library's
// bracketed error-code prefix, escapes bytes outside printable ASCII (the
// message may quote input cut anywhere) and cuts overlong quotations.
std::string readerMessage(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return terminal::escapeControls(
      what, {.nonAscii = terminal::EscapeOptions::NonAscii::kEscapeNonAscii, .cutAfter = kMaxMessage});
}

struct TooDeep {};

}  // namespace

Status checkBeforeReading(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid JSON: syntax error at line 1, column 1: byte order mark before the value");
  }
  // The reader takes a NUL byte for the end of the input; in JSON text it is
  // never valid (inside strings it must be escaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const size_t line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const size_t lineStart = before.rfind('\n');
    const size_t column = nul - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return fail(errorf("invalid JSON: syntax error at line %d, column %d: invalid character NUL", line, column));
  }
  return {};
}

Error readerError(const std::exception& e) { return Error("invalid JSON: " + readerMessage(e.what())); }

Error tooDeepError() { return errorf("invalid JSON: nesting deeper than %d levels", kMaxDepth); }

template <class J>
Result<J> parseStrict(std::string_view text, const ParseFilter<J>& filter) {
  if (auto s = checkBeforeReading(text); !s) return fail(s.error());
  // The reader itself keeps its own stack on the heap; the callback stops it
  // at the first container past the bound, before the tree grows deeper.
  using Event = typename J::parse_event_t;
  auto callback = [&filter](int depth, Event event, J& parsed) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth) throw TooDeep{};
    return !filter || filter(depth, event, parsed);
  };
  try {
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return fail(tooDeepError());
  } catch (const nlohmann::json::exception& e) {
    return fail(readerError(e));
  }
}

template Result<nlohmann::json> parseStrict(std::string_view, const ParseFilter<nlohmann::json>&);

}  // namespace quillet::json
