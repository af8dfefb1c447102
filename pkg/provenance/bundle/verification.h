// A bundle as the evidence of a verification: its entries, each verified
// from what it carries, fed to the per-entry checks of the signature search.
#pragma once

#include "pkg/provenance/bundle/reader.h"
#include "pkg/provenance/bundle/recognition.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/signature.h"
#include "pkg/provenance/sys/debug_account.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet::bundle {

// One entry proved genuine offline. First the logged body's kind and its
// binding to the bundle (checkEntryBody). An entry of the second generation
// (hashedrekord or dsse 0.0.2) then needs the run's trusted root
// (trust.timestampTrust(); none: "no trusted timestamp authority"), every
// one of the bundle's timestamps verified by its authorities
// (tlog::verifyTimestamps over the envelope's first signature) and inside
// the certificate's validity, at least one ("no verified timestamp"), the
// second-generation log its logId names with a window holding every
// genTime, and its inclusion proved at its logIndex in the tree of the
// log's checkpoint (tlog::verifyTiledInclusion); its time is the first
// genTime. Any other entry: the run's log keys (trust.logKeys(), asked once
// per entry as the search asks; its error as "%w: unable to fetch Rekor
// public keys from TUF repository"), the entry's log key (entryLogKey), its
// inclusion (checkInclusion), every timestamp verified as above when the run
// reads a trusted root, and its time: the signed entry timestamp's
// (verifiedEntryTime), or, with none, the first verified timestamp's when
// its inclusion proof and checkpoint were verified and the log key's window
// holds every genTime. Gives the entry with the bundle's certificate and
// intermediates for the per-entry checks.
Result<VerifiedEntry> verifyBundleEntry(const Entry& entry, const Bundle& bundle, trust::TrustSources& trust);

// The bundle road of the trust stage: reads `recognised` (readBundle; its
// error unchanged), then findSigningCertificate over the bundle's entries in
// order, each verified by verifyBundleEntry and named by its logIndex in
// decimal for `debug`. Asks nothing of the log. Errors: readBundle's; those
// of findSigningCertificate (ErrorNoValidRekorEntries when no entry passes).
Result<SignedProvenance> verifyBundleSignature(const Recognised& recognised, trust::TrustSources& trust,
                                               const sys::DebugAccount& debug = {});

}  // namespace quillet::bundle
