#include "pkg/provenance/bundle/recognition.h"

#include <array>

#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/codec/terminal_text.h"

namespace quillet::bundle {
namespace {

// Walks the top-level members of a JSON object without reading their values.
// Only a text that is valid JSON matters: for any other the walk may say
// anything, since the full parse decides.
class TopLevelWalk {
 public:
  explicit TopLevelWalk(std::string_view text) : text_(text) {}

  // The `mediaType` text when it is found and no `payload` or `signatures`
  // member is; none otherwise (at the first such member, or at a fault).
  std::optional<std::string> mediaTypeOfCandidate() {
    skipSpace();
    if (!take('{')) return std::nullopt;
    std::optional<std::string> mediaType;
    skipSpace();
    if (take('}')) return std::nullopt;
    for (;;) {
      skipSpace();
      auto key = stringToken();
      if (!key) return std::nullopt;
      auto name = decodeString(*key);
      if (!name || *name == "payload" || *name == "signatures") return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      if (*name == "mediaType" && peek() == '"') {
        auto value = stringToken();
        if (!value) return std::nullopt;
        mediaType = decodeString(*value);
      } else if (!skipValue()) {
        return std::nullopt;
      }
      skipSpace();
      if (take(',')) continue;
      if (take('}')) break;
      return std::nullopt;
    }
    if (!mediaType || !mediaType->starts_with(kMediaTypeFamily)) return std::nullopt;
    return mediaType;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // A string token with its quotes, escapes left as they are.
  std::optional<std::string_view> stringToken() {
    const size_t start = at_;
    if (!take('"')) return std::nullopt;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }
  // A token's text; escapes are decoded by the JSON reader itself.
  static std::optional<std::string> decodeString(std::string_view token) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    auto value = json::parse(token);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  // One value of any kind: strings by their quotes, containers by counting
  // brackets outside strings, scalars up to the next delimiter.
  bool skipValue() {
    if (peek() == '"') return stringToken().has_value();
    if (peek() == '{' || peek() == '[') {
      size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c == '"') {
          if (!stringToken()) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
    return at_ > start;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<Version> versionOfMediaType(std::string_view mediaType) {
  struct Known {
    std::string_view suffix;
    Version version;
  };
  static constexpr std::array<Known, 4> kKnown = {{
      {"+json;version=0.1", Version::k01},
      {"+json;version=0.2", Version::k02},
      {"+json;version=0.3", Version::k03},
      {".v0.3+json", Version::k03},
  }};
  if (!mediaType.starts_with(kMediaTypeFamily)) return std::nullopt;
  const std::string_view rest = mediaType.substr(kMediaTypeFamily.size());
  for (const Known& k : kKnown) {
    if (rest == k.suffix) return k.version;
  }
  return std::nullopt;
}

Result<std::optional<Recognised>> recogniseBundle(ByteView provenance) {
  const std::string_view text = asText(provenance);
  if (!TopLevelWalk(text).mediaTypeOfCandidate()) return std::nullopt;
  // The walk skipped the values unread: the parse has the last word, and a
  // file it refuses is left to the envelope reader.
  auto document = json::parse(text, nullptr, json::MemoryBudget::forText(text.size(), 6, 64u << 10));
  if (!document || !document->is_object()) return std::nullopt;
  const auto mediaType = document->find("mediaType");
  if (mediaType == document->end() || !mediaType->is_string()) return std::nullopt;
  const auto& value = mediaType->get_ref<const std::string&>();
  if (!value.starts_with(kMediaTypeFamily) || document->contains("payload") || document->contains("signatures")) {
    return std::nullopt;
  }
  const auto version = versionOfMediaType(value);
  if (!version) return fail(errorf("unsupported bundle media type: %s", terminal::escapeControls(value)));
  return Recognised{std::move(*document), *version};
}

}  // namespace quillet::bundle
