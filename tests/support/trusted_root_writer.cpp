/*
 * Turns the keys and certificates held by a TrustedRootWriter into one JSON document. json()
 * passes each of its four lists through all(), with log() for both kinds of log and authority()
 * for both kinds of authority. Values are written without checks, so a test can also produce a
 * document that a reader refuses.
 */
#include "tests/support/trusted_root_writer.h"

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/trust/tuf_metadata.h"

namespace quillet::testing {
namespace {

using Json = nlohmann::ordered_json;

std::string time(std::int64_t t) { return trust::tuf::formatTime(trust::tuf::TimePoint(std::chrono::seconds(t))); }

// An unset bound is left out, not written as null; with neither bound set the result is an empty
// object.
Json window(const TrustedRootWriter::Window& w) {
  Json out = Json::object();
  if (w.start) out["start"] = time(*w.start);
  if (w.end) out["end"] = time(*w.end);
  return out;
}

Json log(const TrustedRootWriter::Log& log) {
  Bytes id;
  // An explicit ID serves logs such as TiledLog, whose ID is not the hash of the DER key.
  if (log.logId) {
    id = *log.logId;
  } else {
    const auto digest = crypto::sha256(log.key);
    id.assign(digest.begin(), digest.end());
  }
  return Json{
      {"baseUrl", log.baseUrl},
      {"hashAlgorithm", "SHA2_256"},
      {"publicKey",
       {{"rawBytes", base64::encode(log.key)}, {"keyDetails", log.keyDetails}, {"validFor", window(log.validFor)}}},
      {"logId", {{"keyId", base64::encode(id)}}},
  };
}

Json authority(const TrustedRootWriter::Authority& ca) {
  Json certs = Json::array();
  for (const auto& cert : ca.chain) certs.push_back({{"rawBytes", base64::encode(cert.der())}});
  return Json{
      {"subject", {{"organization", ca.organization}, {"commonName", ca.commonName}}},
      {"uri", ca.uri},
      {"certChain", {{"certificates", certs}}},
      {"validFor", window(ca.validFor)},
  };
}

template <class T, class F>
Json all(const std::vector<T>& items, F write) {
  // An empty list gives [], so the document has all of its members even when nothing was added.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

}  // namespace

Json TrustedRootWriter::json() const {
  return Json{
      {"mediaType", mediaType},
      {"tlogs", all(tlogs, log)},
      {"certificateAuthorities", all(certificateAuthorities, authority)},
      {"ctlogs", all(ctlogs, log)},
      {"timestampAuthorities", all(timestampAuthorities, authority)},
  };
}

}  // namespace quillet::testing
