// Bundles for tests, made from what a test log serves: an entry's REST
// record, turned into a bundle's log entry with a checkpoint of the log, and
// the whole bundle around a DSSE envelope and a signing certificate.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/crypto/certificate.h"

namespace quillet::testing {

// The three bundle versions, by their media types.
inline constexpr std::string_view kBundleV01 = "application/vnd.dev.sigstore.bundle+json;version=0.1";
inline constexpr std::string_view kBundleV02 = "application/vnd.dev.sigstore.bundle+json;version=0.2";
inline constexpr std::string_view kBundleV03 = "application/vnd.dev.sigstore.bundle.v0.3+json";

// A bundle's log entry from the log's REST record of it (FakeLog::record)
// and the signed checkpoint of the proof's tree (FakeLog::checkpoint):
// integers as decimal texts, hex as base64, kindVersion read from the body.
nlohmann::ordered_json bundleEntry(const nlohmann::json& record, const std::string& checkpoint);

// The bundle of `mediaType` around `envelopeJson` (a DSSE envelope's JSON
// text) and `chain` (the signing certificate first): 0.3 carries
// verificationMaterial.certificate (the first only), 0.1 and 0.2 an
// x509CertificateChain.
nlohmann::ordered_json bundleJson(std::string_view mediaType, std::string_view envelopeJson,
                                  const std::vector<crypto::Certificate>& chain,
                                  const std::vector<nlohmann::ordered_json>& entries);

}  // namespace quillet::testing
