/*
 * Tests the resource table reader on tables assembled byte by byte and on tables taken from APK
 * fixtures. The builders nest: simpleEntry, compactEntry and bagEntry give entry bytes, typeChunk
 * lays them out behind an index in one of three forms, and packageChunk and table wrap the result
 * with a string pool. Hand-built lookups go through resolved(), which parses afresh and folds any
 * error into "ERROR " plus its text. The fixture tests compare labels and version names with
 * aapt's badging, and require truncated or corrupted real tables to be refused or looked up to
 * completion.
 */
#include "platform/arsc.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/binxml.h"
#include "platform/res_testing.h"

namespace platform {
namespace {

using testing::MakeChunk;
using testing::PutU16;
using testing::PutU32;

// --- hand-built tables ------------------------------------------------------

std::string simpleEntry(uint8_t pType, uint32_t pData, size_t pExtra = 0) {
  std::string e;
  // The declared header size includes pExtra, so with pExtra 8 the value begins 16 bytes in; the
  // 0x7f010007 case passes only if the reader skips by this size rather than a fixed 8.
  PutU16(e, static_cast<uint32_t>(8 + pExtra));  // entry header size
  PutU16(e, 0);
  PutU32(e, 0);  // key
  e.append(pExtra, '\0');
  // The value follows: its own size 8, a zero byte, the data type, then the 32-bit data, making
  // the entry 16 + pExtra bytes.
  PutU16(e, 8);
  e += '\0';
  e += static_cast<char>(pType);
  PutU32(e, pData);
  return e;
}

std::string compactEntry(uint8_t pType, uint32_t pData) {
  std::string e;
  PutU16(e, 0);  // key index
  // Flag 0x0008 with the data type in the high byte, and the data directly after: 8 bytes in all,
  // with no separate value header.
  PutU16(e, 0x0008 | (uint32_t{pType} << 8));
  PutU32(e, pData);
  return e;
}

std::string bagEntry() {
  std::string e;
  PutU16(e, 16);
  // Header size 16 and flag 0x0001, followed by a parent and a count of zero; looking up such an
  // entry reports that it is not a simple value.
  PutU16(e, 0x0001);
  PutU32(e, 0);
  PutU32(e, 0);  // parent
  PutU32(e, 0);  // count
  return e;
}

// Dense writes one 32-bit byte offset per entry index; Offset16 writes one 16-bit offset in
// four-byte units, 0xffff when absent; Sparse writes an index and offset pair per present entry,
// in index order.
enum class Index { Dense, Offset16, Sparse };

// A type chunk; pEntries maps entry index to entry bytes. pConfig is the
// configuration after its size field (empty: default, 60 zero bytes).
std::string typeChunk(uint8_t pID, const std::map<uint16_t, std::string>& pEntries, std::string pConfig = "",
                      Index pIndex = Index::Dense) {
  if (pConfig.empty()) pConfig.assign(60, '\0');
  // For the indexed forms the count is the highest index plus one: entries 3 and 700 give 701
  // slots, all but two left 0xffffffff.
  uint32_t aCount = pEntries.empty() ? 0 : pEntries.rbegin()->first + 1u;
  std::string aIndex, aData;
  // Sparse counts only the entries present, which is 2 for that same map.
  if (pIndex == Index::Sparse) aCount = static_cast<uint32_t>(pEntries.size());
  std::vector<uint32_t> aOffsets(pIndex == Index::Sparse ? 0 : aCount, 0xffffffff);
  for (const auto& [aEntry, aBytes] : pEntries) {
    if (pIndex == Index::Sparse) {
      PutU16(aIndex, aEntry);
      // Dividing by four is exact because each entry's bytes are padded to a multiple of four
      // below.
      PutU16(aIndex, static_cast<uint32_t>(aData.size() / 4));
    } else {
      aOffsets[aEntry] = static_cast<uint32_t>(aData.size());
    }
    aData += aBytes;
    while (aData.size() % 4) aData += '\0';
  }
  for (uint32_t aOffset : aOffsets) {
    // Entry 700 follows the 16-byte entry 3, so its Offset16 slot holds 16 / 4 = 4.
    if (pIndex == Index::Offset16)
      PutU16(aIndex, aOffset == 0xffffffff ? 0xffff : aOffset / 4);
    else
      PutU32(aIndex, aOffset);
  }
  while (aIndex.size() % 4) aIndex += '\0';
  // Fields after the chunk header: type ID, index form flag (Dense 0x00, Sparse 0x01, Offset16
  // 0x02), a zero 16-bit field, entry count, entriesStart, then the configuration size.
  std::string h;
  h += static_cast<char>(pID);
  h += static_cast<char>(pIndex == Index::Sparse ? 0x01 : pIndex == Index::Offset16 ? 0x02 : 0x00);
  PutU16(h, 0);
  PutU32(h, aCount);
  // 8 bytes of chunk header, the 8 written so far, entriesStart, configuration size and the
  // configuration: 8 + 8 + 4 + 4 + 60 = 84 for the default, where the index begins.
  size_t aHeaderSize = 8 + h.size() + 4 + 4 + pConfig.size();
  PutU32(h, static_cast<uint32_t>(aHeaderSize + aIndex.size()));  // entriesStart
  PutU32(h, static_cast<uint32_t>(4 + pConfig.size()));
  h += pConfig;
  return MakeChunk(0x0201, h, aIndex + aData);
}

std::string packageChunk(uint8_t pID, const std::string& pChildren, size_t pExtraHeader = 4) {
  std::string h;
  PutU32(h, pID);
  h.append(256, '\0');  // name
  h.append(16, '\0');   // type/key string offsets and last public indexes
  // With the default four extra bytes the package header is 8 + 4 + 256 + 16 + 4 = 288 bytes, the
  // distance HostileTablesFail adds to reach the first type chunk.
  h.append(pExtraHeader, '\0');
  return MakeChunk(0x0200, h, pChildren);
}

std::string table(const std::vector<std::string>& pStrings, const std::string& pPackages, size_t pExtraHeader = 0) {
  std::string h;
  PutU32(h, 1);
  h.append(pExtraHeader, '\0');
  // The string pool precedes the packages; a value of type 0x03 holds an index into it, so
  // simpleEntry(0x03, 1) names the second string.
  return MakeChunk(0x0002, h, testing::MakeStringPool(pStrings, {}) + pPackages);
}

// One lookup in a table parsed for it, as the label reader makes it.
Result<std::string> resolveIn(std::string_view pTable, uint32_t pID) {
  // Called without a header reader; each call parses the table anew.
  Result<ResourceTable> aTable = ResourceTable::ParseBorrowed(pTable);
  if (!aTable) return aTable.error();
  return aTable->ResolveString(pID);
}

std::string resolved(const std::string& pTable, uint32_t pID) {
  Result<std::string> aValue = resolveIn(pTable, pID);
  // Folding errors into the string lets one EXPECT_EQ state either a value or an exact error text.
  return aValue.ok() ? *aValue : "ERROR " + aValue.error().text();
}

std::string locale(const char* pLanguage) {
  // Only bytes 4 and 5 are set, and that is enough to make the configuration other than the
  // default one.
  std::string c(60, '\0');
  c[4] = pLanguage[0];  // after mcc and mnc
  c[5] = pLanguage[1];
  return c;
}

TEST(ResourceTable, ResolvesDefaultConfigurationValues) {
  std::string aStrings = packageChunk(
      0x7f, typeChunk(1, {{0, simpleEntry(0x03, 1)}, {2, simpleEntry(0x03, 2)}}, locale("fr")) +
                typeChunk(1, {{0, simpleEntry(0x03, 0)},
                              {1, simpleEntry(0x01, 0x7f010000)},    // reference
                              {2, simpleEntry(0x07, 0x00010003)},    // dynamic reference, own package
                              {3, simpleEntry(0x10, 42)},
                              {4, simpleEntry(0x12, 1)},
                              {5, simpleEntry(0x1c, 0xff00ff00)},
                              {6, simpleEntry(0x00, 1)},             // @empty
                              {7, simpleEntry(0x03, 3, 8)},          // entry header larger than known
                              {8, compactEntry(0x03, 4)}}));
  // Pool indices run 0 to 4; only the French type uses 1 and 2, so "French" or "only fr" in a
  // result would mean the non-default type was chosen.
  std::string t = table({"Default", "French", "only fr", "Larger header", "compact"}, aStrings);
  EXPECT_EQ(resolved(t, 0x7f010000), "Default");
  EXPECT_EQ(resolved(t, 0x7f010001), "Default");
  // The dynamic reference 0x00010003 has package byte 0, taken as the table's own 0x7f, so it
  // lands on 0x7f010003 and its integer 42 is printed in decimal.
  EXPECT_EQ(resolved(t, 0x7f010002), "42");
  EXPECT_EQ(resolved(t, 0x7f010003), "42");
  // Type 0x12 with data 1 gives "true"; type 0x1c gives '#' and the data as eight hex digits.
  EXPECT_EQ(resolved(t, 0x7f010004), "true");
  EXPECT_EQ(resolved(t, 0x7f010005), "#ff00ff00");
  EXPECT_EQ(resolved(t, 0x7f010006), "");
  EXPECT_EQ(resolved(t, 0x7f010007), "Larger header");
  EXPECT_EQ(resolved(t, 0x7f010008), "compact");
}

TEST(ResourceTable, IndexFormsAndLenientHeaders) {
  for (Index aIndex : {Index::Dense, Index::Offset16, Index::Sparse}) {
    SCOPED_TRACE(static_cast<int>(aIndex));
    // 0x2bc is entry 700, and 0x2bd, entry 701, is one past the count in the indexed forms.
    std::string aType = typeChunk(2, {{3, simpleEntry(0x03, 0)}, {700, simpleEntry(0x03, 1)}}, "", aIndex);
    // A larger configuration than known (zero, so still the default), unknown chunks, larger headers.
    std::string aBigConfig = typeChunk(3, {{0, simpleEntry(0x03, 1)}}, std::string(120, '\0'), aIndex);
    // A 0x0202 chunk with an 8-byte zero header and an unknown 0x0777 chunk with a body come
    // before the types; the lookups below succeed only if both are passed over.
    std::string aChildren = MakeChunk(0x0202, std::string(8, '\0'), "") + MakeChunk(0x0777, "", "skip") + aType + aBigConfig;
    // An unknown 0x0999 chunk ahead of the package, a package header 36 bytes longer than the
    // default, and 8 extra bytes in the table header.
    std::string t = table({"three", "seven hundred"}, MakeChunk(0x0999, "", "x") + packageChunk(0x7f, aChildren, 40), 8);
    EXPECT_EQ(resolved(t, 0x7f020003), "three");
    EXPECT_EQ(resolved(t, 0x7f0202bc), "seven hundred");
    // Type 3 has a 120-byte all-zero configuration, still the default; its entry 0 holds string 1.
    EXPECT_EQ(resolved(t, 0x7f030000), "seven hundred");
    // Entry 4 is absent: an empty slot in the indexed forms, no pair in the sparse one.
    EXPECT_EQ(resolved(t, 0x7f020004), "ERROR resource 0x7f020004 not found");
    EXPECT_EQ(resolved(t, 0x7f0202bd), "ERROR resource 0x7f0202bd not found");
  }
}

TEST(ResourceTable, UnresolvableValues) {
  std::string aPackage = packageChunk(
      0x7f, typeChunk(1, {{0, simpleEntry(0x01, 0x7f010001)}, {1, simpleEntry(0x01, 0x7f010000)},  // a loop
                          {2, bagEntry()},
                          {3, simpleEntry(0x02, 0x01010000)},
                          {4, simpleEntry(0x00, 0)},
                          {5, simpleEntry(0x01, 0)},
                          {6, simpleEntry(0x01, 0x01040000)}}) +
                typeChunk(1, {{7, simpleEntry(0x03, 0)}}, locale("de")));
  // The pool holds only "de only", used by entry 7, which exists solely in the German type.
  std::string t = table({"de only"}, aPackage);
  // Each case pairs an ID with the error text expected after "ERROR "; the 0 to 1 to 0 loop
  // reports a chain too long, and a reference to 0x01040000 reports that target's ID, not the one
  // asked for.
  struct Case {
    uint32_t ID;
    const char* Error;
  } aCases[] = {
      {0x7f010000, "resource 0x7f010000: reference chain too long"},
      {0x7f010002, "resource 0x7f010002 is not a simple value"},
      {0x7f010003, "resource 0x7f010003 refers to a theme attribute"},
      {0x7f010004, "resource 0x7f010004 has no value"},
      {0x7f010005, "resource 0x7f010005 is null"},
      {0x7f010006, "resource 0x01040000 not found"},  // framework resources are not in an app's table
      {0x7f010007, "resource 0x7f010007 has no value in the default configuration"},
      {0x7f000000, "resource 0x7f000000 not found"},
      {0x02010000, "resource 0x02010000 not found"},
  };
  for (const Case& c : aCases) EXPECT_EQ(resolved(t, c.ID), std::string("ERROR ") + c.Error);
}

TEST(ResourceTable, HostileTablesFail) {
  std::string aGood = table({"x"}, packageChunk(0x7f, typeChunk(1, {{0, simpleEntry(0x03, 0)}})));
  ASSERT_EQ(resolved(aGood, 0x7f010000), "x");
  // The package is the table's last chunk, so its offset is the table size less the package
  // chunk's size.
  size_t aPackageAt = aGood.size() - packageChunk(0x7f, typeChunk(1, {{0, simpleEntry(0x03, 0)}})).size();
  // Offsets used below within the type chunk: 12 entry count, 16 entriesStart, 20 configuration
  // size, 84 the first index slot, 88 the first entry's header, 100 its 32-bit data, here the
  // string index.
  size_t aTypeAt = aPackageAt + 288;
  auto aPatched = [&](size_t pAt, uint32_t pValue) {
    std::string s = aGood;
    testing::SetU32(s, pAt, pValue);
    return s;
  };
  struct Case {
    const char* What;
    std::string Data;
    bool ParseFails;  // else the lookup fails
  } aCases[] = {
      {"empty", "", true},
      {"not a table", MakeChunk(0x0003, std::string(4, '\0'), ""), true},
      {"table larger than input", aPatched(4, static_cast<uint32_t>(aGood.size() + 4)), true},
      {"package larger than table", aPatched(aPackageAt + 4, 0x10000000), true},
      {"package ID above 255", aPatched(aPackageAt + 8, 0x17f), true},
      {"entry count near 2^32", aPatched(aTypeAt + 12, 0xfffffffe), true},
      {"configuration larger than header", aPatched(aTypeAt + 20, 0x7fffffff), true},
      {"entries start past chunk", aPatched(aTypeAt + 16, 0x7fffffff), true},
      {"entry offset past chunk", aPatched(aTypeAt + 84, 0x7ffffff0), false},
      {"entry header size past chunk", aPatched(aTypeAt + 88, 0x0000fff0), false},
      {"string index past pool", aPatched(aTypeAt + 100, 0x00001000), false},
  };
  for (const Case& c : aCases) {
    Result<ResourceTable> aTable = ResourceTable::Parse(c.Data);
    // Damage to a structure must be refused at parse time; damage reached only through an entry
    // lets the parse succeed but must make the lookup fail.
    EXPECT_EQ(!aTable.ok(), c.ParseFails) << c.What;
    if (aTable.ok()) {
      EXPECT_FALSE(aTable->ResolveString(0x7f010000).ok()) << c.What;
    } else {
      EXPECT_EQ(aTable.error().text().rfind("invalid resource table: ", 0), 0u) << aTable.error().text();
    }
  }
}

// --- tables made by aapt ---------------------------------------------------

struct Apk {
  std::string Manifest;
  // Left empty when the APK has no table entry; readApk gives nullopt only for a missing manifest.
  std::optional<std::string> Arsc;
};

std::optional<Apk> readApk(const std::string& pDir, const std::string& pName) {
  std::string aPath = pDir + "/" + pName + ".apk";
  std::optional<std::string> aManifest = testing::ReadZipEntry(aPath, "AndroidManifest.xml");
  if (!aManifest) return std::nullopt;
  return Apk{*aManifest, testing::ReadZipEntry(aPath, "resources.arsc")};
}

TEST(ResourceTableFixtures, LabelMatchesAaptDefault) {
  TV_REQUIRE_FIXTURES(aDir);
  for (const std::string& aName : testing::ApkFixtures()) {
    SCOPED_TRACE(aName);
    std::optional<Apk> aApk = readApk(aDir, aName);
    ASSERT_TRUE(aApk && aApk->Arsc);
    std::optional<testing::Badging> aBadging = testing::ReadBadging(aDir, aName);
    ASSERT_TRUE(aBadging);
    Result<std::string> aLabel = ReadApplicationLabel(aApk->Manifest, aApk->Arsc);
    ASSERT_TRUE(aLabel.ok()) << aLabel.error().text();
    // aapt prints no default label line when there is none, as for nodefault-v2.
    EXPECT_EQ(*aLabel, aBadging->Label.value_or(""));
  }
}

TEST(ResourceTableFixtures, VersionNameReferenceResolves) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<Apk> aApk = readApk(aDir, "versionref-unsigned");
  ASSERT_TRUE(aApk && aApk->Arsc);
  Result<std::string> aText = RenderBinaryXML(aApk->Manifest);
  ASSERT_TRUE(aText.ok());
  pugi::xml_document aDoc;
  ASSERT_TRUE(aDoc.load_string(aText->c_str()));
  // The rendered manifest leaves the reference unresolved as "@0x" followed by the hex ID, which
  // the next lines parse back.
  std::string aVersion = aDoc.document_element().attribute("android:versionName").value();
  ASSERT_EQ(aVersion.rfind("@0x", 0), 0u) << aVersion;
  uint32_t aID = static_cast<uint32_t>(std::stoul(aVersion.substr(3), nullptr, 16));
  // The German translation exists too; the default one must win.
  EXPECT_EQ(resolved(*aApk->Arsc, aID), testing::ReadBadging(aDir, "versionref-unsigned")->Package["versionName"]);
}

TEST(ResourceTableFixtures, LabelWithoutDefaultIsEmpty) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<Apk> aApk = readApk(aDir, "nodefault-v2");
  ASSERT_TRUE(aApk && aApk->Arsc);
  Result<std::optional<BinaryXMLAttribute>> aLabel = FindApplicationLabel(aApk->Manifest);
  ASSERT_TRUE(aLabel.ok() && *aLabel);
  // 0x01 is the reference type the hand-built entries also use, so Data is the resource ID to look
  // up.
  ASSERT_EQ((*aLabel)->DataType, 0x01);
  Result<std::string> aValue = resolveIn(*aApk->Arsc, (*aLabel)->Data);
  ASSERT_FALSE(aValue.ok());
  EXPECT_NE(aValue.error().text().find("has no value in the default configuration"), std::string::npos);

  // Without a table a reference cannot be resolved either; a literal needs none.
  Result<std::string> aNoTable = ReadApplicationLabel(aApk->Manifest, std::nullopt);
  // Without a table the referenced label gives an empty string, not an error.
  ASSERT_TRUE(aNoTable.ok());
  EXPECT_EQ(*aNoTable, "");
  std::optional<Apk> aLiteral = readApk(aDir, "literal-v2v3");
  ASSERT_TRUE(aLiteral);
  EXPECT_EQ(ReadApplicationLabel(aLiteral->Manifest, std::nullopt).value(), "Literal & <Label> \"quoted\"");
  // A broken table fails the reading even though the label needs no lookup.
  Result<std::string> aBroken = ReadApplicationLabel(aLiteral->Manifest, std::string_view("\x02\x00\x0c\x00", 4));
  EXPECT_FALSE(aBroken.ok());
}

TEST(ResourceTableFixtures, EveryTruncationFails) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<Apk> aApk = readApk(aDir, "labelres-v2");
  ASSERT_TRUE(aApk && aApk->Arsc);
  const std::string& aArsc = *aApk->Arsc;
  // Every proper prefix, from empty to one byte short, must be refused.
  for (size_t n = 0; n < aArsc.size(); ++n) {
    EXPECT_FALSE(ResourceTable::Parse(aArsc.substr(0, n)).ok()) << "length " << n;
  }
  // Corrupted bytes: either the table is refused or every lookup comes back.
  for (size_t i = 0; i < aArsc.size(); ++i) {
    for (char aByte : {'\x00', '\x7f', '\xff'}) {
      std::string aBad = aArsc;
      aBad[i] = aByte;
      Result<ResourceTable> aTable = ResourceTable::Parse(aBad);
      if (!aTable.ok()) continue;
      // Results are discarded: the loop only requires that each lookup returns.
      for (uint32_t aID : {0x7f020000u, 0x7f020001u, 0x7f010000u}) (void)aTable->ResolveString(aID);
    }
  }
}

}  // namespace
}  // namespace platform
