#include "pkg/provenance/errors/error.h"

namespace quillet {

Error::Error(std::string message) : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), std::make_shared<const Error>(std::move(cause))})) {}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_ == target.rep_) return true;
  }
  return false;
}

namespace detail {

Error format(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  const Error* cause = nullptr;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '+' && i + 1 < fmt.size()) verb = fmt[++i];  // %+v reads as %v
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    bool ok = true;
    switch (verb) {
      case 's':
        if (auto* s = std::get_if<std::string_view>(&arg))
          out.append(*s);
        else
          ok = false;
        break;
      case 'd':
        if (auto* v = std::get_if<std::int64_t>(&arg))
          out += std::to_string(*v);
        else if (auto* u = std::get_if<std::uint64_t>(&arg))
          out += std::to_string(*u);
        else
          ok = false;
        break;
      case 'v':
        if (auto* s = std::get_if<std::string_view>(&arg))
          out.append(*s);
        else if (auto* v = std::get_if<std::int64_t>(&arg))
          out += std::to_string(*v);
        else if (auto* u = std::get_if<std::uint64_t>(&arg))
          out += std::to_string(*u);
        else
          out += std::get<const Error*>(arg)->message();
        break;
      case 'w':
        if (auto* e = std::get_if<const Error*>(&arg); e != nullptr && cause == nullptr) {
          out += (*e)->message();
          cause = *e;
        } else {
          ok = false;
        }
        break;
      default:
        ok = false;
    }
    if (!ok) {
      out += "%!";
      out.push_back(verb);
      out += "(BAD)";
    }
  }
  if (cause != nullptr) return Error(std::move(out), *cause);
  return Error(std::move(out));
}

}  // namespace detail
}  // namespace quillet
