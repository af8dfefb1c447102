#include "pkg/provenance/net/answer.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/codec/value_builder.h"

namespace quillet::net {
namespace {

using Json = json::Value;
using json::MemoryBudget;
using json::Tree;

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool allOf(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int isOctal(int c) { return c >= '0' && c <= '7'; }
int isHexDigit(int c) { return hex::isHexDigit(static_cast<char>(c)); }

// An integer of the YAML core schema ("-12", "+7", "0x1F", "0o17"), if `s`
// is one. Values beyond the 64-bit range fall back to a float, like any
// number a JSON reader cannot hold exactly.
std::optional<Json> yamlInteger(std::string_view s) {
  auto parse = [](std::string_view digits, int base, bool negative) -> Json {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      constexpr auto kMaxMagnitudeNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (!negative) return Json(magnitude);
      if (magnitude <= kMaxMagnitudeNegative) return Json(static_cast<std::int64_t>(0 - magnitude));
    }
    double d = 0;
    for (char c : digits) {
      d = d * base + hex::valueOf(c);
    }
    return Json(negative ? -d : d);
  };
  if (s.starts_with("0x") && allOf(s.substr(2), isHexDigit)) return parse(s.substr(2), 16, false);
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

Json yamlScalar(const std::string& tag, const std::string& text) {
  // "!" marks a quoted scalar; an explicit string tag also keeps the text.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Json(text);
  if (text == "true" || text == "True" || text == "TRUE") return Json(true);
  if (text == "false" || text == "False" || text == "FALSE") return Json(false);
  if (auto n = yamlInteger(text)) return *n;
  if (auto f = yamlFloat(text)) return *f;
  return Json(text);
}

// Thrown by the builder to stop the parser at the first node past a limit.
struct Refused {
  std::string reason;
};

// Builds the JSON value from the parser's events, one node at a time, so the
// memory budget and the nesting bound stop the parser as soon as they are
// passed: no node graph of the whole document is built first. Every node and
// mapping key is charged to the budget with its text, an alias as much as
// the value it repeats, and so is the copy kept of an anchored value.
class YamlBuilder final : public YAML::EventHandler {
 public:
  explicit YamlBuilder(MemoryBudget budget) : budget_(budget) {}

  Tree result() { return std::move(result_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (keyExpected()) refuse("invalid YAML: null mapping key");
    charge(MemoryBudget::kPerValue);
    place(Json(nullptr), anchor, MemoryBudget::kPerValue, 0, std::nullopt);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // An alias inside the value it names would repeat without end.
    if (it == anchors_.end()) refuse("invalid YAML: the document expands to too many nodes");
    const Anchored& a = it->second;
    if (keyExpected()) {
      if (a.value.is_null() && !a.scalar) refuse("invalid YAML: null mapping key");
      if (!a.scalar) refuse("invalid YAML: mapping key is not a scalar");
      charge(MemoryBudget::kPerValue + a.scalar->size());
      frames_.back().key = *a.scalar;
      return;
    }
    if (a.height > 0 && static_cast<int>(frames_.size()) + a.height > json::kMaxDepth) tooDeep();
    charge(a.cost);
    place(Json(static_cast<const Json&>(a.value)), YAML::NullAnchor, a.cost, a.height, a.scalar);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    const size_t cost = MemoryBudget::kPerValue + value.size();
    if (keyExpected()) {
      if (anchor != YAML::NullAnchor) remember(anchor, yamlScalar(tag, value), cost, 0, value);
      charge(cost);
      frames_.back().key = value;
      return;
    }
    charge(cost);
    place(yamlScalar(tag, value), anchor, cost, 0, value);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Json::array(), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(Json::object(), anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // Every value held here is a Tree, so that stopping on an exception
  // (a refusal, or memory running out) frees it without allocating.
  struct Frame {
    Tree value;
    YAML::anchor_t anchor;
    size_t spentAtStart;
    int height = 1;                  // containers from here down, this one included
    std::optional<std::string> key;  // in a mapping: the key awaiting its value
    json::MemberIndex members;       // in a mapping: its keys so far
  };
  struct Anchored {
    Tree value;
    size_t cost;  // what the value was charged, all nodes below it included
    int height;
    std::optional<std::string> scalar;  // the text, for a scalar
  };

  [[noreturn]] static void refuse(std::string reason) { throw Refused{std::move(reason)}; }
  [[noreturn]] static void tooDeep() {
    refuse(errorf("invalid YAML: nesting deeper than %d levels", json::kMaxDepth).message());
  }

  bool keyExpected() const { return !frames_.empty() && frames_.back().value.is_object() && !frames_.back().key; }

  void charge(size_t bytes) {
    if (!budget_.charge(bytes)) refuse("invalid YAML: the document expands to too many nodes");
    spent_ += bytes;
  }

  void open(Json container, YAML::anchor_t anchor) {
    if (keyExpected()) refuse("invalid YAML: mapping key is not a scalar");
    charge(MemoryBudget::kPerValue);
    if (static_cast<int>(frames_.size()) + 1 > json::kMaxDepth) tooDeep();
    frames_.push_back(Frame{std::move(container), anchor, spent_ - MemoryBudget::kPerValue, 1, std::nullopt, {}});
  }

  void close() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    place(std::move(done.value), done.anchor, spent_ - done.spentAtStart, done.height, std::nullopt);
  }

  void remember(YAML::anchor_t anchor, const Json& value, size_t cost, int height, std::optional<std::string> scalar) {
    charge(cost);
    anchors_[anchor] = Anchored{value, cost, height, std::move(scalar)};
  }

  // Puts a finished value where it belongs: into the open container, or as
  // the document's value.
  void place(Tree value, YAML::anchor_t anchor, size_t cost, int height, std::optional<std::string> scalar) {
    if (anchor != YAML::NullAnchor) remember(anchor, value, cost, height, std::move(scalar));
    if (frames_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& parent = frames_.back();
    parent.height = std::max(parent.height, height + 1);
    if (parent.value.is_object()) {
      Json& slot = parent.members.slot(parent.value, std::move(*parent.key));
      json::dismantle(slot);  // a repeated key: its earlier value goes
      slot = static_cast<Json&&>(value);
      parent.key.reset();
    } else {
      parent.value.push_back(std::move(value));
    }
  }

  MemoryBudget budget_;
  size_t spent_ = 0;
  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  Tree result_;
};

MemoryBudget answerBudget(std::string_view body) {
  return MemoryBudget::forText(body.size(), kAnswerMemoryFactor, kAnswerMemoryFloor);
}

Result<Tree> decodeYaml(std::string_view body) {
  if (body.size() > kMaxYamlAnswerBytes) {
    return fail(errorf("invalid YAML: %d bytes, more than the %d accepted in YAML", body.size(), kMaxYamlAnswerBytes));
  }
  YamlBuilder builder(answerBudget(body));
  try {
    std::istringstream in{std::string(body)};
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const Refused& r) {
    return fail(r.reason);
  } catch (const YAML::Exception& e) {
    return fail("invalid YAML: " + terminal::escapeControls(e.what()));
  }
  return builder.result();
}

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

Result<json::Tree> decodeAnswer(std::string_view contentType, std::string_view body) {
  if (isBlank(body)) return Tree(Json(nullptr));
  if (isYamlContentType(contentType)) return decodeYaml(body);
  return json::parse(body, nullptr, answerBudget(body));
}

}  // namespace quillet::net
