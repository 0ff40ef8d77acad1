/*
 * Checks ParseJKS in two ways: against stores written by keytool in the directory that
 * TV_REQUIRE_KEYSTORES gives, compared with DER files exported beside them, and against stores
 * assembled field by field with StoreBuilder. In the hand-built stores, U32, U16, U64, UTF and
 * Blob append fields in file order, and Digest or ZeroDigest closes the store. The keytool stores
 * pin down real layout and password hashing. The hand-built ones reach version 1, empty stores and
 * each guarded error path without needing files.
 */
#include "platform/jks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/keystore_testing.h"

namespace platform {
namespace {

using testing::ReadTestFile;
using testing::StoreBuilder;

// Collects only private-key aliases and sorts them, so the comparison holds whatever order the
// entries have in the file.
std::vector<std::string> aliases(const JKSKeyStore& pStore) {
  std::vector<std::string> aOut;
  for (const auto& e : pStore.PrivateKeys) aOut.push_back(e.Alias);
  std::sort(aOut.begin(), aOut.end());
  return aOut;
}

// Returns the first private-key entry with exactly this alias, or nullptr; callers check it with
// ASSERT_NE before dereferencing.
const JKSPrivateKeyEntry* findKey(const JKSKeyStore& pStore, const std::string& pAlias) {
  for (const auto& e : pStore.PrivateKeys)
    if (e.Alias == pAlias) return &e;
  return nullptr;
}

// ---- stores made by keytool ----

TEST(ParseJKS, ReadsKeytoolStoreWithAndWithoutPassword) {
  TV_REQUIRE_KEYSTORES(aDir);
  std::string aData = ReadTestFile(aDir + "/two.jks");
  // The same store is read twice and must give the same content: a password only adds the digest
  // check and never changes what is parsed.
  for (bool aWithPassword : {true, false}) {
    SCOPED_TRACE(aWithPassword ? "with password" : "without password");
    // The explicit std::optional gives both branches of the conditional a common type, since
    // std::nullopt alone has its own type.
    auto aStore = ParseJKS(aData, aWithPassword ? std::optional<std::string_view>(testing::sStorePassword)
                                                : std::nullopt);
    ASSERT_TRUE(aStore.ok()) << aStore.error().text();
    EXPECT_EQ(aStore->Version, 2u);
    EXPECT_EQ(aliases(*aStore), (std::vector<std::string>{"alpha", "beta"}));

    const auto* aAlpha = findKey(*aStore, "alpha");
    ASSERT_NE(aAlpha, nullptr);
    ASSERT_EQ(aAlpha->Chain.size(), 1u);
    EXPECT_EQ(aAlpha->Chain[0].Type, "X.509");
    EXPECT_EQ(aAlpha->Chain[0].DER, ReadTestFile(aDir + "/alpha.der"));
    EXPECT_FALSE(aAlpha->EncryptedKey.empty());
    // A timestamp kept in seconds would be near 1.6e9 and fail this bound, so the field must hold
    // milliseconds.
    EXPECT_GT(aAlpha->TimestampMillis, 1600000000000);  // made at test time, in milliseconds

    // A signed key keeps its whole chain, leaf first.
    const auto* aBeta = findKey(*aStore, "beta");
    ASSERT_NE(aBeta, nullptr);
    ASSERT_EQ(aBeta->Chain.size(), 2u);
    EXPECT_EQ(aBeta->Chain[0].DER, ReadTestFile(aDir + "/beta.der"));
    // The second certificate is alpha's, so the chain runs from beta's leaf to the key that signed
    // it.
    EXPECT_EQ(aBeta->Chain[1].DER, ReadTestFile(aDir + "/alpha.der"));

    ASSERT_EQ(aStore->TrustedCerts.size(), 1u);
    EXPECT_EQ(aStore->TrustedCerts[0].Alias, "trusted");
    EXPECT_EQ(aStore->TrustedCerts[0].Certificate.Type, "X.509");
    EXPECT_EQ(aStore->TrustedCerts[0].Certificate.DER, ReadTestFile(aDir + "/trusted.der"));
  }
}

TEST(ParseJKS, WrongPasswordFailsTheDigest) {
  TV_REQUIRE_KEYSTORES(aDir);
  std::string aData = ReadTestFile(aDir + "/two.jks");
  // Each wrong password, the empty one included, must end in the digest message rather than a
  // parse error: the whole body parsed and only the digest comparison refused it.
  for (const char* aPassword : {"storepass2", "Storepass1", "storepass", "storepass1 ", ""}) {
    auto aStore = ParseJKS(aData, std::string_view(aPassword));
    ASSERT_FALSE(aStore.ok()) << aPassword;
    EXPECT_EQ(aStore.error().text(), sJKSDigestMismatch) << aPassword;
  }
}

TEST(ParseJKS, NonASCIIPasswordAndAliasAsJavaEncodesThem) {
  // The alias holds a character outside the BMP, which Java writes as two
  // three-byte surrogates; the password hashes as UTF-16 with a surrogate pair.
  TV_REQUIRE_KEYSTORES(aDir);
  std::string aData = ReadTestFile(aDir + "/unicode.jks");
  auto aStore = ParseJKS(aData, std::string_view(testing::sUnicodePassword));
  ASSERT_TRUE(aStore.ok()) << aStore.error().text();
  ASSERT_EQ(aStore->PrivateKeys.size(), 1u);
  EXPECT_EQ(aStore->PrivateKeys[0].Alias, testing::sUnicodeAlias);
  // The same characters in another encoding give another digest.
  EXPECT_FALSE(ParseJKS(aData, std::string_view("p\xe4\xf0\x9f\x98\x80ss12")).ok());
  EXPECT_FALSE(ParseJKS(aData, std::string_view("p?\?ss12")).ok());
}

TEST(ParseJKS, ChangedByteIsCaughtOnlyWithPassword) {
  TV_REQUIRE_KEYSTORES(aDir);
  std::string aData = ReadTestFile(aDir + "/two.jks");
  std::string aTrusted = ReadTestFile(aDir + "/trusted.der");  // stored once, unlike the signer's certificate
  // find returns the first match; with the certificate stored once, the flipped byte lands in the
  // trusted entry and nowhere else.
  size_t aAt = aData.find(aTrusted);
  ASSERT_NE(aAt, std::string::npos);
  aData[aAt + aTrusted.size() - 1] ^= 0x01;  // last byte of the signature

  auto aChecked = ParseJKS(aData, std::string_view(testing::sStorePassword));
  ASSERT_FALSE(aChecked.ok());
  EXPECT_EQ(aChecked.error().text(), sJKSDigestMismatch);
  // Without a password the same bytes parse, because nothing checks certificate contents; only the
  // digest would catch the change.
  auto aUnchecked = ParseJKS(aData, std::nullopt);
  ASSERT_TRUE(aUnchecked.ok()) << aUnchecked.error().text();
  ASSERT_EQ(aUnchecked->TrustedCerts.size(), 1u);
  // The altered certificate comes back as stored, so the reader passes certificate bytes through
  // without validating them.
  EXPECT_TRUE(aUnchecked->TrustedCerts[0].Certificate.DER != aTrusted);
}

TEST(ParseJKS, EveryTruncationAndTrailingBytesFail) {
  TV_REQUIRE_KEYSTORES(aDir);
  for (const char* aName : {"two.jks", "unicode.jks"}) {
    std::string aData = ReadTestFile(aDir + "/" + aName);
    ASSERT_FALSE(aData.empty());
    // Every prefix, from the empty one up to one byte short, must fail; n never reaches the full
    // size. For the empty prefix the header is the first read to run out.
    for (size_t n = 0; n < aData.size(); n++) {
      std::string_view aCut(aData.data(), n);
      auto aStore = ParseJKS(aCut, std::nullopt);
      ASSERT_FALSE(aStore.ok()) << aName << " cut at " << n;
      // rfind with position 0 is a starts-with test: every truncation error carries the "invalid
      // keystore: " prefix whichever field ran short.
      EXPECT_EQ(aStore.error().text().rfind("invalid keystore: ", 0), 0u) << aStore.error().text();
      // A password must not turn a cut file into a success either.
      ASSERT_FALSE(ParseJKS(aCut, std::string_view(testing::sStorePassword)).ok()) << aName << " cut at " << n;
    }
    // One extra zero byte after a complete store is enough to fail, with the count of surplus
    // bytes in the message: the digest must end the file.
    auto aLonger = ParseJKS(aData + '\0', std::nullopt);
    ASSERT_FALSE(aLonger.ok());
    EXPECT_EQ(aLonger.error().text(), "invalid keystore: 1 unexpected bytes after the digest");
  }
}

// ---- hand-built stores ----

TEST(ParseJKS, VersionOneHasNoCertificateTypes) {
  // Version 1 uses the same entry layout as version 2 except that certificates carry no type
  // string, so each chain certificate is only a Blob.
  StoreBuilder b;
  b.U32(0xFEEDFEED).U32(1).U32(2);
  // Tag 1, alias, timestamp, key blob, chain count 2 and two certificates; the timestamp has
  // non-zero low digits so an unrounded millisecond value is checked.
  b.U32(1).UTF("key").U64(1700000000123).Blob("encrypted key").U32(2).Blob("leaf").Blob("root");
  // Tag 2 is a trusted certificate: alias, timestamp and a single certificate with no chain count.
  b.U32(2).UTF("ca").U64(5).Blob("trusted");
  b.Digest("changeit");

  auto aStore = ParseJKS(b.bytes, std::string_view("changeit"));
  ASSERT_TRUE(aStore.ok()) << aStore.error().text();
  EXPECT_EQ(aStore->Version, 1u);
  ASSERT_EQ(aStore->PrivateKeys.size(), 1u);
  const auto& k = aStore->PrivateKeys[0];
  EXPECT_EQ(k.Alias, "key");
  EXPECT_EQ(k.TimestampMillis, 1700000000123);
  EXPECT_EQ(k.EncryptedKey, "encrypted key");
  ASSERT_EQ(k.Chain.size(), 2u);
  EXPECT_EQ(k.Chain[0].Type, "");
  EXPECT_EQ(k.Chain[0].DER, "leaf");
  EXPECT_EQ(k.Chain[1].DER, "root");
  ASSERT_EQ(aStore->TrustedCerts.size(), 1u);
  EXPECT_EQ(aStore->TrustedCerts[0].Alias, "ca");
  EXPECT_EQ(aStore->TrustedCerts[0].Certificate.DER, "trusted");
}

TEST(ParseJKS, EmptyStoreAndEmptyChain) {
  StoreBuilder aEmpty;
  // Magic, version 2, zero entries and a digest: the smallest valid store, which yields empty
  // lists.
  aEmpty.U32(0xFEEDFEED).U32(2).U32(0).Digest("pw");
  auto aStore = ParseJKS(aEmpty.bytes, std::string_view("pw"));
  ASSERT_TRUE(aStore.ok()) << aStore.error().text();
  EXPECT_TRUE(aStore->PrivateKeys.empty());

  StoreBuilder aNoChain;
  // ZeroDigest is accepted only because no password is given, so the digest merely has to be
  // present; a chain count of 0 gives an empty Chain, not an error.
  aNoChain.U32(0xFEEDFEED).U32(2).U32(1).U32(1).UTF("k").U64(0).Blob("key").U32(0).ZeroDigest();
  aStore = ParseJKS(aNoChain.bytes, std::nullopt);
  ASSERT_TRUE(aStore.ok()) << aStore.error().text();
  ASSERT_EQ(aStore->PrivateKeys.size(), 1u);
  EXPECT_TRUE(aStore->PrivateKeys[0].Chain.empty());
}

TEST(ParseJKS, HostileHeadersAndCountsFailWithoutAllocating) {
  // Each hostile case starts from a well-formed header and ends with a digest, so the failure
  // comes from the field under test and not from a missing tail.
  auto header = [](uint32_t pVersion, uint32_t pCount) {
    StoreBuilder b;
    b.U32(0xFEEDFEED).U32(pVersion).U32(pCount);
    return b;
  };
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  // The trailing digest takes 20 bytes, as the 19-byte case shows, and the length checks measure
  // against those: a certificate length of 21 or a type length of 30 exceeds the 20 bytes left. A
  // raw U32 stands where Blob would write its length, to forge it; 0x80000000 has the sign bit set
  // and reads as a negative length. Counts such as 4294967295 entries or 1073741824 certificates
  // are refused by comparing them with the bytes left.
  std::vector<Case> aCases = {
      {"empty", "", "invalid keystore: file truncated while reading header"},
      {"PKCS#12 bytes", std::string("\x30\x82\x0a\x1b\x02\x01\x03", 7) + std::string(40, '\0'),
       "invalid keystore: not in JKS format"},
      {"JCEKS", StoreBuilder().U32(0xCECECECE).U32(2).U32(0).ZeroDigest().bytes,
       "invalid keystore: JCEKS keystores are not supported"},
      {"version 3", header(3, 0).ZeroDigest().bytes, "invalid keystore: unsupported JKS version 3"},
      {"huge entry count", header(2, 0xFFFFFFFF).ZeroDigest().bytes,
       "invalid keystore: 4294967295 entries cannot fit in the file"},
      // The digest is then read as the second entry.
      {"entry count one too many", header(2, 2).U32(2).UTF("a").U64(0).UTF("X.509").Blob("c").ZeroDigest().bytes,
       "invalid keystore: unrecognized entry type 0"},
      {"secret key tag", header(2, 1).U32(3).UTF("s").U64(0).Blob("x").ZeroDigest().bytes,
       "invalid keystore: unrecognized entry type 3"},
      {"zero tag", header(2, 1).U32(0).UTF("s").U64(0).Blob("x").ZeroDigest().bytes,
       "invalid keystore: unrecognized entry type 0"},
      {"negative key length", header(2, 1).U32(1).UTF("k").U64(0).U32(0x80000000).ZeroDigest().bytes,
       "invalid keystore: negative length of private key"},
      {"key longer than file", header(2, 1).U32(1).UTF("k").U64(0).U32(0x7FFFFFFF).ZeroDigest().bytes,
       "invalid keystore: file truncated while reading private key"},
      {"huge chain", header(2, 1).U32(1).UTF("k").U64(0).Blob("key").U32(0x40000000).ZeroDigest().bytes,
       "invalid keystore: chain of 1073741824 certificates cannot fit in the file"},
      {"certificate longer than file",
       header(2, 1).U32(1).UTF("k").U64(0).Blob("key").U32(1).UTF("X.509").U32(21).ZeroDigest().bytes,
       "invalid keystore: file truncated while reading certificate"},
      {"certificate type longer than file", header(2, 1).U32(2).UTF("t").U64(0).U16(30).ZeroDigest().bytes,
       "invalid keystore: file truncated while reading certificate type"},
      {"alias longer than file", header(2, 1).U32(2).U16(0xFFFF).ZeroDigest().bytes,
       "invalid keystore: file truncated while reading alias"},
      {"alias with a stray continuation byte", header(2, 1).U32(2).UTF("a\x80").U64(0).Blob("c").ZeroDigest().bytes,
       "invalid keystore: malformed text in alias"},
      {"alias with a cut two-byte sequence", header(2, 1).U32(2).UTF("a\xc3").U64(0).Blob("c").ZeroDigest().bytes,
       "invalid keystore: malformed text in alias"},
      {"alias with a four-byte sequence",
       header(2, 1).U32(2).UTF("\xf0\x9f\x98\x80").U64(0).Blob("c").ZeroDigest().bytes,
       "invalid keystore: malformed text in alias"},
      {"digest missing", header(2, 0).Raw(std::string(19, '\0')).bytes,
       "invalid keystore: file truncated while reading integrity digest"},
  };
  // No password is given, so only structural checks run; the prefix match lets a message carry
  // more detail after the expected text.
  for (const auto& c : aCases) {
    auto aStore = ParseJKS(c.data, std::nullopt);
    ASSERT_FALSE(aStore.ok()) << c.name;
    EXPECT_EQ(aStore.error().text().rfind(c.error, 0), 0u) << c.name << ": " << aStore.error().text();
  }
}

TEST(ParseJKS, ModifiedUTF8AliasForms) {
  // Java writes U+0000 as C0 80 and U+1F600 as the surrogates ED A0 BD ED B8 80;
  // a lone surrogate has no UTF-8 form and becomes U+FFFD.
  struct Case {
    std::string stored;
    std::string alias;
  } aCases[] = {
      {std::string("a\xc0\x80z"), std::string("a\0z", 3)},
      {"\xc3\xbc", "\xc3\xbc"},
      {"\xed\xa0\xbd\xed\xb8\x80", "\xf0\x9f\x98\x80"},
      {"\xed\xa0\xbdx", "\xef\xbf\xbdx"},
  };
  for (const auto& c : aCases) {
    StoreBuilder b;
    // UTF stores the bytes as given, so the Java encoding of each case reaches the parser
    // unchanged.
    b.U32(0xFEEDFEED).U32(2).U32(1).U32(1).UTF(c.stored).U64(0).Blob("k").U32(0).ZeroDigest();
    auto aStore = ParseJKS(b.bytes, std::nullopt);
    ASSERT_TRUE(aStore.ok()) << aStore.error().text();
    // The alias comes back in standard UTF-8, and an embedded NUL stays inside the string's
    // length.
    EXPECT_EQ(aStore->PrivateKeys[0].Alias, c.alias);
  }
}

}  // namespace
}  // namespace platform
