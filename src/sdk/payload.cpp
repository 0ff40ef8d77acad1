#include "sdk/payload.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <iterator>
#include <optional>

#include "common/reply.h"
#include "platform/base64.h"

namespace sdk {
namespace {

// The reply as the parser reads it. Once the member's key has been read, a
// plain string value (no escapes) is handed to the parser as "" and its place
// in the reply is kept, so the large text is neither copied nor lexed byte by
// byte; an escaped one goes through the parser as usual.
struct Cursor {
  const char* at = nullptr;
  const char* end = nullptr;
  bool armed = false;                  // the member's value comes next
  std::optional<std::pair<size_t, size_t>> span{};  // where the skipped text lies
  const char* begin = nullptr;

  void advance() {
    if (armed && at < end) {
      char c = *at;
      if (c == '"') {
        armed = false;
        const char* aText = at + 1;
        const void* aQuote = std::memchr(aText, '"', static_cast<size_t>(end - aText));
        if (aQuote && !std::memchr(aText, '\\', static_cast<size_t>(static_cast<const char*>(aQuote) - aText))) {
          span = std::make_pair(static_cast<size_t>(aText - begin),
                                static_cast<size_t>(static_cast<const char*>(aQuote) - begin));
          at = static_cast<const char*>(aQuote);
          return;
        }
      } else if (c != ':' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        armed = false;
      }
    }
    ++at;
  }
};

class ReplyIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ReplyIterator(Cursor* pCursor, bool pEnd) : mCursor(pCursor), mEnd(pEnd) {}
  reference operator*() const { return *mCursor->at; }
  ReplyIterator& operator++() {
    mCursor->advance();
    return *this;
  }
  bool operator==(const ReplyIterator& pOther) const { return atEnd() == pOther.atEnd(); }
  bool operator!=(const ReplyIterator& pOther) const { return !(*this == pOther); }

 private:
  bool atEnd() const { return mEnd || mCursor->at == mCursor->end; }
  Cursor* mCursor;
  bool mEnd;
};

// Follows the top-level object for the member pKey; a later duplicate wins,
// as it does in a parsed object.
struct MemberFinder : nlohmann::json_sax<nlohmann::json> {
  Cursor& cursor;
  std::string_view wantedKey;
  int depth = 0;
  bool isObject = false, wanted = false;
  std::string text;            // the member's text when it went through the parser
  std::optional<std::pair<size_t, size_t>> span;
  const char* kind = nullptr;  // the member's type when it is neither string nor null

  MemberFinder(Cursor& pCursor, std::string_view pKey) : cursor(pCursor), wantedKey(pKey) {}

  bool value(const char* pKind) {
    if (depth == 1 && wanted) {
      wanted = false;
      kind = pKind;
      text.clear();
      span.reset();
    }
    return true;
  }
  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value("a boolean"); }
  bool number_integer(number_integer_t) override { return value("a number"); }
  bool number_unsigned(number_unsigned_t) override { return value("a number"); }
  bool number_float(number_float_t, const string_t&) override { return value("a number"); }
  bool string(string_t& pValue) override {
    if (depth == 1 && wanted) {
      value(nullptr);
      if (cursor.span) span = cursor.span;
      else text = std::move(pValue);
    }
    cursor.span.reset();
    return true;
  }
  bool binary(binary_t&) override { return value("binary data"); }
  bool open(const char* pKind) {
    value(pKind);
    return ++depth < common::sMaxReplyDepth;
  }
  bool start_object(std::size_t) override {
    if (depth == 0) isObject = true;
    return open("an object");
  }
  bool start_array(std::size_t) override { return open("an array"); }
  bool end_object() override { return --depth, true; }
  bool end_array() override { return --depth, true; }
  bool key(string_t& pKey) override {
    wanted = depth == 1 && pKey == wantedKey;
    cursor.armed = wanted;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The bytes of the base64 text at [pBegin, pEnd) of pBuffer, decoded into
// pBuffer itself; invalid text is described by the shared decoder.
common::Result<std::string> decodeWithin(std::string pBuffer, size_t pBegin, size_t pEnd) {
  std::string_view aText = std::string_view(pBuffer).substr(pBegin, pEnd - pBegin);
  size_t aIntact = 0;
  auto aSize = platform::DecodeBase64StdInto(aText.data(), aText.size(), pBuffer.data(), &aIntact);
  if (!aSize) {
    // The text before aIntact is already overwritten, and valid.
    size_t aBad = 0;
    if (platform::DecodeBase64Std(aText.substr(aIntact), &aBad))
      return common::Fail("cannot decode the download reply");
    return common::Fail("illegal base64 data at input byte " + std::to_string(aIntact + aBad));
  }
  pBuffer.resize(*aSize);
  return pBuffer;
}

}  // namespace

common::Result<std::string> DecodeBase64Member(std::string pBody, std::string_view pKey) {
  const char* aRecord = "download reply";
  Cursor aCursor{.at = pBody.data(), .end = pBody.data() + pBody.size(), .begin = pBody.data()};
  MemberFinder aFinder(aCursor, pKey);
  bool aParsed = nlohmann::json::sax_parse(ReplyIterator(&aCursor, false), ReplyIterator(&aCursor, true), &aFinder);
  if (!aParsed || !aFinder.isObject) {
    // The reader of every reply names the fault.
    auto aReply = common::DecodeReplyObject(pBody, aRecord);
    if (!aReply) return aReply.error();
    return common::Fail(std::string(aRecord) + ": cannot be read");
  }
  if (aFinder.kind)
    return common::Fail(std::string(aRecord) + ": " + std::string(pKey) + ": expected a string, got " + aFinder.kind);
  if (aFinder.span) return decodeWithin(std::move(pBody), aFinder.span->first, aFinder.span->second);
  std::string().swap(pBody);
  size_t aSize = aFinder.text.size();
  return decodeWithin(std::move(aFinder.text), 0, aSize);
}

}  // namespace sdk
