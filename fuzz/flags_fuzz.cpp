// The flag parser on arbitrary command lines: the input is the argument
// list, arguments separated by NUL bytes. A successful parse, written back
// as "--name=value" arguments, must parse to the same values.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "pkg/flags/flags.h"

using quillet::fuzz::require;

namespace {

// Collects each occurrence of a repeatable flag in order. No text is refused, so this value never
// causes a parse error itself.
class ListValue : public quillet::flags::Value {
 public:
  explicit ListValue(std::vector<std::string>* items) : items_(items) {}
  bool set(std::string_view text) override {
    items_->emplace_back(text);
    return true;
  }
  std::string string() const override {
    std::string out;
    // Items "a" and "b" give "a, b". An item may itself hold a comma, so the round trip compares
    // the vectors and not this text.
    for (size_t i = 0; i < items_->size(); ++i) out += (i ? ", " : "") + (*items_)[i];
    return out;
  }

 private:
  // Borrowed from the caller: the list must exist for as long as the flag set may call set or
  // string.
  std::vector<std::string>* items_;
};

struct Parsed {
  quillet::flags::FlagSet::Outcome outcome;
  std::string message;
  std::vector<std::string> texts;  // the text flags' values
  // Tells a flag given as empty from one not given; same index as texts and kNames.
  std::vector<bool> set;           // whether each text flag was set
  std::vector<std::string> list;
  std::vector<std::string> rest;
};

const char* const kNames[] = {"provenance", "artifact-path", "source", "branch", "tag", "versioned-tag"};

Parsed parse(const std::vector<std::string>& args) {
  quillet::flags::FlagSet flags("fuzz");
  std::vector<std::string*> values;
  // Only "branch" starts with 'b', so it alone has a non-empty default.
  for (const char* name : kNames)
    values.push_back(&flags.stringFlag(name, name[0] == 'b' ? "main" : "", "usage\ntext"));
  Parsed p;
  flags.var(std::make_unique<ListValue>(&p.list), "filename", "a list");
  p.outcome = flags.tryParse(args, &p.message);
  for (size_t i = 0; i < values.size(); ++i) {
    // Copied out because the pointers lead to values registered with the local flag set.
    p.texts.push_back(*values[i]);
    p.set.push_back(flags.isSet(kNames[i]));
  }
  p.rest = flags.args();
  const std::string usage = flags.usage();
  require(usage.starts_with("Usage of fuzz:\n"), "usage listing starts with its header");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty()) {
    size_t start = 0;
    while (true) {
      const size_t end = input.find('\0', start);
      // With no further NUL, the count is npos - start, which substr cuts to what is left.
      // "a\0\0b" gives "a", "" and "b"; a trailing NUL adds a last empty argument.
      args.emplace_back(input.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  const Parsed first = parse(args);
  using Outcome = quillet::flags::FlagSet::Outcome;
  require((first.outcome == Outcome::kError) == !first.message.empty(), "an error, and only an error, has a message");
  if (first.outcome != Outcome::kOk) return 0;
  // Must come before the comparison below, whose args.end() - size would otherwise point before
  // the first argument.
  require(first.rest.size() <= args.size(), "the arguments left are a tail of the input");
  require(std::equal(first.rest.begin(), first.rest.end(), args.end() - static_cast<std::ptrdiff_t>(first.rest.size())),
          "the arguments left are a tail of the input");

  std::vector<std::string> canonical;
  for (size_t i = 0; i < first.texts.size(); ++i) {
    // Unset flags are left out so that the second parse reports them unset too. The "=" form keeps
    // an empty value, as in "--tag=", or one starting with a dash inside its own argument.
    if (first.set[i]) canonical.push_back(std::string("--") + kNames[i] + "=" + first.texts[i]);
  }
  for (const auto& item : first.list) canonical.push_back("-filename=" + item);
  // Ends the flags, so that a left argument such as "-x" is not read as one.
  canonical.push_back("--");
  canonical.insert(canonical.end(), first.rest.begin(), first.rest.end());
  const Parsed second = parse(canonical);
  require(second.outcome == Outcome::kOk, "the written-back command line parses");
  require(second.texts == first.texts && second.set == first.set, "text flags survive the round trip");
  require(second.list == first.list, "list items survive the round trip in order");
  require(second.rest == first.rest, "left arguments survive the round trip");
  return 0;
}
