// Test helpers for the binary XML and resource table readers: the packages
// made by tests/fixtures/make-fixtures.sh, aapt's reading of them, and little
// encoders for hand-built chunks.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace platform::testing {

// tests/fixtures/out, or empty when the fixtures have not been made.
inline std::string FixtureDir() {
  const char* aSource = std::getenv("TOLVANE_SOURCE_DIR");
  if (!aSource) return "";
  std::string aDir = std::string(aSource) + "/tests/fixtures/out";
  std::ifstream aStamp(aDir + "/.stamp");
  return aStamp ? aDir : "";
}

#define TV_REQUIRE_FIXTURES(dir)                                                       \
  std::string dir = ::platform::testing::FixtureDir();                                 \
  if (dir.empty()) GTEST_SKIP() << "fixtures missing: run tests/fixtures/make-fixtures.sh"

// The APK fixtures that aapt can read, by file name without .apk.
inline const std::vector<std::string>& ApkFixtures() {
  static const std::vector<std::string> sNames = {"labelres-v1",  "labelres-v2",        "literal-v2v3",
                                                  "nodefault-v2", "versionref-unsigned", "big-v2",
                                                  "framework-res"};
  return sNames;
}

inline std::optional<std::string> ReadZipEntry(const std::string& pArchive, const std::string& pName) {
  int aError = 0;
  zip_t* aZip = zip_open(pArchive.c_str(), ZIP_RDONLY, &aError);
  if (!aZip) return std::nullopt;
  std::optional<std::string> aResult;
  zip_stat_t aStat;
  if (zip_stat(aZip, pName.c_str(), 0, &aStat) == 0 && (aStat.valid & ZIP_STAT_SIZE)) {
    if (zip_file_t* aFile = zip_fopen(aZip, pName.c_str(), 0)) {
      std::string aData(aStat.size, '\0');
      if (zip_fread(aFile, aData.data(), aStat.size) == static_cast<zip_int64_t>(aStat.size)) aResult = aData;
      zip_fclose(aFile);
    }
  }
  zip_close(aZip);
  return aResult;
}

// What `aapt dump badging` printed for a fixture: the quoted values of the
// package line (name, versionCode, versionName) and application-label.
struct Badging {
  std::map<std::string, std::string> Package;
  std::optional<std::string> Label;
};

inline std::string unquoteBadging(const std::string& pText, size_t& pPos) {
  // aapt writes 'value' with backslashes before quotes.
  std::string aOut;
  for (++pPos; pPos < pText.size() && pText[pPos] != '\''; ++pPos) {
    if (pText[pPos] == '\\' && pPos + 1 < pText.size()) ++pPos;
    aOut += pText[pPos];
  }
  ++pPos;
  return aOut;
}

inline std::optional<Badging> ReadBadging(const std::string& pDir, const std::string& pName) {
  std::ifstream aIn(pDir + "/badging/" + pName + ".txt");
  if (!aIn) return std::nullopt;
  Badging aBadging;
  std::string aLine;
  while (std::getline(aIn, aLine)) {
    if (aLine.rfind("package: ", 0) == 0) {
      size_t aPos = 9;
      while (aPos < aLine.size()) {
        size_t aEq = aLine.find("='", aPos);
        if (aEq == std::string::npos) break;
        std::string aKey = aLine.substr(aPos, aEq - aPos);
        size_t aQuote = aEq + 1;
        aBadging.Package[aKey] = unquoteBadging(aLine, aQuote);
        aPos = aQuote + 1;
      }
    } else if (aLine.rfind("application-label:", 0) == 0) {
      size_t aQuote = aLine.find('\'');
      aBadging.Label = unquoteBadging(aLine, aQuote);
    }
  }
  return aBadging;
}

// Little-endian encoders for hand-built chunks.
inline void PutU16(std::string& pOut, uint32_t pValue) {
  pOut += static_cast<char>(pValue & 0xff);
  pOut += static_cast<char>((pValue >> 8) & 0xff);
}
inline void PutU32(std::string& pOut, uint32_t pValue) {
  PutU16(pOut, pValue & 0xffff);
  PutU16(pOut, pValue >> 16);
}
inline void SetU32(std::string& pOut, size_t pAt, uint32_t pValue) {
  std::string aBytes;
  PutU32(aBytes, pValue);
  pOut.replace(pAt, 4, aBytes);
}

// A chunk: pHeader is what follows the 8-byte chunk header inside the header.
inline std::string MakeChunk(uint16_t pType, const std::string& pHeader, const std::string& pBody) {
  std::string aOut;
  PutU16(aOut, pType);
  PutU16(aOut, static_cast<uint32_t>(8 + pHeader.size()));
  PutU32(aOut, static_cast<uint32_t>(8 + pHeader.size() + pBody.size()));
  return aOut + pHeader + pBody;
}

// A string pool of UTF-8 byte strings (written as given, so malformed bytes
// stay malformed) or of UTF-16 unit strings.
inline std::string MakeStringPool(const std::vector<std::string>& pUTF8, const std::vector<std::u16string>& pUTF16,
                                  uint32_t pExtraHeader = 0) {
  bool aUTF8 = pUTF16.empty();
  size_t aCount = aUTF8 ? pUTF8.size() : pUTF16.size();
  std::string aData;
  std::string aOffsets;
  for (size_t i = 0; i < aCount; ++i) {
    PutU32(aOffsets, static_cast<uint32_t>(aData.size()));
    if (aUTF8) {
      const std::string& s = pUTF8[i];
      auto aLength = [&](size_t n) {
        if (n > 0x7f) aData += static_cast<char>(0x80 | (n >> 8));
        aData += static_cast<char>(n & 0xff);
      };
      aLength(s.size());  // character count; these tests never rely on it
      aLength(s.size());
      aData += s;
      aData += '\0';
    } else {
      const std::u16string& s = pUTF16[i];
      if (s.size() > 0x7fff) {
        PutU16(aData, 0x8000 | static_cast<uint32_t>(s.size() >> 16));
        PutU16(aData, s.size() & 0xffff);
      } else {
        PutU16(aData, static_cast<uint32_t>(s.size()));
      }
      for (char16_t c : s) PutU16(aData, c);
      PutU16(aData, 0);
    }
  }
  while (aData.size() % 4) aData += '\0';
  std::string aHeader;
  size_t aHeaderSize = 28 + pExtraHeader;
  PutU32(aHeader, static_cast<uint32_t>(aCount));
  PutU32(aHeader, 0);                  // styles
  PutU32(aHeader, aUTF8 ? 0x100 : 0);  // flags
  PutU32(aHeader, static_cast<uint32_t>(aHeaderSize + aOffsets.size()));
  PutU32(aHeader, 0);
  aHeader.append(pExtraHeader, '\0');
  return MakeChunk(0x0001, aHeader, aOffsets + aData);
}

}  // namespace platform::testing
