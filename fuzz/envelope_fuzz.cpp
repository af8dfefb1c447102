// A whole provenance file: the envelope reader, then every statement reader
// and ref check on what it gives.
#include "fuzz/input.h"
#include "fuzz/statement_checks.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = EnvelopeFromBytes(ByteView(data, size));
  if (env) fuzz::checkStatementReaders(*env, size);
  return 0;
}
