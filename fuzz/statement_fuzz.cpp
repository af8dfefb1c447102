// The statement inside an envelope: the input is the payload's JSON, which
// every reader decodes afresh.
#include "fuzz/input.h"
#include "fuzz/statement_checks.h"
#include "pkg/provenance/codec/base64.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DsseEnvelope env;
  env.payloadType = "application/vnd.in-toto+json";
  env.payload = base64::encode(ByteView(data, size));
  fuzz::checkStatementReaders(env, size);
  return 0;
}
