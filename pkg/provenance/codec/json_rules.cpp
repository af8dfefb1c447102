#include "pkg/provenance/codec/json_rules.h"

#include <algorithm>
#include <memory>
#include <limits>

namespace quillet::json {
namespace {

// Follows the parser through the document and tells it which values to keep
// for a shape. The parser reports every container's start and every key and
// scalar with its depth, but not the end of containers it already left
// out, so the stack of open containers is cut back to the depth of each
// event.
class Pruner {
 public:
  explicit Pruner(const Shape* root) : root_(root) {}

  bool operator()(int depth, Value::parse_event_t event, Value& parsed) {
    using E = Value::parse_event_t;
    const auto d = static_cast<size_t>(depth);
    switch (event) {
      case E::object_start:
      case E::array_start: {
        open_.resize(d);
        const bool isArray = event == E::array_start;
        const Use parent = d == 0 ? Use{root_, false} : childOf(d - 1);
        if (parent.drop) return false;  // an element of a container whose contents cannot matter
        open_.push_back(Open{parent.shape, isArray, parent.shape != nullptr && !fits(*parent.shape, isArray)});
        return true;
      }
      case E::key: {
        open_.resize(d);
        if (open_.empty()) return true;
        const Open& obj = open_.back();
        if (obj.drop) return false;
        pending_ = nullptr;
        if (obj.shape == nullptr || obj.shape->kind == Shape::Kind::kAny) return true;
        if (obj.shape->kind == Shape::Kind::kMap) {
          pending_ = obj.shape->element;
          return true;
        }
        // A record: only its fields are kept, matched as the decoder does.
        const std::string& key = parsed.get_ref<const std::string&>();
        for (const auto& [name, shape] : obj.shape->fields) {
          if (name == key) {
            pending_ = shape;
            return true;
          }
        }
        for (const auto& [name, shape] : obj.shape->fields) {
          if (keyMatches(key, name)) {
            pending_ = shape;
            return true;
          }
        }
        return false;
      }
      case E::value: {
        open_.resize(d);
        return open_.empty() || !open_.back().drop;
      }
      default:
        return true;
    }
  }

 private:
  struct Open {
    const Shape* shape;  // nullptr: keep everything
    bool isArray;
    bool drop;  // the container has the wrong kind for its shape: keep it empty
  };
  struct Use {
    const Shape* shape;
    bool drop;
  };

  static bool fits(const Shape& s, bool isArray) {
    if (s.kind == Shape::Kind::kAny) return true;
    return isArray ? s.kind == Shape::Kind::kList : (s.kind == Shape::Kind::kRecord || s.kind == Shape::Kind::kMap);
  }

  // The shape of the next value inside the open container at `index`.
  Use childOf(size_t index) const {
    const Open& p = open_[index];
    if (p.drop) return {nullptr, true};
    if (p.shape == nullptr) return {nullptr, false};
    if (p.isArray) return {p.shape->element, false};
    return {pending_, false};
  }

  const Shape* root_;
  std::vector<Open> open_;
  const Shape* pending_ = nullptr;  // shape of the value after the last key kept
};

std::string_view kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::binary: return "binary";
    case Value::value_t::discarded: return "value";
    default: return "number";
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `n` digits at `pos` as a number; -1 when any is no digit.
int digitsAt(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<Value> parse(std::string_view text, const Shape* shape) {
  if (shape == nullptr) return parseStrict<Value>(text);
  // The reader copies its callback; the copies share one pruner.
  auto pruner = std::make_shared<Pruner>(shape);
  return parseStrict<Value>(text, [pruner](int depth, Value::parse_event_t event, Value& parsed) {
    return (*pruner)(depth, event, parsed);
  });
}

Result<DateTime> parseDateTime(std::string_view text) {
  auto bad = [&] { return fail(errorf("parsing time \"%s\": not an RFC 3339 date-time", text)); };
  DateTime t;
  // 2006-01-02T15:04:05
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return bad();
  }
  t.year = digitsAt(text, 0, 4);
  t.month = digitsAt(text, 5, 2);
  t.day = digitsAt(text, 8, 2);
  t.hour = digitsAt(text, 11, 2);
  t.minute = digitsAt(text, 14, 2);
  t.second = digitsAt(text, 17, 2);
  if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysIn(t.month, t.year) ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return bad();
  }
  size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) {
      if (pos - start < 9) t.nanosecond = t.nanosecond * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    for (size_t k = std::min<size_t>(pos - start, 9); k < 9; ++k) t.nanosecond *= 10;
  }
  const std::string_view zone = text.substr(pos);
  if (zone == "Z") return t;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return bad();
  const int oh = digitsAt(zone, 1, 2);
  const int om = digitsAt(zone, 4, 2);
  if (oh < 0 || oh > 23 || om < 0 || om > 59) return bad();
  t.offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
  return t;
}

bool keyMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  size_t k = 0;
  for (const char want : name) {
    if (k >= key.size()) return false;
    char got = key[k];
    if (key.substr(k).starts_with("\xE2\x84\xAA")) {  // Kelvin sign
      got = 'k';
      k += 3;
    } else if (key.substr(k).starts_with("\xC5\xBF")) {  // long s
      got = 's';
      k += 2;
    } else {
      ++k;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(got) != lower(want)) return false;
  }
  return k == key.size();
}

Error kindError(const Value& value, const std::string& path, std::string_view wanted) {
  if (path.empty()) return errorf("cannot decode JSON %s into a value of type %s", kindName(value), wanted);
  return errorf("cannot decode JSON %s into field %s of type %s", kindName(value), path, wanted);
}

std::string entryPath(const std::string& path, std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = path + "[\"";
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"]";
}

Status decodeObject(Value& value, const std::vector<Field>& fields, const std::string& path) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(kindError(value, path, "object"));
  for (auto& [key, item] : value.items()) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.name == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (keyMatches(key, f.name)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr || item.is_null()) continue;
    const std::string childPath = path.empty() ? std::string(match->name) : path + "." + std::string(match->name);
    if (auto s = match->decode(item, childPath); !s) return s;
  }
  return {};
}

Status decodeInto(Value& value, std::string& out, const std::string& path) {
  if (!value.is_string()) return fail(kindError(value, path, "string"));
  out = std::move(value.get_ref<std::string&>());
  return {};
}

Status decodeInto(Value& value, bool& out, const std::string& path) {
  if (!value.is_boolean()) return fail(kindError(value, path, "boolean"));
  out = value.get<bool>();
  return {};
}

Status decodeInto(Value& value, std::int64_t& out, const std::string& path) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(kindError(value, path, "integer"));
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!value.is_number_integer()) return fail(kindError(value, path, "integer"));
  out = value.get<std::int64_t>();
  return {};
}

Status decodeInto(Value& value, DateTime& out, const std::string& path) {
  if (!value.is_string()) return fail(kindError(value, path, "date-time"));
  auto t = parseDateTime(value.get_ref<const std::string&>());
  if (!t) return fail(t.error());
  out = *t;
  return {};
}

Status decodeInto(Value& value, Value& out, const std::string&) {
  out = std::move(value);
  return {};
}

}  // namespace quillet::json
