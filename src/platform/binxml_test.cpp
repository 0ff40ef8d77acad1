/*
 * Tests RenderBinaryXML and FindApplicationLabel against two kinds of input. Real manifests from
 * fixture APKs are compared with aapt's badging and xmltree dumps. Documents built node by node
 * with XMLDoc cover edge cases. Most checks parse the rendering with pugixml using the same flags
 * as the package reader, then inspect elements and attributes. Further cases truncate, corrupt or
 * inflate inputs and require an error, or at least well-formed output.
 */
#include "platform/binxml.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <regex>

#include "platform/res_testing.h"

namespace platform {
namespace {

using testing::MakeChunk;
using testing::PutU16;
using testing::PutU32;

// The "no index" value for string references in the built documents.
constexpr uint32_t sNone = 0xffffffff;
constexpr const char* sAndroidNS = "http://schemas.android.com/apk/res/android";

// Builds binary XML documents node by node.
class XMLDoc {
 public:
  // One attribute as XMLDoc writes it. Type defaults to a string (0x03), and Data is then a pool
  // index.
  struct Attr {
    uint32_t Ns = sNone;
    uint32_t Name = 0;
    uint32_t Raw = sNone;
    uint8_t Type = 0x03;
    uint32_t Data = 0;
  };

  explicit XMLDoc(bool pUTF8 = false) : mUTF8(pUTF8) {}

  // UTF-16 pools widen each byte, so only ASCII text comes through unchanged.
  uint32_t Str(const std::string& pText) {
    if (mUTF8) {
      m8.push_back(pText);
      return static_cast<uint32_t>(m8.size() - 1);
    }
    return Str16(std::u16string(pText.begin(), pText.end()));  // ASCII only
  }
  uint32_t Str16(const std::u16string& pText) {
    m16.push_back(pText);
    return static_cast<uint32_t>(m16.size() - 1);
  }
  // IDs are matched to pool indices by position, so entry i is the ID of the string at index i.
  void ResourceMap(const std::vector<uint32_t>& pIDs) { mResourceMap = pIDs; }

  void StartNamespace(uint32_t pPrefix, uint32_t pURI) {
    std::string aExt;
    PutU32(aExt, pPrefix);
    PutU32(aExt, pURI);
    node(0x0100, aExt);
  }
  // Writes attribute start and stride as 20, then three zero 16-bit fields, making up the 20-byte
  // extension the walker requires before the first attribute.
  void Start(uint32_t pNs, uint32_t pName, const std::vector<Attr>& pAttrs = {}) {
    std::string aExt;
    PutU32(aExt, pNs);
    PutU32(aExt, pName);
    PutU16(aExt, 20);  // attributeStart
    PutU16(aExt, 20);  // attributeSize
    PutU16(aExt, static_cast<uint32_t>(pAttrs.size()));
    PutU16(aExt, 0);
    PutU16(aExt, 0);
    PutU16(aExt, 0);
    // Each attribute is 20 bytes: namespace, name and raw index, then a typed value with size 8, a
    // zero byte, the type and the data.
    for (const Attr& a : pAttrs) {
      PutU32(aExt, a.Ns);
      PutU32(aExt, a.Name);
      PutU32(aExt, a.Raw);
      PutU16(aExt, 8);
      aExt += '\0';
      aExt += static_cast<char>(a.Type);
      PutU32(aExt, a.Data);
    }
    node(0x0102, aExt);
  }
  // The end node's namespace and name are not read by the walker.
  void End() {
    std::string aExt;
    PutU32(aExt, sNone);
    PutU32(aExt, 0);
    node(0x0103, aExt);
  }
  // A 12-byte extension: the string index plus an empty typed value, the minimum the walker
  // accepts for a text node.
  void Text(uint32_t pString) {
    std::string aExt;
    PutU32(aExt, pString);
    PutU16(aExt, 8);
    aExt += '\0';
    aExt += '\0';
    PutU32(aExt, 0);
    node(0x0104, aExt);
  }
  // Appends bytes as given, for chunks XMLDoc cannot build.
  void Raw(const std::string& pChunk) { mNodes += pChunk; }
  // The node header may carry bytes beyond line number and comment.
  void node(uint16_t pType, const std::string& pExt, size_t pExtraHeader = 0) {
    // Line number 1 and no comment make up the node-specific header; pExtraHeader pads it further.
    std::string aHeader;
    PutU32(aHeader, 1);
    PutU32(aHeader, sNone);
    aHeader.append(pExtraHeader, '\0');
    mNodes += MakeChunk(pType, aHeader, pExt);
  }

  // The string pool comes first, then the resource map if any, then the nodes, all wrapped in one
  // document chunk.
  std::string Build() const {
    std::string aBody = testing::MakeStringPool(m8, m16);
    if (!mResourceMap.empty()) {
      std::string aIDs;
      for (uint32_t aID : mResourceMap) PutU32(aIDs, aID);
      aBody += MakeChunk(0x0180, "", aIDs);
    }
    return MakeChunk(0x0003, "", aBody + mNodes);
  }

 private:
  bool mUTF8;
  std::vector<std::string> m8;
  std::vector<std::u16string> m16;
  std::vector<uint32_t> mResourceMap;
  std::string mNodes;
};

// Parses the rendering the way the package reader does.
::testing::AssertionResult parses(const std::string& pText, pugi::xml_document& pDoc) {
  pugi::xml_parse_result aResult = pDoc.load_buffer(pText.data(), pText.size(), pugi::parse_default | pugi::parse_declaration);
  // Prints the whole rendering on failure, so the offset can be found.
  if (!aResult) return ::testing::AssertionFailure() << aResult.description() << " at " << aResult.offset << " in\n" << pText;
  return ::testing::AssertionSuccess();
}

// The attribute with this local name, whatever its prefix.
std::optional<std::string> attributeByLocalName(const pugi::xml_node& pNode, const std::string& pLocal) {
  for (pugi::xml_attribute a : pNode.attributes()) {
    std::string aName = a.name();
    size_t aColon = aName.find(':');
    // Compares only the part after the first colon, so "android:versionCode" matches
    // "versionCode".
    if ((aColon == std::string::npos ? aName : aName.substr(aColon + 1)) == pLocal) return std::string(a.value());
  }
  return std::nullopt;
}

std::string render(const std::string& pData) {
  Result<std::string> aText = RenderBinaryXML(pData);
  EXPECT_TRUE(aText.ok()) << aText.error().text();
  // On failure, returns "" after recording the error, so the caller's parse assertion fails as
  // well.
  return aText.ok() ? *aText : "";
}

// --- real manifests made by aapt -------------------------------------------

TEST(BinaryXMLFixtures, RootAttributesMatchAapt) {
  TV_REQUIRE_FIXTURES(aDir);
  for (const std::string& aName : testing::ApkFixtures()) {
    SCOPED_TRACE(aName);
    std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/" + aName + ".apk", "AndroidManifest.xml");
    ASSERT_TRUE(aManifest);
    std::optional<testing::Badging> aBadging = testing::ReadBadging(aDir, aName);
    ASSERT_TRUE(aBadging);
    pugi::xml_document aDoc;
    ASSERT_TRUE(parses(render(*aManifest), aDoc));
    pugi::xml_node aRoot = aDoc.document_element();
    EXPECT_STREQ(aRoot.name(), "manifest");
    // Compared by local name because the prefix in the rendering depends on the document's
    // declarations.
    EXPECT_EQ(attributeByLocalName(aRoot, "package"), aBadging->Package["name"]);
    EXPECT_EQ(attributeByLocalName(aRoot, "versionCode"), aBadging->Package["versionCode"]);
    std::optional<std::string> aVersion = attributeByLocalName(aRoot, "versionName");
    ASSERT_TRUE(aVersion);
    if (aName == "versionref-unsigned")  // aapt resolves it; the rendering keeps the reference
      EXPECT_TRUE(std::regex_match(*aVersion, std::regex("@0x7f[0-9a-f]{6}"))) << *aVersion;
    else
      EXPECT_EQ(*aVersion, aBadging->Package["versionName"]);
  }
}

// One element as `aapt dump xmltree` prints it: attribute names with their
// values brought into the rendering's form (nullopt where aapt's form differs).
struct TreeElement {
  std::string Name;
  std::vector<std::pair<std::string, std::optional<std::string>>> Attributes;
};

// Turns one aapt value into the rendering's form. Quoted strings are unescaped, "\n" included.
// References such as "@..." and "?..." pass through. Typed values map as follows: 0x10 gives
// signed decimal, 0x11 gives eight hex digits, and 0x12 gives true or false. Anything else gives
// nullopt, which is not compared.
std::optional<std::string> aaptValue(const std::string& pValue) {
  if (!pValue.empty() && pValue[0] == '"') {
    std::string aOut;
    for (size_t i = 1; i < pValue.size() && pValue[i] != '"'; ++i) {
      if (pValue[i] == '\\' && i + 1 < pValue.size()) {
        ++i;
        aOut += pValue[i] == 'n' ? '\n' : pValue[i];
      } else {
        aOut += pValue[i];
      }
    }
    return aOut;
  }
  if (pValue[0] == '@' || pValue[0] == '?') return pValue;
  std::smatch m;
  if (!std::regex_match(pValue, m, std::regex(R"(\(type 0x([0-9a-f]+)\)0x([0-9a-f]+))"))) return std::nullopt;
  uint32_t aData = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
  char aBuf[16];
  switch (std::stoi(m[1], nullptr, 16)) {
    // Read as signed, so 0xffffffff compares as "-1".
    case 0x10: return std::to_string(static_cast<int32_t>(aData));
    case 0x11: std::snprintf(aBuf, sizeof aBuf, "0x%08x", aData); return std::string(aBuf);
    case 0x12: return std::string(aData ? "true" : "false");
    default: return std::nullopt;
  }
}

std::vector<TreeElement> readXmltree(const std::string& pPath) {
  std::vector<TreeElement> aOut;
  std::ifstream aIn(pPath);
  std::string aLine;
  while (std::getline(aIn, aLine)) {
    size_t aStart = aLine.find_first_not_of(' ');
    if (aStart == std::string::npos) continue;
    std::string aBody = aLine.substr(aStart);
    if (aBody.rfind("E: ", 0) == 0) {
      // Keeps the element name up to " (line=".
      aOut.push_back({aBody.substr(3, aBody.find(" (line=") - 3), {}});
    } else if (aBody.rfind("A: ", 0) == 0 && !aOut.empty()) {
      size_t aEq = aBody.find('=');
      std::string aName = aBody.substr(3, aEq - 3);
      // Drops the "(0x...)" resource ID that aapt prints after the attribute name.
      aName = aName.substr(0, aName.find("(0x"));
      aOut.back().Attributes.push_back({aName, aaptValue(aBody.substr(aEq + 1))});
    }
  }
  return aOut;
}

TEST(BinaryXMLFixtures, WholeTreeMatchesAaptXmltree) {
  TV_REQUIRE_FIXTURES(aDir);
  for (const std::string& aName : testing::ApkFixtures()) {
    SCOPED_TRACE(aName);
    std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/" + aName + ".apk", "AndroidManifest.xml");
    ASSERT_TRUE(aManifest);
    std::vector<TreeElement> aExpected = readXmltree(aDir + "/xmltree/" + aName + ".txt");
    ASSERT_FALSE(aExpected.empty());
    pugi::xml_document aDoc;
    ASSERT_TRUE(parses(render(*aManifest), aDoc));
    std::vector<pugi::xml_node> aElements;
    struct Collect : pugi::xml_tree_walker {
      std::vector<pugi::xml_node>* Out;
      bool for_each(pugi::xml_node& n) override {
        if (n.type() == pugi::node_element) Out->push_back(n);
        return true;
      }
    } aCollect;
    aCollect.Out = &aElements;
    aDoc.traverse(aCollect);
    // Elements are compared in document order, with pugixml's traversal matched against the order
    // of the dump's lines.
    ASSERT_EQ(aElements.size(), aExpected.size());
    for (size_t i = 0; i < aElements.size(); ++i) {
      ASSERT_EQ(aElements[i].name(), aExpected[i].Name) << "element " << i;
      std::vector<pugi::xml_attribute> aAttributes;
      for (pugi::xml_attribute a : aElements[i].attributes())
        if (std::string(a.name()).rfind("xmlns:", 0) != 0) aAttributes.push_back(a);
      ASSERT_EQ(aAttributes.size(), aExpected[i].Attributes.size()) << "element " << i;
      for (size_t j = 0; j < aAttributes.size(); ++j) {
        EXPECT_EQ(aAttributes[j].name(), aExpected[i].Attributes[j].first) << "element " << i;
        // Names are always compared; values only where aaptValue could bring them into the
        // rendering's form.
        if (aExpected[i].Attributes[j].second) {
          EXPECT_EQ(aAttributes[j].value(), *aExpected[i].Attributes[j].second)
              << "element " << i << " attribute " << aAttributes[j].name();
        }
      }
    }
  }
}

TEST(BinaryXMLFixtures, ValuesRenderedAsAaptShowsThem) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/labelres-v2.apk", "AndroidManifest.xml");
  ASSERT_TRUE(aManifest);
  std::string aText = render(*aManifest);
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(aText, aDoc));
  pugi::xml_node aRoot = aDoc.document_element();
  EXPECT_STREQ(aRoot.attribute("xmlns:android").value(), sAndroidNS);
  EXPECT_STREQ(aRoot.attribute("android:versionCode").value(), "42");
  EXPECT_STREQ(aRoot.child("uses-sdk").attribute("android:minSdkVersion").value(), "24");
  pugi::xml_node aApp = aRoot.child("application");
  // The label is a resource reference, so it renders as "@" and eight hex digits.
  EXPECT_STREQ(aApp.attribute("android:label").value(), "@0x7f020000");
  EXPECT_STREQ(aApp.attribute("android:debuggable").value(), "true");
  EXPECT_STREQ(aApp.attribute("android:allowBackup").value(), "false");
  EXPECT_STREQ(aApp.child("activity").attribute("android:name").value(), ".Main");
  EXPECT_STREQ(aApp.child("activity").child("intent-filter").child("action").attribute("android:name").value(),
               "android.intent.action.MAIN");
}

TEST(BinaryXMLFixtures, LiteralLabelIsEscaped) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/literal-v2v3.apk", "AndroidManifest.xml");
  ASSERT_TRUE(aManifest);
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(render(*aManifest), aDoc));
  EXPECT_STREQ(aDoc.document_element().child("application").attribute("android:label").value(),
               "Literal & <Label> \"quoted\"");
  EXPECT_STREQ(aDoc.document_element().attribute("android:versionName").value(), "2.0 beta(7)");

  Result<std::optional<BinaryXMLAttribute>> aLabel = FindApplicationLabel(*aManifest);
  ASSERT_TRUE(aLabel.ok()) << aLabel.error().text();
  ASSERT_TRUE(*aLabel);
  // 0x03 is the string type, and the text is the decoded label.
  EXPECT_EQ((*aLabel)->DataType, 0x03);
  EXPECT_EQ((*aLabel)->Text, "Literal & <Label> \"quoted\"");
}

TEST(BinaryXMLFixtures, EveryTruncationFails) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/versionref-unsigned.apk", "AndroidManifest.xml");
  ASSERT_TRUE(aManifest);
  // Every proper prefix of the manifest must fail for both entry points.
  for (size_t n = 0; n < aManifest->size(); ++n) {
    // A copy of exactly n bytes, so that a sanitizer sees any read past the cut.
    std::string aCut = aManifest->substr(0, n);
    EXPECT_FALSE(RenderBinaryXML(aCut).ok()) << "length " << n;
    EXPECT_FALSE(FindApplicationLabel(aCut).ok()) << "length " << n;
  }
}

TEST(BinaryXMLFixtures, CorruptedBytesNeverCrash) {
  TV_REQUIRE_FIXTURES(aDir);
  std::optional<std::string> aManifest = testing::ReadZipEntry(aDir + "/labelres-v1.apk", "AndroidManifest.xml");
  ASSERT_TRUE(aManifest);
  // Every byte set to values that turn counts, sizes and offsets hostile; whatever
  // renders must still be well-formed.
  for (size_t i = 0; i < aManifest->size(); ++i) {
    // Four values per byte: zero, and values just below and at the sign boundary and at the
    // maximum.
    for (char aByte : {'\x00', '\x7f', '\x80', '\xff'}) {
      std::string aBad = *aManifest;
      aBad[i] = aByte;
      Result<std::string> aText = RenderBinaryXML(aBad);
      // Renderings that succeed must still parse.
      if (aText.ok()) {
        pugi::xml_document aDoc;
        ASSERT_TRUE(parses(*aText, aDoc)) << "byte " << i;
      }
    }
  }
}

// --- hand-built documents ---------------------------------------------------

TEST(BinaryXML, NamespacesAndValueTypes) {
  XMLDoc d;
  // Pool indices follow the order of Str calls: aPrefix 0, aURI 1, aRoot 2, aCode 3, and so on.
  uint32_t aPrefix = d.Str("android"), aURI = d.Str(sAndroidNS), aRoot = d.Str("manifest");
  uint32_t aCode = d.Str("versionCode"), aDebug = d.Str("debuggable"), aLabel = d.Str("label");
  uint32_t aColor = d.Str("color"), aHex = d.Str("flags"), aNeg = d.Str("neg"), aAttr = d.Str("theme");
  uint32_t aDim = d.Str("size"), aEmpty = d.Str("");
  // Maps only index 3, "versionCode", to an ID. The other names get 0, and names past the map get
  // 0 too.
  d.ResourceMap({0, 0, 0, 0x0101021b});
  d.StartNamespace(aPrefix, aURI);
  d.Start(sNone, aRoot,
          {{aURI, aCode, sNone, 0x10, 300},
           {aURI, aDebug, sNone, 0x12, 0},
           {aURI, aLabel, sNone, 0x01, 0x7f0a00b1},
           {sNone, aColor, sNone, 0x1c, 0xff00ff00},
           {sNone, aHex, sNone, 0x11, 0x30},
           {sNone, aNeg, sNone, 0x10, 0xffffffff},
           {sNone, aAttr, sNone, 0x02, 0x01010000},
           {sNone, aDim, sNone, 0x05, 0x00001001},  // 16dip
           {sNone, aEmpty, sNone, 0x12, 1}});
  d.End();
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(render(d.Build()), aDoc));
  pugi::xml_node r = aDoc.document_element();
  EXPECT_STREQ(r.attribute("xmlns:android").value(), sAndroidNS);
  EXPECT_STREQ(r.attribute("android:versionCode").value(), "300");
  // Boolean data 0 renders as false; the last attribute's data 1 renders as true.
  EXPECT_STREQ(r.attribute("android:debuggable").value(), "false");
  EXPECT_STREQ(r.attribute("android:label").value(), "@0x7f0a00b1");
  EXPECT_STREQ(r.attribute("color").value(), "#ff00ff00");
  EXPECT_STREQ(r.attribute("flags").value(), "0x00000030");
  // Decimal data is signed, so 0xffffffff shows as -1.
  EXPECT_STREQ(r.attribute("neg").value(), "-1");
  EXPECT_STREQ(r.attribute("theme").value(), "?0x01010000");
  EXPECT_STREQ(r.attribute("size").value(), "16dip");
  EXPECT_STREQ(r.attribute("_").value(), "true");  // an empty name still gives a usable one
}

TEST(BinaryXML, UndeclaredOrClashingNamespacesStayWellFormed) {
  XMLDoc d;
  uint32_t aP = d.Str("p"), aU1 = d.Str("urn:one"), aU2 = d.Str("urn:two"), aXmlns = d.Str("xmlns");
  uint32_t aRoot = d.Str("root"), aChild = d.Str("child"), aA = d.Str("a");
  // The first "p" binds urn:one. The second "p" clashes on the same element and "xmlns" is
  // reserved, so both get generated prefixes.
  d.StartNamespace(aP, aU1);
  d.StartNamespace(aP, aU2);      // same prefix twice on one element
  d.StartNamespace(aXmlns, aU2);  // a reserved prefix
  d.Start(sNone, aRoot, {{aU1, aA, sNone, 0x10, 1}, {aU2, aA, sNone, 0x10, 2}});
  // urn:never-declared has no binding in scope, so the child declares a generated prefix for it on
  // itself.
  d.Start(sNone, aChild, {{d.Str("urn:never-declared"), aA, sNone, 0x10, 3}});
  d.End();
  d.End();
  std::string aText = render(d.Build());
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(aText, aDoc));
  pugi::xml_node r = aDoc.document_element();
  // The scan for urn:one passes the generated prefixes bound to urn:two and finds "p", which is
  // not shadowed.
  EXPECT_STREQ(r.attribute("p:a").value(), "1");
  EXPECT_EQ(attributeByLocalName(r.child("child"), "a"), "3");
  // Each prefix declared once per element and bound to the URI its attributes use.
  std::map<std::string, std::string> aDeclared;
  for (pugi::xml_attribute a : r.attributes()) {
    std::string n = a.name();
    if (n.rfind("xmlns:", 0) == 0) {
      EXPECT_TRUE(aDeclared.emplace(n.substr(6), a.value()).second) << n;
    }
  }
  // The reserved prefix must never appear as a declaration.
  EXPECT_EQ(aDeclared.count("xmlns"), 0u);
  for (pugi::xml_attribute a : r.attributes()) {
    std::string n = a.name();
    if (n.rfind("xmlns:", 0) == 0 || n.find(':') == std::string::npos) continue;
    std::string aPrefix = n.substr(0, n.find(':'));
    ASSERT_EQ(aDeclared.count(aPrefix), 1u) << n;
    // Attribute value 1 was written under urn:one and value 2 under urn:two.
    EXPECT_EQ(aDeclared[aPrefix], std::string(a.value()) == "1" ? "urn:one" : "urn:two");
  }
}

TEST(BinaryXML, TextIsEscapedAndSanitized) {
  // UTF-8 pool with malformed bytes, control characters and markup.
  XMLDoc d(true);
  uint32_t aRoot = d.Str("bad name<&>"), aA = d.Str("1st:x"), aB = d.Str("b");
  // Explicit length 12, so the bytes after the control character are kept whole.
  uint32_t aValue = d.Str(std::string("a\x01\"<&>\t\n\r\xff\xc3z", 12));
  uint32_t aCData = d.Str("x < y && ]]> \xed\xa0\x80");  // markup and a lone surrogate half
  uint32_t aCesu = d.Str("\xed\xa0\xbd\xed\xb8\x80");  // U+1F600 written as two halves
  d.Start(sNone, aRoot, {{sNone, aA, sNone, 0x03, aValue}, {sNone, aA, sNone, 0x10, 9}, {sNone, aB, sNone, 0x03, aCesu}});
  d.Text(aCData);
  d.End();
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(render(d.Build()), aDoc));
  pugi::xml_node r = aDoc.document_element();
  // Space, '<', '&' and '>' are not name characters, so each becomes '_'.
  EXPECT_STREQ(r.name(), "bad_name___");
  // Duplicate names keep the first attribute; tab, LF and CR survive normalisation.
  EXPECT_STREQ(r.attribute("_st_x").value(), "a\xef\xbf\xbd\"<&>\t\n\r\xef\xbf\xbd\xef\xbf\xbdz");
  // The two surrogate halves are expected back as one four-byte UTF-8 character.
  EXPECT_STREQ(r.attribute("b").value(), "\xf0\x9f\x98\x80");
  // Markup in text comes back unchanged, and the lone surrogate half becomes U+FFFD.
  EXPECT_STREQ(r.text().get(), "x < y && ]]> \xef\xbf\xbd");
}

TEST(BinaryXML, UTF16Strings) {
  XMLDoc d;
  uint32_t aRoot = d.Str("r"), aA = d.Str("a"), aB = d.Str("b");
  // é plus a character outside the BMP, which UTF-16 stores as a surrogate pair.
  uint32_t aPair = d.Str16(u"\u00e9\U0001F600");
  // An unpaired low half in the middle and an unpaired high half at the end.
  uint32_t aLone = d.Str16(std::u16string{u'x', char16_t(0xdc00), u'y', char16_t(0xd800)});
  d.Start(sNone, aRoot, {{sNone, aA, sNone, 0x03, aPair}, {sNone, aB, sNone, 0x03, aLone}});
  d.End();
  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(render(d.Build()), aDoc));
  EXPECT_STREQ(aDoc.document_element().attribute("a").value(), "\xc3\xa9\xf0\x9f\x98\x80");
  // Each unpaired half becomes U+FFFD.
  EXPECT_STREQ(aDoc.document_element().attribute("b").value(), "x\xef\xbf\xbdy\xef\xbf\xbd");
}

TEST(BinaryXML, LenientStructure) {
  XMLDoc d;
  uint32_t aRoot = d.Str("manifest"), aPkg = d.Str("package"), aName = d.Str("com.example"), aOther = d.Str("other");
  d.Raw(MakeChunk(0x0777, "\x01\x02\x03\x04", "unknown"));  // unknown chunks are skipped
  std::string aExt;
  PutU32(aExt, sNone);
  PutU32(aExt, aRoot);
  // The extension is 20 known bytes plus 4 unknown ones, so attributes start at 24.
  PutU16(aExt, 24);  // attributes start after 4 unknown extension bytes
  PutU16(aExt, 24);  // and are 4 bytes larger than known
  PutU16(aExt, 1);
  aExt.append(6, '\0');
  aExt.append(4, '\0');
  PutU32(aExt, sNone);
  PutU32(aExt, aPkg);
  // Raw and typed values both point at "com.example".
  PutU32(aExt, aName);
  PutU16(aExt, 8);
  aExt += '\0';
  aExt += '\x03';
  PutU32(aExt, aName);
  // Pads the attribute to the 24-byte stride; the walker skips these 4 bytes.
  aExt.append(4, '\0');
  // Node header of 24 bytes instead of 16.
  d.node(0x0102, aExt, 8);  // node header 8 bytes larger than known
  // Neither element is ever ended; Run closes both.
  d.Start(sNone, aOther);
  // Elements left open are closed; a second root is ignored.
  XMLDoc aTwoRoots;
  uint32_t aR = aTwoRoots.Str("first"), aS = aTwoRoots.Str("second");
  aTwoRoots.Start(sNone, aR);
  aTwoRoots.End();
  // Ignored: the root was already closed and the walk stopped there, so "second" is never read.
  aTwoRoots.End();  // one end too many
  aTwoRoots.Start(sNone, aS);
  aTwoRoots.End();

  pugi::xml_document aDoc;
  ASSERT_TRUE(parses(render(d.Build()), aDoc));
  EXPECT_STREQ(aDoc.document_element().attribute("package").value(), "com.example");
  EXPECT_TRUE(aDoc.document_element().child("other"));
  pugi::xml_document aDoc2;
  ASSERT_TRUE(parses(render(aTwoRoots.Build()), aDoc2));
  EXPECT_STREQ(aDoc2.document_element().name(), "first");
  EXPECT_FALSE(aDoc2.document_element().next_sibling());
}

TEST(BinaryXML, LabelFoundByResourceIDOrName) {
  struct Case {
    const char* Name;
    bool Map;
    uint32_t ID;
    bool Found;
  } aCases[] = {
      {"label", true, 0x01010001, true},
      {"obfuscated", true, 0x01010001, true},  // Android goes by the ID
      {"label", true, 0x01010002, false},      // named label but it is the icon
      {"label", false, 0, true},               // no ID map: name and namespace
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.Name);
    XMLDoc d;
    uint32_t aName = d.Str(c.Name), aURI = d.Str(sAndroidNS), aManifest = d.Str("manifest");
    uint32_t aApp = d.Str("application"), aText = d.Str("App");
    // Map entry 0 is the attribute name, because c.Name is the first string added.
    if (c.Map) d.ResourceMap({c.ID});
    d.Start(sNone, aManifest);
    d.Start(sNone, aApp, {{aURI, aName, aText, 0x03, aText}});
    d.End();
    d.End();
    Result<std::optional<BinaryXMLAttribute>> aLabel = FindApplicationLabel(d.Build());
    ASSERT_TRUE(aLabel.ok()) << aLabel.error().text();
    ASSERT_EQ(aLabel->has_value(), c.Found);
    if (c.Found) {
      EXPECT_EQ((*aLabel)->Text, "App");
    }
  }
  // <application> deeper than the root's child is not the application.
  XMLDoc d;
  uint32_t aName = d.Str("label"), aURI = d.Str(sAndroidNS), aManifest = d.Str("manifest"), aApp = d.Str("application");
  d.Start(sNone, aManifest);
  // With "x" between them, application is at depth 3 and is not taken.
  d.Start(sNone, d.Str("x"));
  d.Start(sNone, aApp, {{aURI, aName, sNone, 0x10, 1}});
  Result<std::optional<BinaryXMLAttribute>> aLabel = FindApplicationLabel(d.Build());
  ASSERT_TRUE(aLabel.ok());
  // The document never closes its elements; Run closes them and still returns no label.
  EXPECT_FALSE(*aLabel);
}

TEST(BinaryXML, HostileInputsFail) {
  auto aBase = [] {
    XMLDoc d;
    d.Start(sNone, d.Str("r"));
    d.End();
    return d.Build();
  };
  std::string aGood = aBase();
  ASSERT_TRUE(RenderBinaryXML(aGood).ok());
  // Offsets into aGood: document header 8, then the pool chunk.
  struct Case {
    const char* What;
    std::string Data;
  };
  std::vector<Case> aCases;
  auto aPatched = [&](size_t pAt, uint32_t pValue) {
    std::string s = aGood;
    testing::SetU32(s, pAt, pValue);
    return s;
  };
  aCases.push_back({"empty", ""});
  aCases.push_back({"not XML", MakeChunk(0x0002, std::string(4, '\0'), "")});
  // The document size field at offset 4 claims one byte more than the input.
  aCases.push_back({"document larger than input", aPatched(4, static_cast<uint32_t>(aGood.size() + 1))});
  // Byte 2 is the low byte of the document's header size.
  aCases.push_back({"header size below 8", [&] { std::string s = aGood; s[2] = 4; return s; }()});
  aCases.push_back({"string count near 2^32", aPatched(16, 0xfffffff0)});
  aCases.push_back({"strings start past pool", aPatched(28, 0x00100000)});
  aCases.push_back({"string offset past pool", aPatched(36, 0x7fffffff)});
  aCases.push_back({"no string pool", MakeChunk(0x0003, "", "")});
  {
    XMLDoc d;
    // The pool is empty, so index 5 points at nothing.
    d.Start(sNone, 5);  // name index past the pool
    aCases.push_back({"string index out of range", d.Build()});
  }
  {
    XMLDoc d;
    d.Str("r");
    aCases.push_back({"no root element", d.Build()});
  }
  {
    XMLDoc d;
    std::string aExt;
    PutU32(aExt, sNone);
    PutU32(aExt, d.Str("r"));
    PutU16(aExt, 20);
    PutU16(aExt, 20);
    // 65,535 attributes × 20 bytes far exceeds the space left after offset 20.
    PutU16(aExt, 0xffff);  // far more attributes than bytes
    aExt.append(6, '\0');
    d.node(0x0102, aExt);
    aCases.push_back({"attribute count overruns", d.Build()});
  }
  {
    XMLDoc d;
    std::string aExt;
    PutU32(aExt, sNone);
    PutU32(aExt, d.Str("r"));
    PutU16(aExt, 20);
    PutU16(aExt, 0);  // zero stride: one attribute read 65535 times
    PutU16(aExt, 0xffff);
    aExt.append(26, '\0');
    d.node(0x0102, aExt);
    aCases.push_back({"attribute stride zero", d.Build()});
  }
  {
    XMLDoc d;
    uint32_t r = d.Str("r");
    // 5,000 open elements exceed the 4,096 allowed.
    for (int i = 0; i < 5000; ++i) d.Start(sNone, r);
    aCases.push_back({"nested too deeply", d.Build()});
  }
  {
    // One long string referenced by many attributes: the rendering would be
    // two orders of magnitude larger than the input.
    XMLDoc d(true);
    // Each of the 3,000 attributes fetches this string at 60,001 units a time, about 180 million
    // in total. The budget is a few million, so rendering fails partway through.
    uint32_t aBig = d.Str(std::string(60000, '&'));
    std::vector<XMLDoc::Attr> aAttrs;
    for (uint32_t i = 0; i < 3000; ++i) aAttrs.push_back({sNone, d.Str("a" + std::to_string(i)), sNone, 0x03, aBig});
    d.Start(sNone, d.Str("r"), aAttrs);
    aCases.push_back({"amplification", d.Build()});
  }
  for (const Case& c : aCases) {
    Result<std::string> aText = RenderBinaryXML(c.Data);
    EXPECT_FALSE(aText.ok()) << c.What;
    if (!aText.ok()) {
      // Every error, whatever its source, must start with the walker's prefix.
      EXPECT_EQ(aText.error().text().rfind("invalid binary XML: ", 0), 0u) << aText.error().text();
    }
  }
}

}  // namespace
}  // namespace platform
