// Placeholder entry point; refuses to verify anything.
#include <cstdio>

int main() {
  std::fputs("verification failed: transparency log verification is not available in this build\n", stderr);
  return 2;
}
