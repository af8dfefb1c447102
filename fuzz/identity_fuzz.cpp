// The workflow identity read from a signing certificate (its extensions and
// URI name), then the identity check.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/identity.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cert = crypto::Certificate::fromDer(ByteView(data, size));
  if (!cert) return 0;
  for (auto oid : {kOidIssuer, kOidTrigger, kOidCallerHash, kOidCallerRepository}) (void)getExtension(*cert, oid);
  auto id = GetWorkflowInfoFromCertificate(*cert);
  if (!id) return 0;
  require(id->Issuer == getExtension(*cert, kOidIssuer), "the identity's issuer is the extension's");
  (void)VerifyWorkflowIdentity(*id, "some/repo");
  (void)VerifyWorkflowIdentity(*id, id->CallerRepository);
  return 0;
}
