/*
 * Keeps named flag values, fills them from command-line words and builds the help and error texts.
 * Defining a flag stores its value object under its name with a snapshot of its starting text.
 * tryParse walks the words once, hands each value to the flag's set and records the name; parse
 * turns the outcome into an exit status and text. Flags have to be defined before parsing, because
 * an unknown name stops the scan. An error undoes nothing: flags read before it keep their new
 * values.
 */
#include "pkg/flags/flags.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

namespace quillet::flags {
namespace {

// This folder links nothing of the library, so it keeps its own tiny
// unbuffered writer: one write call for any text the kernel takes whole.
void writeStderr(std::string_view text) {
  while (!text.empty()) {
    // The kernel may take only part of the text, so the loop drops what was written and tries the
    // rest. An interrupted call is repeated; another error ends the attempt silently.
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

class StringValue final : public Value {
 public:
  explicit StringValue(std::string initial) : text_(std::move(initial)) {}
  bool set(std::string_view text) override {
    text_.assign(text);
    return true;
  }
  std::string string() const override { return text_; }
  // Hands out the storage itself, so what a later set writes shows through a reference taken
  // before parsing.
  std::string& ref() { return text_; }

 private:
  std::string text_;
};

struct Flag {
  std::unique_ptr<Value> value;
  StringValue* text = nullptr;  // set for text flags: they get "string" and their own storage
  std::string usage;
  // Taken when the flag is defined, so the usage listing shows the starting value even after a
  // parse has changed it.
  std::string defaultText;
};

// Decodes one UTF-8 sequence at the start of `s`. Returns the code point and
// its length, or length 0 when the bytes are no valid, shortest-form sequence.
struct Rune {
  char32_t cp;
  size_t len;
};
// `s` must not be empty, since its first byte is read at once; quote calls this only while text
// remains.
Rune decodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this many bytes. The pair C0 80 decodes to 0,
    // below 0x80, and is refused at the end as an overlong form.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Whether a code point is shown as itself inside quotes. Not printable are
// control and format characters, every space but U+0020, line and paragraph
// separators, private-use code points and noncharacters. Unassigned code
// points are treated as printable: no Unicode tables are carried here.
bool isPrintable(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask ignores the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const Range& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

// Writes exactly `digits` digits, highest first and zero-padded: 0xA0 with 4 digits gives 00a0.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kDigits[(v >> (4 * i)) & 0xF]);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Rune r = decodeRune(text);
    if (r.len == 0) {  // a byte that starts no valid sequence
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
      // Only one byte is dropped, so a valid character right after a broken one is still decoded.
      text.remove_prefix(1);
      continue;
    }
    // Consumed before the switch, so that each `continue` below moves on to the next character.
    text.remove_prefix(r.len);
    switch (r.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintable(r.cp)) {
      // The view has already moved past the character, so its original bytes lie just before
      // data().
      out.append(text.data() - r.len, r.len);
    } else if (r.cp < 0x20 || r.cp == 0x7F) {
      // Code points from U+0080 up never take this form, so \x80 and above stand only for raw
      // invalid bytes.
      out += "\\x";
      appendHex(out, r.cp, 2);
    } else if (r.cp < 0x10000) {
      out += "\\u";
      appendHex(out, r.cp, 4);
    } else {
      out += "\\U";
      appendHex(out, r.cp, 8);
    }
  }
  out.push_back('"');
  return out;
}

struct FlagSet::Impl {
  std::string program;
  // The transparent comparison lets tryParse look up a string_view without building a string.
  std::map<std::string, Flag, std::less<>> formal;  // byte order of names
  std::map<std::string, bool, std::less<>> actual;
  std::vector<std::string> rest;

  Flag& define(std::string name, std::unique_ptr<Value> value, std::string usage) {
    Flag f;
    // Must be read before the next line moves the value away.
    f.defaultText = value->string();
    f.value = std::move(value);
    f.usage = std::move(usage);
    auto [it, inserted] = formal.insert_or_assign(std::move(name), std::move(f));
    return it->second;
  }
};

FlagSet::FlagSet(std::string program) : impl_(std::make_unique<Impl>()) { impl_->program = std::move(program); }
FlagSet::~FlagSet() = default;

std::string& FlagSet::stringFlag(std::string name, std::string defaultValue, std::string usage) {
  auto value = std::make_unique<StringValue>(std::move(defaultValue));
  // The map takes ownership, but the object keeps its heap address, so this pointer still reaches
  // it after the move.
  StringValue* raw = value.get();
  Flag& f = impl_->define(std::move(name), std::move(value), std::move(usage));
  f.text = raw;
  return raw->ref();
}

void FlagSet::var(std::unique_ptr<Value> value, std::string name, std::string usage) {
  impl_->define(std::move(name), std::move(value), std::move(usage));
}

FlagSet::Outcome FlagSet::tryParse(const std::vector<std::string>& args, std::string* message) {
  // Cleared first, so a help request or an error leaves args() empty.
  impl_->rest.clear();
  size_t i = 0;
  auto fail = [&](std::string text) {
    if (message != nullptr) *message = std::move(text);
    return Outcome::kError;
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a plain word or a lone "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string_view value;
    // Only the first '=' splits: "-a=b=c" gives name "a" and value "b=c". "-a=" counts as having a
    // value, the empty text, and so takes no further word.
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = impl_->formal.find(name);
    if (it == impl_->formal.end()) {
      // Asked only after the lookup fails, so a program can define its own "h" or "help".
      if (name == "h" || name == "help") return Outcome::kHelp;
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next word is taken whatever it looks like: "-name -x" sets name to "-x", and even "--"
      // is used up as a value.
      value = args[i++];
    }
    if (!it->second.value->set(value)) {
      return fail("invalid value " + quote(value) + " for flag -" + std::string(name));
    }
    // Reached only after set accepted the value, so a rejected value doesn't mark its flag as set.
    impl_->actual.insert_or_assign(it->first, true);
  }
  impl_->rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

std::optional<Exit> FlagSet::parse(const std::vector<std::string>& args) {
  std::string message;
  switch (tryParse(args, &message)) {
    case Outcome::kOk:
      break;
    case Outcome::kHelp:
      return Exit{0, usage()};
    case Outcome::kError:
      return Exit{2, message + "\n" + usage()};
  }
  return std::nullopt;
}

int Exit::report() const {
  writeStderr(text);
  return status;
}

bool FlagSet::isSet(std::string_view name) const { return impl_->actual.contains(name); }

const std::vector<std::string>& FlagSet::args() const { return impl_->rest; }

std::string FlagSet::usage() const {
  std::string out = "Usage of " + impl_->program + ":\n";
  for (const auto& [name, flag] : impl_->formal) {
    out += "  -" + name + (flag.text != nullptr ? " string" : " value") + "\n    \t";
    for (char c : flag.usage) {
      out.push_back(c);
      if (c == '\n') out += "    \t";
    }
    if (!flag.defaultText.empty()) out += " (default " + quote(flag.defaultText) + ")";
    out.push_back('\n');
  }
  return out;
}

}  // namespace quillet::flags
