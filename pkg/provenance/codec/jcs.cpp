#include "pkg/provenance/codec/jcs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/codec/utf8.h"

namespace quillet::jcs {
namespace {

// Decodes UTF-8 into UTF-16 code units, or fails on malformed input
// (overlong forms, surrogates, values above U+10FFFF, truncation).
Result<std::u16string> toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const utf8::Rune r = utf8::decodeRune(s.substr(i));
    switch (r.fault) {
      case utf8::Fault::kNone:
        break;
      case utf8::Fault::kBadByte:
        return fail(errorf("invalid UTF-8 byte at offset %d", i + r.faultAt));
      case utf8::Fault::kTruncated:
        return fail(errorf("truncated UTF-8 sequence at offset %d", i));
      case utf8::Fault::kBadSequence:
        return fail(errorf("invalid UTF-8 sequence at offset %d", i));
    }
    std::uint32_t cp = r.value;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += r.size;
  }
  return out;
}

Status writeString(std::string& out, std::string_view s) {
  if (auto valid = toUtf16(s); !valid) return fail(valid.error());
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          hex::appendByte(out, static_cast<std::uint8_t>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return {};
}

// An integer is written as the double nearest to it. That keeps its value
// when the double holds it exactly, or when the integer's own text already is
// that double's canonical text (as "9223372036854776000" is for 2^63), so
// that canonical output reads back to itself; any other integer would be
// written as another number.
template <class Int>
Result<double> exactDouble(Int v) {
  const auto d = static_cast<double>(v);
  // 2^63 and 2^64 are not representable in the integer types: compare there
  // before converting back.
  const double limit = std::is_signed_v<Int> ? 9223372036854775808.0 : 18446744073709551616.0;
  if (d < limit && static_cast<Int>(d) == v) return d;
  if (formatNumber(d) == std::to_string(v)) return d;
  return fail(errorf("integer %d has no exact IEEE 754 double form", v));
}

// `depth` counts the arrays and objects around `value`, itself included
// when it is one; the writer recurses once per level.
Status write(std::string& out, const nlohmann::json& value, int depth);

// Members in the order of their names' UTF-16 code units.
Status writeObject(std::string& out, const nlohmann::json::object_t& object, int depth) {
  std::vector<std::pair<std::u16string, const nlohmann::json::object_t::value_type*>> members;
  members.reserve(object.size());
  for (const auto& member : object) {
    auto key = toUtf16(member.first);
    if (!key) return fail(key.error());
    members.emplace_back(std::move(*key), &member);
  }
  std::ranges::sort(members, {}, &decltype(members)::value_type::first);
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : members) {
    if (!first) out.push_back(',');
    first = false;
    if (auto st = writeString(out, member->first); !st) return st;
    out.push_back(':');
    if (auto st = write(out, member->second, depth); !st) return st;
  }
  out.push_back('}');
  return {};
}

Status write(std::string& out, const nlohmann::json& value, int depth) {
  using Type = nlohmann::json::value_t;
  if (value.is_structured() && ++depth > json::kMaxDepth) {
    return fail(errorf("nested deeper than %d levels", json::kMaxDepth));
  }
  switch (value.type()) {
    case Type::null:
      out += "null";
      return {};
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Type::string:
      return writeString(out, value.get_ref<const std::string&>());
    case Type::number_integer: {
      auto d = exactDouble(value.get<std::int64_t>());
      if (!d) return fail(d.error());
      out += formatNumber(*d);
      return {};
    }
    case Type::number_unsigned: {
      auto d = exactDouble(value.get<std::uint64_t>());
      if (!d) return fail(d.error());
      out += formatNumber(*d);
      return {};
    }
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) return fail("NaN and infinite numbers have no JSON form");
      out += formatNumber(d);
      return {};
    }
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = write(out, item, depth); !st) return st;
      }
      out.push_back(']');
      return {};
    }
    case Type::object:
      return writeObject(out, value.get_ref<const nlohmann::json::object_t&>(), depth);
    case Type::binary:
      return fail("binary values have no JSON form");
    case Type::discarded:
      return fail("discarded value has no JSON form");
  }
  return fail("unknown JSON value");
}

}  // namespace

// The shortest round-trip digits come from std::to_chars; the layout is
// ECMAScript's Number::toString: with digits d1..dk and the value
// 0.d1..dk * 10^n, plain notation when -6 < n <= 21, else d1.d2..dke±(n-1).
std::string formatNumber(double value) {
  if (value == 0) return "0";  // also -0
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;

  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

Result<std::string> canonicalize(const nlohmann::json& value) {
  std::string out;
  if (auto st = write(out, value, 0); !st) return fail(st.error());
  return out;
}

Result<std::string> internal::canonicalizeText(std::string_view text) {
  // The reader keeps the last of two equal member names; the scheme forbids
  // them, so the names of each open object are tracked while reading.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  auto track = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open.emplace_back();
    } else if (event == Event::object_end) {
      open.pop_back();
    } else if (event == Event::key && !open.empty()) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!open.back().insert(name).second && duplicate.empty()) duplicate = name;
    }
    return true;
  };
  auto value = json::parseStrict<nlohmann::json>(text, track);
  if (!value) return fail(value.error());
  if (!duplicate.empty()) return fail(errorf("duplicate member name \"%s\"", duplicate));
  return canonicalize(*value);
}

}  // namespace quillet::jcs
