// What a bundle's log entry recorded: its kind, read from the logged body,
// and whether that body records this bundle's envelope and certificate.
#pragma once

#include "pkg/provenance/bundle/reader.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::bundle {

// Reads the entry's logged body (`canonicalizedBody`'s bytes, the bytes the
// inclusion proof covers; never `kindVersion`) and checks that it records
// `bundle`'s envelope and certificate. Kinds read:
//  - "dsse" 0.0.1: `payloadHash` is SHA-256 of the decoded payload; the
//    `signatures` are exactly the envelope's (each `signature` one of the
//    envelope's signatures, as many of them) and each `verifier` decodes to
//    one PEM certificate whose DER is the bundle's certificate;
//    `envelopeHash` is not compared;
//  - "intoto" 0.0.2: `payloadHash` as above, the envelope's `payloadType`
//    equal, each `sig` the base64 of one of the envelope's signatures (as
//    many of them), each `publicKey` the base64 of the certificate's PEM; `hash`
//    is not compared;
//  - "intoto" 0.0.1: `payloadHash` as above, the logged `envelope`, when
//    present, with the bundle's payloadType, payload and signatures, and
//    `publicKey` the bundle's certificate;
//  - "hashedrekord" 0.0.2 (the second generation): `data` is the SHA-256
//    ("SHA2_256") of the envelope's PAE, `signature.content` the envelope's
//    one signature (an envelope of other than one fails), its verifier's
//    `x509Certificate` the bundle's certificate;
//  - "dsse" 0.0.2 (the second generation): `payloadHash` the SHA-256 of the
//    payload; `signatures` exactly the envelope's, each `content` with the
//    bundle's certificate as its verifier.
// Errors: "log entry body: ..." for a body that is no JSON object or a
// member of the wrong kind; "kindVersion %s %s disagrees with the logged
// body's %s %s"; "unsupported tlog entry kind %s %s"; "log entry body:
// payloadHash is not the SHA-256 of the envelope's payload"; "log entry body:
// signatures are not the envelope's"; "log entry body: payloadType is not the
// envelope's"; "log entry body: %s is not the bundle's certificate"; "log
// entry body: envelope is not the bundle's"; "log entry body: data is not the
// SHA-256 of the envelope's PAE"; "log entry body: verifier is not the
// bundle's certificate"; "log entry body: a hashedrekord entry records an
// envelope of exactly one signature".
Status checkEntryBody(const Entry& entry, const Bundle& bundle);

}  // namespace quillet::bundle
