/*
 * Builds bundle JSON for tests out of transparency log records, a signed envelope and a
 * certificate chain. bundleEntry reshapes one log record, and its results are passed to
 * bundleJson, which adds the certificates and the envelope. Ordered JSON keeps members in the
 * order written here. Input that lacks a needed field or does not decode ends in an exception.
 */
#include "tests/support/bundle_maker.h"

#include <stdexcept>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"

namespace quillet::testing {
namespace {

// Re-encodes the bytes and not the text: "010203" is three bytes and becomes "AQID".
std::string hexToBase64(const std::string& hexText) {
  auto bytes = hex::decode(hexText);
  if (!bytes) throw std::runtime_error("not hex: " + hexText);
  return base64::encode(*bytes);
}

}  // namespace

nlohmann::ordered_json bundleEntry(const nlohmann::json& record, const std::string& checkpoint) {
  // The body is decoded just to read its kind and version; the entry carries the original base64
  // text unchanged.
  const auto body = base64::decode(record.at("body").get<std::string>());
  if (!body) throw std::runtime_error("entry body is not base64");
  const auto proposed = nlohmann::json::parse(toText(*body));
  const auto& verification = record.at("verification");
  const auto& proof = verification.at("inclusionProof");
  nlohmann::ordered_json hashes = nlohmann::ordered_json::array();
  for (const auto& h : proof.at("hashes")) hashes.push_back(hexToBase64(h.get<std::string>()));
  // Integers are written as decimal strings. The outer logIndex comes from the record and the
  // inner one from its inclusion proof, so the two may differ.
  return {
      {"logIndex", std::to_string(record.at("logIndex").get<std::int64_t>())},
      {"logId", {{"keyId", hexToBase64(record.at("logID").get<std::string>())}}},
      {"kindVersion", {{"kind", proposed.at("kind")}, {"version", proposed.at("apiVersion")}}},
      {"integratedTime", std::to_string(record.at("integratedTime").get<std::int64_t>())},
      {"inclusionPromise", {{"signedEntryTimestamp", verification.at("signedEntryTimestamp")}}},
      {"inclusionProof",
       {{"logIndex", std::to_string(proof.at("logIndex").get<std::int64_t>())},
        {"rootHash", hexToBase64(proof.at("rootHash").get<std::string>())},
        {"treeSize", std::to_string(proof.at("treeSize").get<std::int64_t>())},
        {"hashes", hashes},
        {"checkpoint", {{"envelope", checkpoint}}}}},
      {"canonicalizedBody", record.at("body")},
  };
}

nlohmann::ordered_json bundleJson(std::string_view mediaType, std::string_view envelopeJson,
                                  const std::vector<crypto::Certificate>& chain,
                                  const std::vector<nlohmann::ordered_json>& entries) {
  nlohmann::ordered_json material = nlohmann::ordered_json::object();
  // Any media type containing "0.3" takes the single certificate form, which uses the first of the
  // chain and throws if the chain is empty. Other types list the whole chain in order.
  if (mediaType.find("0.3") != std::string_view::npos) {
    material["certificate"] = {{"rawBytes", base64::encode(chain.at(0).der())}};
  } else {
    nlohmann::ordered_json certs = nlohmann::ordered_json::array();
    for (const auto& c : chain) certs.push_back({{"rawBytes", base64::encode(c.der())}});
    material["x509CertificateChain"] = {{"certificates", certs}};
  }
  material["tlogEntries"] = entries;
  const auto env = nlohmann::ordered_json::parse(envelopeJson);
  nlohmann::ordered_json sigs = nlohmann::ordered_json::array();
  // Copies just the sig member, so anything else in a signature object, such as a key id, is
  // dropped.
  for (const auto& s : env.at("signatures")) sigs.push_back({{"sig", s.at("sig")}});
  return {
      {"mediaType", std::string(mediaType)},
      {"verificationMaterial", material},
      {"dsseEnvelope", {{"payload", env.at("payload")}, {"payloadType", env.at("payloadType")}, {"signatures", sigs}}},
  };
}

}  // namespace quillet::testing
