#include "pkg/provenance/codec/json_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/long_strings.h"
#include "pkg/provenance/codec/rfc3339.h"

namespace quillet::json {
namespace {

// A long string left out of the reader's input and kept as a view for a
// Text field travels as a binary value (which JSON text never gives) of the
// view's address and length.
Value viewMarker(std::string_view text) {
  const char* data = text.data();
  const size_t size = text.size();
  Value::binary_t::container_type bytes(sizeof data + sizeof size);
  std::memcpy(bytes.data(), &data, sizeof data);
  std::memcpy(bytes.data() + sizeof data, &size, sizeof size);
  return Value::binary(std::move(bytes));
}

std::string_view viewOfMarker(const Value& v) {
  const auto& bytes = v.get_binary();
  const char* data = nullptr;
  size_t size = 0;
  std::memcpy(&data, bytes.data(), sizeof data);
  std::memcpy(&size, bytes.data() + sizeof data, sizeof size);
  return {data, size};
}

// Builds the parsed value for a shape from the reader's events, in one pass:
// every value is placed once and never looked at again, except that a
// value that is only checked is replaced, when it is complete, by null or a
// discarded value. Duplicate keys keep the last value at the place of the
// first, as the DOM reader does.
class ShapedReader final : public nlohmann::json_sax<Value> {
 public:
  // `longStrings`: the strings left out of the reader's input, put back here.
  // `budget`: what the kept value may cost (nullptr: no bound).
  ShapedReader(const Shape* root, LongStrings* longStrings, MemoryBudget* budget)
      : root_(root), longStrings_(longStrings), budget_(budget) {}

  Tree& result() { return result_; }
  bool tooDeep() const { return tooDeep_; }
  const std::optional<Error>& error() const { return error_; }

  bool null() override { return scalar(Value(nullptr)); }
  bool boolean(bool v) override { return scalar(Value(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Value(v)); }
  // The reader's token buffer is cleared before its next token: the text
  // can be moved out rather than copied.
  bool string(string_t& v) override {
    const std::optional<std::string_view> whole = longStrings_->next();
    const Place p = next();
    if (p.at == nullptr) return !error_;
    const bool copied = !(whole && p.shape != nullptr && p.shape->view);
    if (copied && !chargeText(whole ? whole->size() : v.size())) return false;
    if (!whole) {
      *p.at = std::move(v);
    } else if (p.shape != nullptr && p.shape->view) {
      *p.at = viewMarker(*whole);
    } else {
      *p.at = std::string(*whole);
    }
    finish(*p.at, p.shape);
    return true;
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return start(false); }
  bool start_array(std::size_t) override { return start(true); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& key) override {
    if (const auto whole = longStrings_->next()) key.assign(*whole);
    Frame& f = stack_.back();
    f.slot = nullptr;
    if (f.node == nullptr || f.drop) return true;
    const Shape* shape = nullptr;
    if (f.shape != nullptr && f.shape->kind == Shape::Kind::kMap) {
      shape = f.shape->element;
    } else if (f.shape != nullptr && f.shape->kind == Shape::Kind::kRecord) {
      shape = fieldShape(*f.shape, key);
      if (shape == nullptr || shape->kind == Shape::Kind::kSkip) return true;
    }
    if (!charge(2 * MemoryBudget::kPerValue) || !chargeText(key.size())) return false;
    f.slot = &f.members.slot(*f.node, std::move(key));
    dismantle(*f.slot);  // a repeated name: its earlier value goes
    *f.slot = Value();
    f.slotShape = shape;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = readerError(e);
    return false;
  }

 private:
  struct Frame {
    Value* node;         // nullptr: the container is not kept
    const Shape* shape;  // nullptr: keep everything
    bool isArray;
    bool drop;              // the wrong kind for its shape: kept empty
    Value* slot = nullptr;  // objects: where the value after the last key goes
    const Shape* slotShape = nullptr;
    MemberIndex members{};   // objects: the kept members by name
    size_t leftAtStart = 0;  // the budget before the contents were charged
  };
  struct Place {
    Value* at;  // nullptr: not kept
    const Shape* shape;
  };

  // A record's field for `key`: exact match first, then the folded one.
  static const Shape* fieldShape(const Shape& record, const std::string& key) {
    for (const auto& [name, shape] : record.fields) {
      if (name == key) return shape;
    }
    for (const auto& [name, shape] : record.fields) {
      if (keyMatches(key, name)) return shape;
    }
    return nullptr;
  }

  static bool fits(const Shape& s, bool isArray) {
    if (s.kind == Shape::Kind::kAny) return true;
    return isArray ? s.kind == Shape::Kind::kList : (s.kind == Shape::Kind::kRecord || s.kind == Shape::Kind::kMap);
  }

  // Where the next value goes, and its shape.
  Place next() {
    if (stack_.empty()) return {&result_, root_};
    Frame& f = stack_.back();
    if (f.node == nullptr || f.drop) return {nullptr, nullptr};
    if (f.isArray) {
      const Shape* shape = f.shape != nullptr ? f.shape->element : nullptr;
      // A list that is only checked, of elements that are only checked,
      // needs no more than its failed elements: one that passed (null) is
      // overwritten by the next, so memory follows no list's length.
      const bool reuse = f.shape != nullptr && f.shape->check != nullptr && shape != nullptr &&
                         shape->check != nullptr && !f.node->empty() && f.node->back().is_null();
      if (!reuse) {
        if (!charge(MemoryBudget::kPerValue)) return {nullptr, nullptr};
        f.node->push_back(Value());
      }
      if (shape != nullptr && shape->kind == Shape::Kind::kSkip) return {nullptr, nullptr};
      return {&f.node->back(), shape};
    }
    Place p{f.slot, f.slotShape};
    f.slot = nullptr;
    return p;
  }

  // A complete value that is only checked gives way to its verdict.
  static void finish(Value& v, const Shape* shape) {
    if (shape == nullptr || shape->check == nullptr || v.is_null()) return;
    const bool passed = shape->check(v);
    dismantle(v);
    v = passed ? Value() : Value(Value::value_t::discarded);
  }

  // Charges the budget for what is about to be kept; a spent budget stops
  // the reader.
  bool charge(size_t bytes) {
    if (budget_ == nullptr || budget_->charge(bytes)) return true;
    error_ = Error("invalid JSON: the value takes too much memory for the size of its text");
    return false;
  }

  bool chargeText(size_t bytes) {
    if (budget_ == nullptr || budget_->chargeText(bytes)) return true;
    return charge(bytes);  // spent: the same refusal as any other charge
  }

  bool scalar(Value v) {
    const Place p = next();
    if (p.at == nullptr) return !error_;
    *p.at = std::move(v);
    finish(*p.at, p.shape);
    return true;
  }

  bool start(bool isArray) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      tooDeep_ = true;
      return false;
    }
    const Place p = next();
    if (error_) return false;
    if (p.at != nullptr) *p.at = isArray ? Value::array() : Value::object();
    const bool drop = p.at != nullptr && p.shape != nullptr && !fits(*p.shape, isArray);
    stack_.push_back(Frame{p.at, p.shape, isArray, drop});
    if (budget_ != nullptr) stack_.back().leftAtStart = budget_->left();
    return true;
  }

  bool end() {
    const Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.node != nullptr) {
      finish(*f.node, f.shape);
      // A value only checked is now its verdict: what its contents took is
      // free again, so that checking follows no list's length.
      if (budget_ != nullptr && f.shape != nullptr && f.shape->check != nullptr) {
        budget_->refund(f.leftAtStart - budget_->left());
      }
    }
    return true;
  }

  const Shape* root_;
  LongStrings* longStrings_;
  MemoryBudget* budget_;
  Tree result_;  // dismantled if the reading stops on an exception
  std::vector<Frame> stack_;
  bool tooDeep_ = false;
  std::optional<Error> error_;
};

std::string_view kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::binary:
      return "binary";
    case Value::value_t::discarded:
      return "value";
    default:
      return "number";
  }
}

// One reading of the reader's input [begin, end), the strings left out of
// it being `longStrings`.
template <class It>
Result<Tree> readShaped(It begin, It end, const Shape* shape, LongStrings& longStrings,
                        std::optional<MemoryBudget> budget) {
  ShapedReader reader(shape, &longStrings, budget ? &*budget : nullptr);
  try {
    Value::sax_parse(begin, end, &reader, Value::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(readerError(e));
  }
  if (reader.tooDeep()) return fail(tooDeepError());
  if (reader.error()) return fail(*reader.error());
  return std::move(reader.result());
}

}  // namespace

Result<Tree> parse(std::string_view text, const Shape* shape, std::optional<MemoryBudget> budget) {
  if (auto s = checkBeforeReading(text); !s) return fail(s.error());
  // The long strings are left out of the reader's input (long_strings.h);
  // a text that fails so is read again whole, for the reader's own message.
  LongStrings longStrings = LongStrings::find(text);
  if (!longStrings.empty()) {
    const SplicedText input(longStrings);
    if (auto value = readShaped(input.begin(), input.end(), shape, longStrings, budget)) return value;
  }
  LongStrings none;
  return readShaped(text.begin(), text.end(), shape, none, budget);
}

Result<DateTime> parseDateTime(std::string_view text) {
  auto t = rfc3339::read(text, rfc3339::kStatementTimes);
  if (!t) return fail(errorf("parsing time \"%s\": not an RFC 3339 date-time", text));
  return *t;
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
  std::string out = path + "[\"";
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      hex::appendByte(out, c);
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

Status decodeInto(Value& value, Text& out, const std::string& path) {
  if (value.is_binary()) {
    out = Text::viewing(viewOfMarker(value));
    return {};
  }
  if (!value.is_string()) return fail(kindError(value, path, "string"));
  out = Text(std::move(value.get_ref<std::string&>()));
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
  dismantle(out);
  out = std::move(value);
  return {};
}

}  // namespace quillet::json
