/*
 * Parses Android binary XML and feeds its elements, attributes and text, in document order, to a
 * Sink. Walker makes two passes over the top-level chunks. The first keeps the first string pool
 * and the first resource map it finds. The second replays the node chunks as events, and the sink
 * can stop it early. Renderer turns the events into indented, well-formed text XML and reconciles
 * the document's namespace prefixes. LabelFinder keeps only the label attribute of the root's
 * application child. A single Budget per call caps both string fetching and Renderer's namespace
 * scans.
 */
#include "platform/binxml.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "platform/res_chunk.h"
#include "platform/utf8.h"

namespace platform {

namespace {

using res::Chunk;
using res::ReadU16;
using res::ReadU32;
using res::StringPool;
using res::Value;

// Prefix of every message built by fail; it is also handed to the res readers, so their errors
// carry the same prefix.
constexpr std::string_view sWhat = "invalid binary XML";
// Used only when the document has no resource map, to recognise the label attribute by name.
constexpr std::string_view sAndroidNamespace = "http://schemas.android.com/apk/res/android";
// The same ID that knownAttributeName maps to "label".
constexpr uint32_t sAttrLabel = 0x01010001;
// Manifests nest a handful of levels; the cap keeps hostile input from
// building stacks that later consumers of the text would have to unwind.
constexpr size_t sMaxDepth = 4096;
// Smallest node header accepted; larger headers pass, as LenientStructure exercises.
constexpr size_t sNodeHeaderSize = 16;
// Fixed part of an element extension; the three 16-bit fields read at offsets 8, 10 and 12 all lie
// inside it.
constexpr size_t sAttrExtSize = 20;
// Smallest stride an attribute may have: namespace, name and raw index, then the typed value at
// offset 12.
constexpr size_t sAttributeSize = 20;

Error fail(std::string_view pText) {
  std::string aText(sWhat);
  aText += ": ";
  aText += pText;
  return Fail(std::move(aText));
}

// Names for the framework attributes a manifest must have, for documents
// whose string pool leaves attribute names empty and relies on resource IDs.
std::string_view knownAttributeName(uint32_t pResID) {
  // Consulted only when an attribute's pool name is empty; any other ID gives "", which
  // sanitizeName later turns into "_".
  switch (pResID) {
    case 0x01010001: return "label";
    case 0x01010002: return "icon";
    case 0x01010003: return "name";
    case 0x0101020c: return "minSdkVersion";
    case 0x0101021b: return "versionCode";
    case 0x0101021c: return "versionName";
    case 0x01010270: return "targetSdkVersion";
    default: return "";
  }
}

// One decoded attribute, with both its typed value and the text shown for it.
struct Attribute {
  std::string Namespace;  // URI, empty when none
  std::string Name;
  uint32_t ResID = 0;  // 0 when the document maps no ID to the name
  Value Typed;
  std::string Text;
};

struct Namespace {
  std::string Prefix;
  std::string URI;
};

// Receives the document's events in order.
class Sink {
 public:
  virtual ~Sink() = default;
  // pDeclared: namespace declarations made since the previous element.
  virtual Error StartElement(const std::string& pNamespace, const std::string& pName,
                             const std::vector<Attribute>& pAttributes, const std::vector<Namespace>& pDeclared) = 0;
  virtual void EndElement() = 0;
  virtual void Text(const std::string& pText) = 0;
  // True once the sink has what it needs.
  virtual bool Done() const { return false; }
};

// Caps the work and output for documents that point many times at one
// large string: charged for every string fetched and namespace scanned.
class Budget {
 public:
  // One mebibyte plus 16 units per input byte; a 10,000-byte input gets 1,048,576 + 160,000 =
  // 1,208,576 units.
  explicit Budget(size_t pInputSize) : mLeft((size_t{1} << 20) + pInputSize * 16) {}
  // Fails without spending anything once the request exceeds what is left, so every later request
  // of at least one unit also fails.
  bool Spend(size_t pUnits) {
    if (pUnits > mLeft) return false;
    mLeft -= pUnits;
    return true;
  }

 private:
  size_t mLeft;
};

class Walker {
 public:
  Walker(std::string_view pData, Sink& pSink, Budget& pBudget) : mData(pData), mSink(pSink), mBudget(pBudget) {}

  // Returns an error for any malformed chunk in the first pass, even one that lies after the root
  // element.
  Error Run() {
    Result<Chunk> aRoot = res::ReadChunk(mData, 0, sWhat);
    if (!aRoot) return aRoot.error();
    if (aRoot->Type != res::sXMLType) return fail("not a binary XML document");
    std::string_view aBytes = aRoot->Bytes;

    // The string pool and resource map come first in practice; take the first
    // of each wherever it is.
    bool aHavePool = false;
    // First pass: every top-level chunk is read and validated here, which is what the unchecked
    // read in the second pass relies on.
    for (size_t aOffset = aRoot->HeaderSize; aOffset < aBytes.size();) {
      Result<Chunk> aChunk = res::ReadChunk(aBytes, aOffset, sWhat);
      if (!aChunk) return aChunk.error();
      if (aChunk->Type == res::sStringPoolType && !aHavePool) {
        Result<StringPool> aPool = StringPool::Parse(*aChunk, sWhat);
        if (!aPool) return aPool.error();
        mPool = *aPool;
        aHavePool = true;
      } else if (aChunk->Type == res::sXMLResourceMapType && mResourceMap.empty()) {
        // Keeps a view into the input, so the data passed to Walker must outlive it.
        mResourceMap = aChunk->Body();
      }
      aOffset += aChunk->Bytes.size();
    }
    // Strings are fetched only by index, so no node can be decoded without a pool.
    if (!aHavePool) return fail("no string pool");

    for (size_t aOffset = aRoot->HeaderSize; aOffset < aBytes.size() && !mSink.Done();) {
      // Dereferenced without a check because the first pass already read this same chunk at this
      // same offset successfully.
      Chunk aChunk = *res::ReadChunk(aBytes, aOffset, sWhat);
      aOffset += aChunk.Bytes.size();
      // Skips the pool, the resource map and unknown chunk types; only the node type range goes to
      // node().
      if (aChunk.Type < res::sXMLStartNamespaceType || aChunk.Type > res::sXMLCDataType) continue;
      if (aChunk.HeaderSize < sNodeHeaderSize) return fail("node header too short");
      Error aError = node(aChunk);
      if (aError) return aError;
      // A second root element and anything after it is never read, as LenientStructure checks.
      if (mRootClosed) break;  // like Android, only the first root element counts
    }
    if (!mHadRoot) return fail("no root element");
    // Closes the elements a truncated or sloppy document leaves open, so the sink always sees
    // balanced start and end events.
    while (mDepth > 0) {  // a document that never closes its elements
      --mDepth;
      mSink.EndElement();
    }
    return {};
  }

 private:
  Result<std::string> string(uint32_t pIndex) {
    Result<std::string> aText = mPool.Get(pIndex);
    // Charges the length plus one, so that even empty strings cost something; a 60,000-byte string
    // costs 60,001 units each time it is fetched.
    if (aText && !mBudget.Spend(aText->size() + 1)) return fail("document too large to render");
    return aText;
  }

  // An optional string reference: none gives the empty string.
  Result<std::string> optionalString(uint32_t pIndex) {
    if (pIndex == res::sNoIndex) return std::string();
    return string(pIndex);
  }

  uint32_t resourceID(uint32_t pNameIndex) const {
    // The map holds one 32-bit ID per pool index, so name index 3 reads bytes 12 to 15; an index
    // past the map, or no map at all, gives 0.
    return ReadU32(mResourceMap, static_cast<size_t>(pNameIndex) * 4).value_or(0);
  }

  Error node(const Chunk& pChunk) {
    std::string_view aExt = pChunk.Body();
    switch (pChunk.Type) {
      case res::sXMLStartNamespaceType: {
        // Both 32-bit reads below fall inside these 8 bytes, which is why they are dereferenced
        // unchecked.
        if (aExt.size() < 8) return fail("namespace node too short");
        Result<std::string> aPrefix = optionalString(*ReadU32(aExt, 0));
        if (!aPrefix) return aPrefix.error();
        Result<std::string> aURI = optionalString(*ReadU32(aExt, 4));
        if (!aURI) return aURI.error();
        // Collected until the next start element, which hands them to the sink as that element's
        // declarations.
        mDeclared.push_back({std::move(*aPrefix), std::move(*aURI)});
        return {};
      }
      case res::sXMLStartElementType:
        return startElement(aExt);
      case res::sXMLEndElementType:
        // An end with no open element is ignored rather than rejected.
        if (mDepth > 0) {
          --mDepth;
          mSink.EndElement();
          // Reaching depth zero again marks the root as finished, and Run then stops reading.
          if (mDepth == 0) mRootClosed = true;
        }
        return {};
      case res::sXMLCDataType: {
        if (aExt.size() < 12) return fail("text node too short");
        // Text outside the root element is dropped.
        if (mDepth == 0) return {};
        uint32_t aIndex = *ReadU32(aExt, 0);
        std::string aText;
        if (aIndex != res::sNoIndex) {
          Result<std::string> aString = string(aIndex);
          if (!aString) return aString.error();
          aText = std::move(*aString);
        } else {
          // A text node with no string index shows its typed value instead; the value at offset 4
          // lies inside the 12 bytes checked above.
          aText = res::FormatValue(*res::ReadValue(aExt, 4));
        }
        mSink.Text(aText);
        return {};
      }
      default:
        return {};  // end of a namespace scope: the sink scopes declarations by element
    }
  }

  Error startElement(std::string_view pExt) {
    if (pExt.size() < sAttrExtSize) return fail("element node too short");
    // Rejects a start that would open element 4097, because mDepth counts the elements already
    // open.
    if (mDepth >= sMaxDepth) return fail("elements nested too deeply");
    Result<std::string> aNamespace = optionalString(*ReadU32(pExt, 0));
    if (!aNamespace) return aNamespace.error();
    Result<std::string> aName = string(*ReadU32(pExt, 4));
    if (!aName) return aName.error();
    size_t aStart = *ReadU16(pExt, 8);
    size_t aStride = *ReadU16(pExt, 10);
    size_t aCount = *ReadU16(pExt, 12);
    // A stride under 20 would let attributes overlap, and a stride of zero would read one
    // attribute 65,535 times. The overrun test that follows compares against the space left after
    // aStart, so the subtraction cannot wrap. Its product is at most 65,535 × 65,535, which fits
    // in size_t.
    if (aCount > 0 && aStride < sAttributeSize) return fail("attribute size too small");
    // As Android checks it: every attribute's full stride lies inside the node.
    if (aStart > pExt.size() || aCount * aStride > pExt.size() - aStart)
      return fail("attributes overrun their element");

    std::vector<Attribute> aAttributes;
    aAttributes.reserve(aCount);
    for (size_t i = 0; i < aCount; ++i) {
      // The overrun check guarantees that aAt + 20 is no greater than pExt.size(), so every
      // fixed-offset read in this attribute stays inside the node.
      size_t aAt = aStart + i * aStride;
      Attribute aAttribute;
      Result<std::string> aAttrNamespace = optionalString(*ReadU32(pExt, aAt));
      if (!aAttrNamespace) return aAttrNamespace.error();
      aAttribute.Namespace = std::move(*aAttrNamespace);
      uint32_t aNameIndex = *ReadU32(pExt, aAt + 4);
      Result<std::string> aAttrName = string(aNameIndex);
      if (!aAttrName) return aAttrName.error();
      aAttribute.Name = std::move(*aAttrName);
      // The resource ID is looked up by the name's pool index, not by the name text.
      aAttribute.ResID = resourceID(aNameIndex);
      // An empty pool name falls back to the framework name, so ResID 0x0101021b gives
      // "versionCode".
      if (aAttribute.Name.empty()) aAttribute.Name = knownAttributeName(aAttribute.ResID);
      uint32_t aRaw = *ReadU32(pExt, aAt + 8);
      aAttribute.Typed = *res::ReadValue(pExt, aAt + 12);
      // Computed once here, so Renderer and LabelFinder show the same text for an attribute.
      Result<std::string> aText = attributeText(aAttribute.Typed, aRaw);
      if (!aText) return aText.error();
      aAttribute.Text = std::move(*aText);
      aAttributes.push_back(std::move(aAttribute));
    }
    // Depth and the root flag are set before the sink runs, so an error from the sink still leaves
    // this element counted as open.
    ++mDepth;
    mHadRoot = true;
    Error aError = mSink.StartElement(*aNamespace, *aName, aAttributes, mDeclared);
    // Cleared even when the sink fails, so declarations never carry over to a later element.
    mDeclared.clear();
    return aError;
  }

  Result<std::string> attributeText(const Value& pTyped, uint32_t pRaw) {
    // For a string value, the typed index is tried first and the raw index only if that fetch
    // fails. When raw is absent, the typed fetch's error is returned.
    if (pTyped.DataType == res::sTypeString) {
      Result<std::string> aText = string(pTyped.Data);
      if (aText || pRaw == res::sNoIndex) return aText;
      return string(pRaw);
    }
    // A null-typed value that still has a raw string is shown as that string.
    if (pTyped.DataType == res::sTypeNull && pRaw != res::sNoIndex) return string(pRaw);
    return res::FormatValue(pTyped);
  }

  std::string_view mData;
  Sink& mSink;
  Budget& mBudget;
  StringPool mPool;
  // Empty when the document has no resource map; resourceID then gives 0 for every name.
  std::string_view mResourceMap;
  // Namespace nodes seen since the last start element.
  std::vector<Namespace> mDeclared;
  size_t mDepth = 0;
  bool mHadRoot = false;
  bool mRootClosed = false;
};

// --- text rendering ---------------------------------------------------------

std::optional<uint32_t> nextCodePoint(std::string_view pText, size_t& pPos) {
  // The pool hands out valid UTF-8 only; this just takes it apart again.
  uint8_t aLead = static_cast<uint8_t>(pText[pPos]);
  // The lead byte alone decides the length: below 0x80 takes 1 byte, below 0xe0 takes 2, below
  // 0xf0 takes 3, and anything else takes 4.
  size_t aLength = aLead < 0x80 ? 1 : aLead < 0xe0 ? 2 : aLead < 0xf0 ? 3 : 4;
  // A sequence cut off by the end of the text consumes the rest of the text, so callers always
  // make progress.
  if (pPos + aLength > pText.size()) {
    pPos = pText.size();
    return std::nullopt;
  }
  // Masks keep the payload bits of the lead byte; each following byte adds six bits, so C3 A9
  // gives (0x03 << 6) | 0x29 = 0xe9.
  uint32_t aCode = aLength == 1 ? aLead : aLength == 2 ? (aLead & 0x1f) : aLength == 3 ? (aLead & 0x0f) : (aLead & 0x07);
  for (size_t i = 1; i < aLength; ++i) aCode = (aCode << 6) | (static_cast<uint8_t>(pText[pPos + i]) & 0x3f);
  pPos += aLength;
  return aCode;
}

bool isNameStartChar(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xc0 && c <= 0xd6) ||
         (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) || (c >= 0x370 && c <= 0x37d) ||
         (c >= 0x37f && c <= 0x1fff) || (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) ||
         (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfdcf) ||
         (c >= 0xfdf0 && c <= 0xfffd) || (c >= 0x10000 && c <= 0xeffff);
}

bool isNameChar(uint32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xb7 ||
         (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
}

// A name usable as an XML name without a colon; what does not fit becomes '_'.
std::string sanitizeName(std::string_view pName) {
  std::string aOut;
  size_t aPos = 0;
  while (aPos < pName.size()) {
    std::optional<uint32_t> aCode = nextCodePoint(pName, aPos);
    // Colons never fit, so the result carries no prefix. The first code point must be a name
    // start, so "1st:x" becomes "_st_x".
    bool aFits = aCode && (aOut.empty() ? isNameStartChar(*aCode) : isNameChar(*aCode));
    if (aFits)
      AppendUTF8(aOut, *aCode);
    else
      aOut += '_';
  }
  // An empty input still gives a usable name.
  return aOut.empty() ? "_" : aOut;
}

bool isXMLChar(uint32_t c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

void appendEscaped(std::string& pOut, std::string_view pText, bool pAttribute) {
  size_t aPos = 0;
  while (aPos < pText.size()) {
    size_t aStart = aPos;
    std::optional<uint32_t> aCode = nextCodePoint(pText, aPos);
    // nextCodePoint has already moved aPos past the bad sequence, so the loop continues with the
    // next one.
    if (!aCode || !isXMLChar(*aCode)) {
      pOut += "\xef\xbf\xbd";  // U+FFFD: XML 1.0 cannot carry the character at all
      continue;
    }
    switch (*aCode) {
      case '&': pOut += "&amp;"; break;
      case '<': pOut += "&lt;"; break;
      case '>': pOut += "&gt;"; break;
      // In attributes, quotes, tabs and newlines are escaped because values are quoted with '"'
      // and parsers turn literal whitespace in attribute values into spaces.
      case '"': pOut += pAttribute ? "&quot;" : "\""; break;
      case '\t': pOut += pAttribute ? "&#9;" : "\t"; break;
      case '\n': pOut += pAttribute ? "&#10;" : "\n"; break;
      // A literal CR would be folded into LF by line-end normalisation, so it is escaped in text
      // as well.
      case '\r': pOut += "&#13;"; break;
      // Any other code point is copied as its original bytes.
      default: pOut.append(pText.substr(aStart, aPos - aStart));
    }
  }
}

// Builds the text as events arrive. A start tag is left open (mOpenTag) until a child, text or the
// end arrives, so empty elements close as "/>". mBindings holds the prefixes in scope. Each
// element records its mark so that its own bindings are dropped at its end.
class Renderer : public Sink {
 public:
  explicit Renderer(Budget& pBudget) : mBudget(pBudget) { mOut = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"; }

  Error StartElement(const std::string& pNamespace, const std::string& pName,
                     const std::vector<Attribute>& pAttributes, const std::vector<Namespace>& pDeclared) override {
    closeOpenTag();
    // Tells the parent to put its end tag on its own line.
    if (!mStack.empty()) mStack.back().HasChildElements = true;
    // Every binding pushed from here on, including ones qualify adds, belongs to this element and
    // is declared on it.
    size_t aMark = mBindings.size();
    for (const Namespace& aDeclared : pDeclared) {
      if (aDeclared.URI.empty()) continue;  // XML 1.0 cannot undeclare a prefix
      std::string aPrefix = sanitizeName(aDeclared.Prefix);
      // An empty prefix would give "xmlns:", which is not a valid declaration. Reserved prefixes,
      // or one already declared on this element, would not parse. Each of these gets a generated
      // prefix instead.
      if (aDeclared.Prefix.empty() || isReservedPrefix(aPrefix) || declaredHere(aPrefix, aMark))
        aPrefix = freshPrefix();
      mBindings.push_back({std::move(aPrefix), aDeclared.URI});
    }

    // The element name is qualified before the attributes; bindings that either step adds land
    // after aMark and are declared below.
    Result<std::string> aQName = qualify(pNamespace, pName, false);
    if (!aQName) return aQName.error();
    std::string aAttributes;
    std::set<std::string> aSeen;
    for (const Attribute& aAttribute : pAttributes) {
      Result<std::string> aAttrName = qualify(aAttribute.Namespace, aAttribute.Name, true);
      if (!aAttrName) return aAttrName.error();
      // Names are compared after qualification, so the same local name under two different
      // namespaces is kept twice.
      if (!aSeen.insert(*aAttrName).second) continue;  // well-formed XML allows each name once
      aAttributes += ' ';
      aAttributes += *aAttrName;
      aAttributes += "=\"";
      appendEscaped(aAttributes, aAttribute.Text, true);
      aAttributes += '"';
    }

    // Each start tag begins a new line, indented by the number of open ancestors; the root
    // therefore starts on the line after the declaration.
    newline(mStack.size());
    mOut += '<';
    mOut += *aQName;
    for (size_t i = aMark; i < mBindings.size(); ++i) {
      mOut += " xmlns:" + mBindings[i].Prefix + "=\"";
      appendEscaped(mOut, mBindings[i].URI, true);
      mOut += '"';
    }
    mOut += aAttributes;
    // charge only sets a flag, so running out of budget during prefix scans surfaces here as an
    // error.
    if (mOverBudget) return fail("document too large to render");
    mStack.push_back({std::move(*aQName), aMark, false});
    mOpenTag = true;
    return {};
  }

  void EndElement() override {
    // Guards against an end with no matching start in this sink.
    if (mStack.empty()) return;
    Open& aTop = mStack.back();
    if (mOpenTag) {
      mOut += "/>";
      mOpenTag = false;
    } else {
      // Elements holding only text keep their end tag on the same line.
      if (aTop.HasChildElements) newline(mStack.size() - 1);
      mOut += "</" + aTop.QName + ">";
    }
    // Drops the bindings this element declared, which were at and after its mark.
    mBindings.resize(aTop.Mark);
    mStack.pop_back();
    // Ends the document with a newline after the root's end tag.
    if (mStack.empty()) mOut += '\n';
  }

  void Text(const std::string& pText) override {
    closeOpenTag();
    appendEscaped(mOut, pText, false);
  }

  // Moves the output out, so it is meant to be called once, after the walk.
  std::string Take() { return std::move(mOut); }

 private:
  struct Open {
    std::string QName;
    // Size of mBindings before this element's own declarations.
    size_t Mark;
    bool HasChildElements;
  };

  void closeOpenTag() {
    if (mOpenTag) {
      mOut += '>';
      mOpenTag = false;
    }
  }

  // Indentation is capped: deep nesting must not make the text quadratic.
  void newline(size_t pDepth) {
    mOut += '\n';
    // At most 16 levels of two spaces are written, so a line never starts with more than 32
    // spaces.
    mOut.append(std::min<size_t>(pDepth, 16) * 2, ' ');
  }

  static bool isReservedPrefix(const std::string& pPrefix) { return pPrefix == "xml" || pPrefix == "xmlns"; }

  // Every scan of the bindings is charged, so that thousands of declarations
  // cannot make rendering quadratic without bound.
  bool charge(size_t pUnits) {
    // Once the budget is spent, mOverBudget stays set and every later charge fails.
    if (!mBudget.Spend(pUnits)) mOverBudget = true;
    return !mOverBudget;
  }

  bool declaredHere(const std::string& pPrefix, size_t pMark) {
    // Only this element's new bindings, those from pMark onward, are scanned for a clash.
    if (!charge(mBindings.size() - pMark)) return false;
    for (size_t i = pMark; i < mBindings.size(); ++i)
      if (mBindings[i].Prefix == pPrefix) return true;
    return false;
  }

  bool bound(const std::string& pPrefix) {
    // If the charge fails, the result is false, which lets freshPrefix return at once instead of
    // looping; StartElement then reports the error.
    if (!charge(mBindings.size())) return false;
    for (const Namespace& aBinding : mBindings)
      if (aBinding.Prefix == pPrefix) return true;
    return false;
  }

  std::string freshPrefix() {
    for (;;) {
      // The counter never resets, and candidates already in scope are skipped. If the document
      // itself declared "ns0", the first generated prefix is "ns1".
      std::string aPrefix = "ns" + std::to_string(mNextPrefix++);
      if (!bound(aPrefix)) return aPrefix;
    }
  }

  // "prefix:name" for a namespaced name, binding a fresh prefix on the current
  // element when the document used a namespace it never declared.
  Result<std::string> qualify(const std::string& pNamespace, const std::string& pName, bool pAttribute) {
    std::string aLocal = sanitizeName(pName);
    if (pNamespace.empty()) {
      // An unprefixed attribute named "xmlns" would read as a default namespace declaration.
      if (pAttribute && aLocal == "xmlns") aLocal = "_xmlns";
      return aLocal;
    }
    std::set<std::string> aShadowed;
    if (!charge(mBindings.size())) return fail("document too large to render");
    // The scan goes innermost first. A prefix seen on the way is shadowed, so an outer binding
    // p→urn:one is unusable once an inner p→urn:two exists, even when looking for urn:one.
    for (size_t i = mBindings.size(); i-- > 0;) {
      const Namespace& aBinding = mBindings[i];
      if (aBinding.URI == pNamespace && !aShadowed.count(aBinding.Prefix)) return aBinding.Prefix + ":" + aLocal;
      aShadowed.insert(aBinding.Prefix);
    }
    // An undeclared or fully shadowed URI gets a generated prefix. That prefix lies after the
    // current element's mark, so it is declared on the current element and dropped at its end.
    std::string aPrefix = freshPrefix();
    mBindings.push_back({aPrefix, pNamespace});
    return aPrefix + ":" + aLocal;
  }

  Budget& mBudget;
  std::string mOut;
  std::vector<Namespace> mBindings;  // in scope, outermost first
  std::vector<Open> mStack;
  bool mOpenTag = false;
  bool mOverBudget = false;
  size_t mNextPrefix = 0;
};

// Stops at the first <application> child of the root element.
class LabelFinder : public Sink {
 public:
  Error StartElement(const std::string& pNamespace, const std::string& pName,
                     const std::vector<Attribute>& pAttributes, const std::vector<Namespace>&) override {
    ++mDepth;
    // Depth 2 is a child of the root. Only an application element with no namespace is considered.
    if (mDepth != 2 || pName != "application" || !pNamespace.empty()) return {};
    // Set even when no label follows, so that Walker stops after the first such element.
    mDone = true;
    for (const Attribute& aAttribute : pAttributes) {
      // When the document maps an ID to the attribute, only the ID counts and the name is ignored.
      // Name and namespace are checked only when the ID is 0.
      bool aMatch = aAttribute.ResID != 0
                        ? aAttribute.ResID == sAttrLabel
                        : aAttribute.Name == "label" && aAttribute.Namespace == sAndroidNamespace;
      if (aMatch) {
        mLabel = BinaryXMLAttribute{aAttribute.Typed.DataType, aAttribute.Typed.Data, aAttribute.Text};
        break;
      }
    }
    return {};
  }
  void EndElement() override { --mDepth; }
  void Text(const std::string&) override {}
  bool Done() const override { return mDone; }

  std::optional<BinaryXMLAttribute> mLabel;

 private:
  size_t mDepth = 0;
  bool mDone = false;
};

}  // namespace

// Each call gets its own budget, and the walker and the renderer share it.
Result<std::string> RenderBinaryXML(std::string_view pData) {
  Budget aBudget(pData.size());
  Renderer aRenderer(aBudget);
  Error aError = Walker(pData, aRenderer, aBudget).Run();
  if (aError) return aError;
  return aRenderer.Take();
}

Result<std::optional<BinaryXMLAttribute>> FindApplicationLabel(std::string_view pData) {
  Budget aBudget(pData.size());
  LabelFinder aFinder;
  Error aError = Walker(pData, aFinder, aBudget).Run();
  if (aError) return aError;
  // nullopt when no matching application element or no label attribute was seen.
  return aFinder.mLabel;
}

}  // namespace platform
