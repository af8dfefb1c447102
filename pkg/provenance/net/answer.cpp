#include "pkg/provenance/net/answer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <yaml-cpp/yaml.h>

#include "pkg/provenance/codec/strict_json.h"

namespace quillet::net {
namespace {

using Json = nlohmann::ordered_json;

bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool allOf(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int isOctal(int c) { return c >= '0' && c <= '7'; }

// An integer of the YAML core schema ("-12", "+7", "0x1F", "0o17"), if `s`
// is one. Values beyond the 64-bit range fall back to a float, like any
// number a JSON reader cannot hold exactly.
std::optional<Json> yamlInteger(std::string_view s) {
  auto parse = [](std::string_view digits, int base, bool negative) -> Json {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      constexpr auto kMaxMagnitudeNegative =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (!negative) return Json(magnitude);
      if (magnitude <= kMaxMagnitudeNegative) return Json(static_cast<std::int64_t>(0 - magnitude));
    }
    double d = 0;
    for (char c : digits) {
      int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      d = d * base + v;
    }
    return Json(negative ? -d : d);
  };
  if (s.starts_with("0x") && allOf(s.substr(2), isxdigit)) return parse(s.substr(2), 16, false);
  if (s.starts_with("0o") && allOf(s.substr(2), isOctal)) return parse(s.substr(2), 8, false);
  bool negative = s.starts_with('-');
  std::string_view digits = (negative || s.starts_with('+')) ? s.substr(1) : s;
  if (allOf(digits, isdigit)) return parse(digits, 10, negative);
  return std::nullopt;
}

// A float of the YAML core schema: "1.5", "-.5", "2e10", ".inf", ".nan".
std::optional<Json> yamlFloat(std::string_view s) {
  std::string_view body = (s.starts_with('-') || s.starts_with('+')) ? s.substr(1) : s;
  double sign = s.starts_with('-') ? -1.0 : 1.0;
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Json(sign * std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Json(std::numeric_limits<double>::quiet_NaN());
  // [0-9]* ( "." [0-9]* )? ( [eE] [-+]? [0-9]+ )?, with at least one digit
  // before the exponent.
  size_t i = 0, mantissaDigits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissaDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    if (!allOf(body.substr(std::min(i, body.size())), isdigit)) return std::nullopt;
    i = body.size();
  }
  if (i != body.size()) return std::nullopt;
  return Json(std::strtod(std::string(s).c_str(), nullptr));
}

Json yamlScalar(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  const std::string& tag = node.Tag();
  // "!" marks a quoted scalar; an explicit string tag also keeps the text.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Json(text);
  if (text == "true" || text == "True" || text == "TRUE") return Json(true);
  if (text == "false" || text == "False" || text == "FALSE") return Json(false);
  if (auto n = yamlInteger(text)) return *n;
  if (auto f = yamlFloat(text)) return *f;
  return Json(text);
}

class YamlConverter {
 public:
  explicit YamlConverter(size_t budget) : budget_(budget) {}

  // `depth` counts the sequences and mappings around `node`.
  Result<Json> convert(const YAML::Node& node, int depth = 0) {
    if (budget_ == 0) return fail("invalid YAML: the document expands to too many nodes");
    --budget_;
    if ((node.IsSequence() || node.IsMap()) && ++depth > json::kMaxDepth) {
      return fail(errorf("invalid YAML: nesting deeper than %d levels", json::kMaxDepth));
    }
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Json(nullptr);
      case YAML::NodeType::Scalar:
        return yamlScalar(node);
      case YAML::NodeType::Sequence: {
        Json out = Json::array();
        for (const auto& item : node) {
          auto value = convert(item, depth);
          if (!value) return value;
          out.push_back(std::move(*value));
        }
        return out;
      }
      case YAML::NodeType::Map: {
        Json out = Json::object();
        for (const auto& member : node) {
          if (member.first.IsNull()) return fail("invalid YAML: null mapping key");
          if (!member.first.IsScalar()) return fail("invalid YAML: mapping key is not a scalar");
          auto value = convert(member.second, depth);
          if (!value) return value;
          out[member.first.Scalar()] = std::move(*value);
        }
        return out;
      }
    }
    return Json(nullptr);
  }

 private:
  size_t budget_;
};

}  // namespace

bool isYamlContentType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  constexpr std::string_view kYaml = "application/yaml";
  if (media.size() != kYaml.size()) return false;
  for (size_t i = 0; i < media.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(media[i])) != kYaml[i]) return false;
  }
  return true;
}

Result<nlohmann::ordered_json> decodeAnswer(std::string_view contentType, std::string_view body) {
  if (isBlank(body)) return Json(nullptr);
  if (isYamlContentType(contentType)) {
    YAML::Node root;
    try {
      root = YAML::Load(std::string(body));
    } catch (const YAML::Exception& e) {
      return fail(std::string("invalid YAML: ") + e.what());
    }
    try {
      return YamlConverter(2 * body.size() + 16).convert(root);
    } catch (const YAML::Exception& e) {
      return fail(std::string("invalid YAML: ") + e.what());
    }
  }
  return json::parseStrict<Json>(body);
}

}  // namespace quillet::net
