/*
 * Feeds checkpoint texts to parseSignedTreeHead and hands the parsed heads to
 * verifyNoteSignatures. The two steps are separate: a text can parse and still not verify. The
 * texts come from vector files or are assembled in the tests as origin, size and base64 root hash
 * lines, possibly further lines, then a blank line and the signature lines. Signatures cover the
 * note before that blank line, so the tests that sign or alter a text work on that part.
 * Verification fails when there is no signature or when one of several does not match the key.
 */
#include "pkg/provenance/tlog/signed_tree_head.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::tlog {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

const fs::path kCheckpoints = testing::vectorPath("checkpoint");

crypto::PublicKey rekorKey() { return *crypto::PublicKey::fromPem(testing::readVector("trust/rekor.pub")); }

TEST(SignedTreeHead, RealCheckpoints) {
  // otherLines counts the note lines after the root hash, such as a timestamp. A false in verifies
  // says only that the signatures do not match this key; those rows must still parse.
  struct Case {
    const char* file;
    std::uint64_t size;
    size_t otherLines;
    bool verifies;  // with the production log key
  } cases[] = {
      {"rekor-2605736670972794746-23083062.txt", 23083062, 1, true},
      {"rekor-2605736670972794746-23082684.txt", 23082684, 1, true},
      {"rekor-2605736670972794746-23081551.txt", 23081551, 1, true},
      {"rekor-2605736670972794746-75408393.txt", 75408393, 0, true},
      {"rekor-2605736670972794746-75610772.txt", 75610772, 0, true},
      {"rekor-1193050959916656506-28710539.txt", 28710539, 0, true},
      {"rekor-1193050959916656506-1340288195.txt", 1340288195, 0, true},
      // Only the key hint differs; hints are never compared.
      {"rekor-2605736670972794746-23083062.bad-keyhint.txt", 23083062, 1, true},
      {"rekor-2605736670972794746-23083062.bad-signature.txt", 23083062, 1, false},
      {"staging-rekor-sigstage-8050909264565447525-11574656.txt", 11574656, 1, false},
      {"parse-only/rekor2-staging-cosigned.txt", 0, 0, false},
      {"parse-only/rekor2-staging-two-sigs-from-origin.txt", 0, 0, false},
      {"parse-only/c2sp-tlog-checkpoint-example.ed25519.txt", 20852163, 0, false},
  };
  const auto key = rekorKey();
  for (const auto& c : cases) {
    const std::string text = readFile(kCheckpoints / c.file);
    auto head = parseSignedTreeHead(text);
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a head that parsed.
    ASSERT_TRUE(head.has_value()) << c.file << ": " << head.error().message();
    // A zero in the table means that the size is not compared, not that the tree is empty.
    if (c.size != 0) {
      EXPECT_EQ(head->treeSize, c.size) << c.file;
    }
    EXPECT_EQ(head->otherContent.size(), c.otherLines) << c.file;
    EXPECT_EQ(head->rootHash.size(), 32u) << c.file;
    // The signature covers exact bytes, so noteText has to be an unaltered prefix of the input; a
    // rebuilt or normalised text would not verify.
    EXPECT_TRUE(text.starts_with(head->noteText)) << c.file;
    EXPECT_EQ(verifyNoteSignatures(*head, key), c.verifies) << c.file;
  }
}

TEST(SignedTreeHead, RealCheckpointFields) {
  auto head = parseSignedTreeHead(readFile(kCheckpoints / "rekor-2605736670972794746-23083062.txt"));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->origin, "rekor.sigstore.dev - 2605736670972794746");
  EXPECT_EQ(hex::encode(head->rootHash), "75aba195e60ae18c80771c300ed4749742a748e599746d9bc2a1dfb656a7bdc2");
  // The extra lines are stored without their newline, while noteText below keeps its final newline
  // because that byte is signed too.
  EXPECT_EQ(head->otherContent, std::vector<std::string>{"Timestamp: 1689177396617352539"});
  ASSERT_EQ(head->signatures.size(), 1u);
  EXPECT_EQ(head->signatures[0].signerName, "rekor.sigstore.dev");
  EXPECT_EQ(head->signatures[0].keyHint, 0xc0d23d6au);
  EXPECT_TRUE(head->noteText.ends_with("Timestamp: 1689177396617352539\n"));

  auto two = parseSignedTreeHead(readFile(kCheckpoints / "parse-only/rekor2-staging-cosigned.txt"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->signatures.size(), 2u);
}

// Any one byte of the signed note changed breaks the signature.
TEST(SignedTreeHead, RealCheckpointOneByteChanged) {
  const std::string text = readFile(kCheckpoints / "rekor-1193050959916656506-28710539.txt");
  const auto key = rekorKey();
  // find stops at the newline that ends the last note line, so adding one gives the length of the
  // note including that newline. For "a\nb\n\n" it finds 3, noteEnd is 4 and noteEnd - 2 is the
  // "b". The loop therefore changes the first byte, one in the middle and the last one before the
  // newline.
  const size_t noteEnd = text.find("\n\n") + 1;
  for (size_t i : {size_t{0}, noteEnd / 2, noteEnd - 2}) {
    std::string tampered = text;
    // A "1" becomes "2" and other bytes become "1", so the text differs whatever stood there.
    tampered[i] = tampered[i] == '1' ? '2' : '1';
    auto head = parseSignedTreeHead(tampered);
    if (!head) continue;  // e.g. the size line no longer parses: fails too
    EXPECT_FALSE(verifyNoteSignatures(*head, key)) << "byte " << i;
  }
}

TEST(SignedTreeHead, ParseErrors) {
  // A well-formed signature line whose blob starts with four bytes of key hint. This test only
  // parses, so the signature itself need not be genuine.
  const std::string sig = "\u2014 name " + base64::encode(toBytes("hintsignature")) + "\n";
  // Ends in a newline but has no blank line yet. The cases add "\n" to make one, and note + sig
  // without it is malformed.
  const std::string note = "origin\n5\n" + base64::encode(Bytes(32, 7)) + "\n";
  auto sigs = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += sig;
    return out;
  };
  // A hyphen for the dash, a missing signature, an empty name between two spaces and a fourth
  // field all give the same error. Where a blank line stands between two signature lines, the
  // first of them becomes note text. The size is an unsigned 64-bit number: 18446744073709551615
  // parses and one more is out of range. "AAAA" holds just three bytes of root hash and still
  // parses, so code that uses a parsed head cannot assume 32 bytes.
  struct Case {
    std::string text;
    const char* want;  // the message (a prefix when it ends with ": "); nullptr: parses
  } cases[] = {
      {note + "\n" + sig, nullptr},
      {note + "other\n\nignored\n\n" + sig, nullptr},  // the last blank line splits
      {note + "\n" + sig.substr(0, sig.size() - 1) + "\r\n", nullptr},
      {note + "\n" + sig.substr(0, sig.size() - 1), "unmarshalling signed note: malformed note"},
      {note + "\n", "unmarshalling signed note: malformed note"},
      {note + sig, "unmarshalling signed note: malformed note"},
      {note + "\n" + "- name c2lnbmF0dXJl\n",
       "unmarshalling signed note: parsing signature: want an em dash, a name and a base64 "
       "signature, separated by spaces"},
      {note + "\n" + "\u2014 name\n",
       "unmarshalling signed note: parsing signature: want an em dash, a name and a base64 "
       "signature, separated by spaces"},
      {note + "\n" + "\u2014  c2lnbmF0dXJl\n",
       "unmarshalling signed note: parsing signature: want an em dash, a name and a base64 "
       "signature, separated by spaces"},
      {note + "\n" + "\u2014 name c2lnbmF0dXJl extra\n",
       "unmarshalling signed note: parsing signature: want an em dash, a name and a base64 "
       "signature, separated by spaces"},
      {note + "\n" + sig + "\n" + sig, nullptr},  // lines after a blank line: last blank wins
      {note + "\n" + "\u2014 name c2lnbmF0dXJl!\n", "unmarshalling signed note: decoding signature: "},
      {note + "\n" + "\u2014 name AAAAAA==\n", "unmarshalling signed note: signature is too small"},
      {"origin\n5\n\n" + sig, "unmarshalling checkpoint: invalid checkpoint - too few newlines"},
      {"\n5\nAAAA\n\n" + sig, "unmarshalling checkpoint: invalid checkpoint - empty ecosystem"},
      {"origin\n5\nAAAA\n\n" + sig, nullptr},  // exactly three lines
      {"origin\n-5\nAAAA\n\n" + sig,
       "unmarshalling checkpoint: invalid checkpoint - size invalid: parsing \"-5\": invalid syntax"},
      {"origin\n18446744073709551616\nAAAA\n\n" + sig,
       "unmarshalling checkpoint: invalid checkpoint - size invalid: parsing "
       "\"18446744073709551616\": value out of range"},
      {"origin\n18446744073709551615\nAAAA\n\n" + sig, nullptr},
      {"origin\n5\n!!!!\n\n" + sig, "unmarshalling checkpoint: invalid checkpoint - invalid hash: "},
      // Each signature line costs a check: at most 64, and none read past that.
      {note + "\n" + sigs(64), nullptr},
      {note + "\n" + sigs(65), "unmarshalling signed note: too many signatures: more than 64"},
      {note + "\n" + sigs(64) + "not a signature line\n",
       "unmarshalling signed note: too many signatures: more than 64"},
  };
  for (const auto& c : cases) {
    auto head = parseSignedTreeHead(c.text);
    if (c.want == nullptr) {
      EXPECT_TRUE(head.has_value()) << c.text << ": " << head.error().message();
      continue;
    }
    // This has to stop the test, since the checks below read error(), which needs a failed result.
    ASSERT_FALSE(head.has_value()) << c.text;
    const std::string_view want = c.want;
    if (want.ends_with(": ")) {
      EXPECT_TRUE(head.error().message().starts_with(want)) << head.error().message();
    } else {
      EXPECT_EQ(head.error().message(), want) << c.text;
    }
    EXPECT_NE(head.error().cause(), nullptr);
  }
}

// The prefix tells which layer refused the text. These files have to get through as signed notes
// and fail as checkpoints, so an error starting with "unmarshalling signed note: " would fail the
// test.
TEST(SignedTreeHead, ParsedVectorsThatAreNoCheckpoints) {
  for (const char* file :
       {"parse-only/rekor2-staging-missing-origin.txt", "parse-only/rekor2-staging-missing-root-hash.txt",
        "parse-only/c2sp-signed-note-example.ed25519.txt"}) {
    auto head = parseSignedTreeHead(readFile(kCheckpoints / file));
    ASSERT_FALSE(head.has_value()) << file;
    EXPECT_TRUE(head.error().message().starts_with("unmarshalling checkpoint: ")) << head.error().message();
  }
}

TEST(SignedTreeHead, EverySignatureMustVerify) {
  const auto signer = testpki::makeEcKey();
  const auto other = testpki::makeEcKey();
  const std::string note = "origin\n1\n" + base64::encode(Bytes(32, 1)) + "\n";
  // Signs the note without the blank line, the same bytes the parser yields as noteText, and puts
  // four hint bytes before the signature. The hint and the name are arbitrary, and the good case
  // verifies all the same, so neither is matched against the key.
  auto line = [&](const testpki::Key& k) {
    Bytes blob = {1, 2, 3, 4};
    const Bytes s = testpki::signMessage(k, asBytes(note));
    blob.insert(blob.end(), s.begin(), s.end());
    return "\u2014 any " + base64::encode(blob) + "\n";
  };
  const auto key = testpki::publicKeyOf(signer);
  auto good = parseSignedTreeHead(note + "\n" + line(signer));
  // The first signature is valid for the key and the second comes from another signer, so stopping
  // at the first match would wrongly accept this head.
  auto mixed = parseSignedTreeHead(note + "\n" + line(signer) + line(other));
  ASSERT_TRUE(good && mixed);
  EXPECT_TRUE(verifyNoteSignatures(*good, key));
  EXPECT_FALSE(verifyNoteSignatures(*mixed, key));
  // The parser refuses a note with no signature lines, so the list is emptied by hand on a copy. A
  // plain loop over no signatures would find no failure, which is why the empty list has to be
  // refused explicitly.
  SignedTreeHead none = *good;
  none.signatures.clear();
  EXPECT_FALSE(verifyNoteSignatures(none, key));
  // A key of another type than the signer's has to give a plain false as well.
  EXPECT_FALSE(verifyNoteSignatures(*good, testpki::publicKeyOf(testpki::makeEd25519Key())));
}

}  // namespace
}  // namespace quillet::tlog
