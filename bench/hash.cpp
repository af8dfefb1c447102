// Hashes one file through quillet's artifact hashing path and prints the
// digest, like `sha256sum` does. Used by bench/hash.sh.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "cmd/quillet/artifact_hash.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/sys/output.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    quillet::sys::writeStderr("usage: bench_hash FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    quillet::sys::writeStderr(quillet::terminal::asGiven(quillet::sys::fileError("open", argv[1], errno).message()) +
                              "\n");
    return 1;
  }
  // The descriptor is freshly opened, so hashing starts at byte 0 and covers the whole file.
  // hashArtifact leaves it open, so it is closed here, before the result is looked at, on success
  // and failure alike.
  auto hash = quillet::hashArtifact(fd, argv[1]);
  ::close(fd);
  if (!hash) {
    quillet::sys::writeStderr(quillet::terminal::asGiven(hash.error().message()) + "\n");
    return 1;
  }
  // Digest, two spaces and the file name follow sha256sum's line layout.
  if (auto st = quillet::sys::writeStdout(*hash + "  " + argv[1] + "\n"); !st) {
    quillet::sys::writeStderr(quillet::terminal::format("write: %s\n", st.error().message()));
    return 1;
  }
  return 0;
}
