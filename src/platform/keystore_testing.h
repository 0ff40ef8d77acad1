// Test helpers for the keystore and certificate readers: keystores and
// certificates made by keytool and openssl, once per machine, since each
// keytool run starts a Java runtime and ctest runs every test in its own
// process.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace platform::testing {

inline constexpr const char* sStorePassword = "storepass1";
inline constexpr const char* sUnicodePassword = "p\xc3\xa4\xf0\x9f\x98\x80ss12";   // "pä😀ss12"
inline constexpr const char* sUnicodeAlias = "k\xc3\xbc\xf0\x9f\x98\x80";          // "kü😀" (keytool lower-cases)

// Made in the directory given as $1:
//   two.jks       JKS, key entries alpha (RSA, self-signed) and beta (EC, chain beta <- alpha),
//                 trusted certificate entry "trusted"; password storepass1
//   unicode.jks   JKS, one EC key entry with a non-ASCII alias and password
//   alpha.der, beta.der, trusted.der, trusted.pem   the certificates
//   solo.p12      PKCS#12 by keytool, one key entry; password storepass1
//   two.p12       PKCS#12 by keytool from two.jks: two keys and a trusted certificate
//   openssl.p12   PKCS#12 by openssl (trusted key and certificate); password storepass1
//   legacy.p12    the same with the old RC2/3DES algorithms
//   empty.p12     the same with an empty password
//   extra.p12     key, its certificate and a second certificate
//   nokey.p12     a certificate only
inline const char sKeystoreScript[] = R"(set -e
cd "$1"
KT="keytool -storepass storepass1 -keypass storepass1"
$KT -genkeypair -storetype JKS -keystore two.jks -alias alpha -keyalg RSA -keysize 2048 \
    -dname "CN=Alpha Signer, O=Tolvane Test, C=SE" -validity 7300
$KT -genkeypair -storetype JKS -keystore two.jks -alias beta -keyalg EC -groupname secp256r1 \
    -dname "CN=Beta, O=Tolvane Test" -validity 7300
$KT -certreq -keystore two.jks -alias beta -file beta.csr
$KT -gencert -keystore two.jks -alias alpha -infile beta.csr -outfile beta.pem -rfc -validity 3650
$KT -importcert -noprompt -keystore two.jks -alias beta -file beta.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout trusted.key \
    -out trusted.pem -subj "/CN=Trusted Root/O=Elsewhere" -days 400
$KT -importcert -noprompt -keystore two.jks -alias trusted -file trusted.pem
$KT -exportcert -keystore two.jks -alias alpha -file alpha.der
$KT -exportcert -keystore two.jks -alias beta -file beta.der
openssl x509 -in trusted.pem -outform DER -out trusted.der
LC_ALL=C.UTF-8 keytool -genkeypair -storetype JKS -keystore unicode.jks -storepass 'pä😀ss12' \
    -keypass 'pä😀ss12' -alias 'Kü😀' -keyalg EC -groupname secp256r1 -dname "CN=Unicode" -validity 30
$KT -genkeypair -storetype PKCS12 -keystore solo.p12 -alias solo -keyalg EC -groupname secp256r1 \
    -dname "CN=Solo" -validity 30
$KT -importkeystore -srckeystore two.jks -srcstorepass storepass1 -destkeystore two.p12 \
    -deststoretype PKCS12 -deststorepass storepass1
openssl pkcs12 -export -in trusted.pem -inkey trusted.key -out openssl.p12 -passout pass:storepass1
openssl pkcs12 -export -legacy -in trusted.pem -inkey trusted.key -out legacy.p12 -passout pass:storepass1
openssl pkcs12 -export -in trusted.pem -inkey trusted.key -out empty.p12 -passout pass:
openssl pkcs12 -export -in trusted.pem -inkey trusted.key -certfile beta.pem -out extra.p12 \
    -passout pass:storepass1
openssl pkcs12 -export -nokeys -in trusted.pem -out nokey.p12 -passout pass:storepass1
)";

inline std::string ReadTestFile(const std::string& pPath) {
  std::ifstream aIn(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(aIn), {});
}

inline bool HaveKeytool() { return std::system("keytool -help >/dev/null 2>&1") == 0; }

// The directory holding the files above, made on first use; empty when the
// tools failed. A fresh directory is renamed into place, so parallel test
// processes never see a half-made one.
inline std::string KeystoreDir() {
  static const std::string sDir = [] {
    const char* aTmp = std::getenv("TMPDIR");
    std::string aBase = std::string(aTmp && *aTmp ? aTmp : "/tmp") + "/tolvane-test-keystores-" +
                        std::to_string(getuid()) + "-" + std::to_string(std::hash<std::string>{}(sKeystoreScript));
    struct stat aStat;
    if (stat((aBase + "/.done").c_str(), &aStat) == 0) return aBase;
    std::string aTemplate = aBase + ".XXXXXX";
    if (!mkdtemp(aTemplate.data())) return std::string();
    std::string aScript = aTemplate + "/make.sh";
    std::ofstream(aScript) << sKeystoreScript;
    std::string aCommand = "sh " + aScript + " " + aTemplate + " >" + aTemplate + "/make.log 2>&1";
    if (std::system(aCommand.c_str()) != 0) {
      std::fprintf(stderr, "keystore fixtures failed, see %s/make.log\n", aTemplate.c_str());
      return std::string();
    }
    std::ofstream(aTemplate + "/.done") << "ok\n";
    if (rename(aTemplate.c_str(), aBase.c_str()) != 0) {
      // Another process got there first.
      std::system(("rm -rf '" + aTemplate + "'").c_str());
      if (stat((aBase + "/.done").c_str(), &aStat) != 0) return std::string();
    }
    return aBase;
  }();
  return sDir;
}

// JKS bytes built by hand, for what keytool never writes.
struct StoreBuilder {
  std::string bytes;
  StoreBuilder& U16(uint16_t v) {
    bytes += (char)(v >> 8);
    bytes += (char)v;
    return *this;
  }
  StoreBuilder& U32(uint32_t v) { return U16((uint16_t)(v >> 16)).U16((uint16_t)v); }
  StoreBuilder& U64(uint64_t v) { return U32((uint32_t)(v >> 32)).U32((uint32_t)v); }
  StoreBuilder& Raw(std::string_view s) {
    bytes += s;
    return *this;
  }
  StoreBuilder& UTF(std::string_view s) { return U16((uint16_t)s.size()).Raw(s); }
  StoreBuilder& Blob(std::string_view s) { return U32((uint32_t)s.size()).Raw(s); }
  // The digest over an ASCII password, as the Java runtime computes it.
  StoreBuilder& Digest(std::string_view pPassword) {
    std::string aKeyed;
    for (char c : pPassword) aKeyed += std::string{'\0', c};
    aKeyed += "Mighty Aphrodite";
    aKeyed += bytes;
    unsigned char aSum[EVP_MAX_MD_SIZE];
    unsigned aLen = 0;
    EVP_Digest(aKeyed.data(), aKeyed.size(), aSum, &aLen, EVP_sha1(), nullptr);
    return Raw(std::string(reinterpret_cast<char*>(aSum), aLen));
  }
  StoreBuilder& ZeroDigest() { return Raw(std::string(20, '\0')); }
};

#define TV_REQUIRE_KEYSTORES(dir)                                           \
  std::string dir = ::platform::testing::KeystoreDir();                     \
  if (dir.empty() && !::platform::testing::HaveKeytool()) GTEST_SKIP() << "keytool not installed"; \
  ASSERT_FALSE(dir.empty()) << "keytool or openssl could not make the keystores"

}  // namespace platform::testing
