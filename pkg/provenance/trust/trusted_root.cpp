/*
 * Turns the text of a trusted-root document into typed logs, authorities and windows, and derives
 * from them the key sets and certificate roots the checks take. Text, file and repository target
 * all end in parse, which reads strict JSON and hands the tree to a Reader made for that one
 * document. The Reader's field calls record a failure in a shared status instead of returning it,
 * so the code reads several members, then tests the status before it dereferences a required
 * value. The first failure ends the whole document; no partial root is returned.
 */
#include "pkg/provenance/trust/trusted_root.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/tuf_metadata.h"

namespace quillet::trust {
namespace {

using json::Need;
using Json = nlohmann::json;

// The repository's target that holds the whole trust root.
constexpr std::string_view kTargetName = "trusted_root.json";

// Compared as whole strings, so another spelling of the version parameter is refused like an
// unknown version.
constexpr std::array<std::string_view, 2> kMediaTypes = {
    "application/vnd.dev.sigstore.trustedroot+json;version=0.1",
    "application/vnd.dev.sigstore.trustedroot+json;version=0.2",
};

// Reads one document; every failure begins with the reader's prefix
// ("trusted root SOURCE").
class Reader {
 public:
  explicit Reader(std::string_view source) : prefix_("trusted root " + std::string(source)), r_(prefix_) {}

  Result<TrustedRoot> document(const Json& doc) {
    TrustedRoot out;
    if (!r_.object(doc, "")) return fail(r_.status().error());
    std::optional<std::string> mediaType;
    r_.text(doc, "mediaType", "", mediaType, Need::kRequired);
    if (!r_.ok()) return fail(r_.status().error());
    // The media type is settled before the lists are read, so a document of another version fails
    // on its version and not on some member whose shape differs.
    if (std::find(kMediaTypes.begin(), kMediaTypes.end(), *mediaType) == kMediaTypes.end()) {
      return fail(errorf("%s: unsupported media type %s", prefix_, *mediaType));
    }
    out.mediaType = std::move(*mediaType);
    if (auto st = each(doc, "tlogs", out.tlogs, &Reader::log); !st) return fail(st.error());
    if (auto st = each(doc, "certificateAuthorities", out.certificateAuthorities, &Reader::authority); !st) {
      return fail(st.error());
    }
    if (auto st = each(doc, "ctlogs", out.ctlogs, &Reader::log); !st) return fail(st.error());
    if (auto st = each(doc, "timestampAuthorities", out.timestampAuthorities, &Reader::authority); !st) {
      return fail(st.error());
    }
    return out;
  }

 private:
  // Each item of the optional array `key`, read by `read` into `out`.
  template <class T>
  Status each(const Json& doc, std::string_view key, std::vector<T>& out,
              Result<T> (Reader::*read)(const Json&, const std::string&)) {
    const Json* items = r_.array(doc, key, "");
    // A null pointer alone is ambiguous, so the status is tested first: an absent array gives an
    // empty list, a member of the wrong kind is an error.
    if (!r_.ok()) return r_.status();
    if (items == nullptr) return {};
    for (size_t i = 0; i < items->size(); ++i) {
      // The index becomes part of the path, so an error in the second log's key is reported under
      // "tlogs.1.publicKey".
      auto item = (this->*read)((*items)[i], std::string(key) + "." + std::to_string(i));
      if (!item) return fail(item.error());
      out.push_back(std::move(*item));
    }
    return {};
  }

  Error at(const std::string& where, const Error& cause) const { return errorf("%s: %s: %w", prefix_, where, cause); }

  Result<ValidityWindow> window(const Json& obj, const std::string& where) {
    const std::string path = json::SortedExactReader::join(where, "validFor");
    const Json* v = r_.object(obj, "validFor", where, Need::kRequired);
    std::optional<std::string> start, end;
    if (v != nullptr) {
      r_.text(*v, "start", path, start, Need::kRequired);
      r_.text(*v, "end", path, end);
    }
    // Past this test `start` is known to be set; a missing validFor skipped both reads above but
    // left its failure in the status.
    if (!r_.ok()) return fail(r_.status().error());
    ValidityWindow out;
    auto from = tuf::parseTime(*start);
    if (!from) return fail(at(path + ".start", from.error()));
    // Whole seconds since the Unix epoch, the unit ctLogKeys compares with `now`:
    // "1970-01-02T00:00:00Z" gives 86400.
    out.start = from->time_since_epoch().count();
    if (end) {
      auto to = tuf::parseTime(*end);
      if (!to) return fail(at(path + ".end", to.error()));
      out.end = to->time_since_epoch().count();
      // An end equal to the start passes, because the end is inclusive.
      if (*out.end < out.start) return fail(errorf("%s: %s: ends before it starts", prefix_, path));
    }
    return out;
  }

  // Reads the items of both `tlogs` and `ctlogs`. The shape of all members is settled before the
  // key is parsed, so `key` cannot be null when its window is read.
  Result<TrustedLog> log(const Json& item, const std::string& where) {
    if (!r_.object(item, where)) return fail(r_.status().error());
    std::optional<std::string> baseUrl, hashAlgorithm, keyDetails;
    r_.text(item, "baseUrl", where, baseUrl);
    r_.text(item, "hashAlgorithm", where, hashAlgorithm);
    const std::string keyPath = json::SortedExactReader::join(where, "publicKey");
    const Json* key = r_.object(item, "publicKey", where, Need::kRequired);
    Bytes raw, logId;
    if (key != nullptr) {
      r_.bytes(*key, "rawBytes", keyPath, raw, Need::kRequired);
      r_.text(*key, "keyDetails", keyPath, keyDetails);
    }
    const std::string idPath = json::SortedExactReader::join(where, "logId");
    if (const Json* id = r_.object(item, "logId", where)) r_.bytes(*id, "keyId", idPath, logId);
    if (!r_.ok()) return fail(r_.status().error());

    auto parsed = crypto::PublicKey::fromDer(raw);
    if (!parsed) return fail(at(keyPath + ".rawBytes", parsed.error()));
    auto validFor = window(*key, keyPath);
    if (!validFor) return fail(validFor.error());
    // A log named by no ID is named by its key's, as every log ID is made.
    if (logId.empty()) {
      // The hash is taken over the key's SubjectPublicKeyInfo and not over rawBytes, which may
      // hold a PKCS #1 key and would then give a different ID.
      const auto digest = crypto::sha256(parsed->spkiDer());
      logId.assign(digest.begin(), digest.end());
    }
    // The values go to TrustedLog's fields by position. The first three are all strings, so
    // reordering those fields would still compile and would swap their contents.
    return TrustedLog{
        baseUrl.value_or(""), hashAlgorithm.value_or(""), keyDetails.value_or(""), std::move(*parsed), *validFor,
        std::move(logId)};
  }

  Result<TrustedAuthority> authority(const Json& item, const std::string& where) {
    TrustedAuthority out;
    if (!r_.object(item, where)) return fail(r_.status().error());
    std::optional<std::string> uri, organization, commonName;
    r_.text(item, "uri", where, uri);
    const std::string subjectPath = json::SortedExactReader::join(where, "subject");
    if (const Json* subject = r_.object(item, "subject", where)) {
      r_.text(*subject, "organization", subjectPath, organization);
      r_.text(*subject, "commonName", subjectPath, commonName);
    }
    const std::string chainPath = json::SortedExactReader::join(where, "certChain");
    const std::string certsPath = json::SortedExactReader::join(chainPath, "certificates");
    const Json* certs = nullptr;
    if (const Json* chain = r_.object(item, "certChain", where, Need::kRequired)) {
      certs = r_.array(*chain, "certificates", chainPath, Need::kRequired);
    }
    if (!r_.ok()) return fail(r_.status().error());
    // TrustedAuthority::anchor() takes the last element and intermediates() subtracts one from the
    // size, so both need at least one certificate.
    if (certs->empty()) return fail(errorf("%s: %s: no certificate", prefix_, certsPath));
    for (size_t i = 0; i < certs->size(); ++i) {
      const std::string certPath = certsPath + "." + std::to_string(i);
      Bytes der;
      if (r_.object((*certs)[i], certPath)) r_.bytes((*certs)[i], "rawBytes", certPath, der, Need::kRequired);
      if (!r_.ok()) return fail(r_.status().error());
      auto cert = crypto::Certificate::fromDer(der);
      if (!cert) return fail(at(certPath + ".rawBytes", cert.error()));
      // The order of the document is kept, since anchor() picks the root by its place at the end.
      out.chain.push_back(std::move(*cert));
    }
    // An authority has its window on the item itself, where a log has it inside publicKey.
    auto validFor = window(item, where);
    if (!validFor) return fail(validFor.error());
    out.validFor = *validFor;
    out.uri = uri.value_or("");
    out.subject = {organization.value_or(""), commonName.value_or("")};
    return out;
  }

  // Declared before `r_` because members are built in declaration order and `r_` is built from
  // this string.
  std::string prefix_;
  json::SortedExactReader r_;
};

}  // namespace

Result<TrustedRoot> TrustedRoot::parse(std::string_view text, std::string_view source) {
  auto doc = json::parseStrict<Json>(text);
  if (!doc) return fail(errorf("trusted root %s: %w", source, doc.error()));
  return Reader(source).document(*doc);
}

Result<TrustedRoot> TrustedRoot::fromFile(const std::string& path) {
  // A read failure is passed on in readFile's words, without the "trusted root" prefix that parse
  // adds.
  auto text = readFile(path, kMaxTrustFileBytes);
  if (!text) return fail(text.error());
  return parse(*text, path);
}

Result<TrustedRoot> TrustedRoot::fromRepository(TrustRootClient& client) {
  auto target = client.targetInfo(std::string(kTargetName));
  if (!target) return fail(target.error());
  // `target` carries the length and hashes that readTarget compares the bytes with, so the JSON
  // parser sees only bytes that matched them.
  auto text = client.readTarget(*target);
  if (!text) return fail(text.error());
  return parse(*text, kTargetName);
}

TrustedLogKeys TrustedRoot::logKeys() const {
  TrustedLogKeys keys;
  for (const TrustedLog& log : tlogs) {
    // The first-generation log signs with ECDSA only; the others' keys stay
    // in `tlogs` for the checks that can use them.
    if (log.key.type() != crypto::KeyType::kEcdsa) continue;
    // The ID is stored as hex text, bytes 0xAB 0x01 as "ab01", whereas ctLogKeys stores the raw
    // bytes; a lookup must use the matching form.
    keys.emplace(hex::encode(log.logId), TrustedKey{log.key, KeyStatus::kActive, log.validFor});
  }
  return keys;
}

CertificateRoots TrustedRoot::certificateRoots() const {
  CertificateRoots roots;
  for (const TrustedAuthority& ca : certificateAuthorities) {
    // `roots` and `rootWindows` run in parallel, entry i of one belonging to entry i of the other,
    // so these two pushes must stay together.
    roots.roots.push_back(ca.anchor());
    roots.rootWindows.push_back(ca.validFor);
    // The intermediates of all authorities share one pool and carry no window; a chain of one
    // certificate adds none.
    for (const crypto::Certificate& cert : ca.intermediates()) roots.intermediates.push_back(cert);
  }
  return roots;
}

TrustedCtLogKeys TrustedRoot::ctLogKeys(std::int64_t now) const {
  TrustedCtLogKeys keys;
  for (const TrustedLog& log : ctlogs) {
    const auto type = log.key.type();
    if (type != crypto::KeyType::kEcdsa && type != crypto::KeyType::kRsa) continue;
    // With an end of 100 the key is active at 100 and expired at 101. An open window does not
    // expire, and a start still in the future is not looked at here.
    const bool ended = log.validFor.end && *log.validFor.end < now;
    keys.emplace(log.logId, TrustedKey{log.key, ended ? KeyStatus::kExpired : KeyStatus::kActive, log.validFor});
  }
  return keys;
}

}  // namespace quillet::trust
