// Snippets for the build-time checks of the error type, one per CHECK_*
// macro (see tests/CMakeLists.txt). CHECK_FINE must compile warning-free; each
// other snippet must be refused by the compiler for the reason its test names.
#include <cstdint>
#include <string>

#include "pkg/provenance/errors/error.h"

namespace quillet {

Status check();
Result<int> count();
const Error kCause = Error::sentinel("cause");

void snippet() {
#if defined(CHECK_FINE)
  // Every verb with the arguments it takes, results looked at or dropped on purpose.
  const std::string text = "t";
  const Error a = errorf("%s %s %s %d %d %v %v %+v %% %w", "lit", text, std::string_view(text), -1, std::uint64_t{2},
                         kCause, 3, text, kCause);
  const std::string b = sprintf("%v", a);
  const Error c = errorf(runtimeFormat(b), 1);
  if (!check()) return;
  (void)count();  // dropped on purpose
  const Result<int> n = count();
  (void)n.value_or(c.message().size());
#elif defined(CHECK_UNKNOWN_VERB)
  (void)errorf("%x", 1);
#elif defined(CHECK_LONE_PERCENT)
  (void)errorf("50%");
#elif defined(CHECK_MORE_VERBS)
  (void)errorf("%s and %s", "one");
#elif defined(CHECK_FEWER_VERBS)
  (void)sprintf("%s", "one", "two");
#elif defined(CHECK_TWO_W)
  (void)errorf("%w: %w", kCause, kCause);
#elif defined(CHECK_W_OF_TEXT)
  (void)errorf("reading: %w", kCause.message());
#elif defined(CHECK_S_OF_NUMBER)
  (void)errorf("size %s", 5);
#elif defined(CHECK_D_OF_TEXT)
  (void)errorf("size %d", "5");
#elif defined(CHECK_UNPRINTABLE)
  (void)errorf("ratio %v", 1.5);
#elif defined(CHECK_NOT_CONSTANT)
  const std::string format = "%s";
  (void)errorf(format, "x");
#elif defined(CHECK_DROPPED_STATUS)
  check();
#elif defined(CHECK_DROPPED_RESULT)
  count();
#endif
}

}  // namespace quillet
