// Prints the build stamps and a random identifier, then writes the text of
// -content into every file named by a -filename flag, in order.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/flags/flags.h"
#include "samples/pallister/files.h"
#include "samples/stampshow/build_stamps.h"
#include "samples/stampshow/stamps.h"

namespace {

// The repeatable -filename flag: each occurrence appends one name.
class arrayFlags : public quillet::flags::Value {
 public:
  bool set(std::string_view text) override {
    names_.emplace_back(text);
    return true;
  }
  std::string string() const override {
    std::string out;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out.append(", ");
      out.append(names_[i]);
    }
    return out;
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillet::samples;
  ignoreBrokenPipes();
  const std::string identifier = randomIdentifier();
  printStamps(buildStamps, identifier);

  quillet::flags::FlagSet flags(argc > 0 ? argv[0] : "");
  auto filenames = std::make_unique<arrayFlags>();
  const arrayFlags& names = *filenames;
  flags.var(std::move(filenames), "filename", "a filename to write out");
  const std::string& content = flags.stringFlag("content", "default", "content to write to the file");
  if (auto exit = flags.parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
    return exit->report();
  }

  for (const std::string& name : names.names()) {
    writeLine(STDOUT_FILENO, "Writing to filename:  " + name);
    if (auto err = writeFile(name, content)) {
      writeLine(STDOUT_FILENO, "error writing to file: " + *err);
      panic(*err);
    }
  }
  return 0;
}
