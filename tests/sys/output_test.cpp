#include "pkg/provenance/sys/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace quillet::sys {
namespace {

// A pipe whose writing end does not block, read only after a while: the
// writer finds it full (EAGAIN) many times over and must wait, not fail.
TEST(Output, NonBlockingPipeReadLateGetsEveryByte) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (1u << 20); ++i) t += "line " + std::to_string(i) + " of a long statement;";
    return t;
  }();
  struct Case {
    std::string name;
    Status (*write)(int fd, std::string_view text);
    std::string want;
  } cases[] = {
      {"writeAll", &writeAll, text},
      {"writeLine", &writeLine, text + "\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    const Status written = c.write(fds[1], text);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(written.has_value()) << c.name << ": " << written.error().message();
    EXPECT_EQ(got.size(), c.want.size()) << c.name;
    EXPECT_TRUE(got == c.want) << c.name;
  }
}

// Real failures still fail, with the system's words.
TEST(Output, WriteErrorsAreReported) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  ::close(fds[0]);
  auto st = writeLine(fds[1], "nobody reads this");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "broken pipe");
  ::close(fds[1]);
  st = writeAll(fds[1], "closed");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "bad file descriptor");
}

}  // namespace
}  // namespace quillet::sys
