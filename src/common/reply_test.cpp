/*
 * Checks the decoder's error lines against exact text. Each broken body must map to one "invalid
 * JSON reply" line under 80 bytes, wrong shapes must name their record and member, and Excerpt
 * must escape and cut as its header says.
 */
#include "common/reply.h"

#include <gtest/gtest.h>

namespace common {
namespace {

struct BadReply {
  const char* name;
  std::string body;
  std::string want;  // the whole error line
};

// A broken reply gives one short line in one style, never the library's text.
TEST(DecodeReply, BrokenRepliesGiveOneShortLine) {
  // 10000 opening brackets pass sMaxReplyDepth long before the input ends, so the depth error wins
  // over end of input. 400 nines overflow even a double and raise out_of_range.
  std::string aDeep(10000, '[');
  std::string aLongNumber = "[" + std::string(400, '9') + "]";
  // Byte offsets count from 0. In the garbage case the word nope starts at byte 6, and the excerpt
  // runs to the end of the body because that is shorter than 8 bytes.
  const std::vector<BadReply> aCases = {
      {"empty", "", "invalid JSON reply: unexpected end of input at byte 0"},
      {"truncated", "[1, 2, 3, ", "invalid JSON reply: unexpected end of input at byte 10"},
      {"garbage", "{\"a\": nope}", "invalid JSON reply: unexpected 'nope}' at byte 6"},
      {"binary", std::string("{\"a\":\x1b[31m}", 11), "invalid JSON reply: unexpected '\\x1b[31m}' at byte 5"},
      {"control in string", std::string("[\"a\x01\"]"), "invalid JSON reply: control character in string at byte 3"},
      {"invalid utf-8", "[\"\xff\xfe\"]", "invalid JSON reply: invalid UTF-8 at byte 2"},
      {"deep nesting", aDeep, "invalid JSON reply: nested deeper than 256 levels"},
      {"long number", aLongNumber, "invalid JSON reply: number out of range"},
      {"trailing", "{} x", "invalid JSON reply: unexpected 'x' at byte 3"},
  };
  for (const auto& c : aCases) {
    auto r = DecodeReply(c.body);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
    EXPECT_LT(r.error().text().size(), 80u) << c.name;
  }
}

TEST(DecodeReply, WrongShapesNameTheRecordAndMember) {
  EXPECT_EQ(DecodeReplyArray("{}", "registrations").error().text(), "registrations: expected an array, got an object");
  EXPECT_EQ(DecodeReplyObject("[1]", "API configuration").error().text(),
            "API configuration: expected an object, got an array");
  // big is 2^64-1, stored unsigned and above INT64_MAX; n is a fraction; flags fails on its second
  // item.
  auto aObject = DecodeReplyObject(R"({"name": 5, "flags": ["a", 1], "n": 1.5, "ok": "yes", "big": 18446744073709551615})", "policy");
  ASSERT_TRUE(aObject.ok());
  std::string s;
  std::vector<std::string> l;
  int64_t n = 0;
  bool b = false;
  EXPECT_EQ(member::String(*aObject, "name", s, "policy").text(), "policy: name: expected a string, got a number");
  EXPECT_EQ(member::StringList(*aObject, "flags", l, "policy").text(),
            "policy: flags item: expected a string, got a number");
  EXPECT_EQ(member::Int64(*aObject, "n", n, "policy").text(), "policy: n: expected an integer, got a fraction");
  EXPECT_EQ(member::Int64(*aObject, "big", n, "policy").text(), "policy: big: number out of range");
  EXPECT_EQ(member::Bool(*aObject, "ok", b, "policy").text(), "policy: ok: expected a boolean, got a string");
  // Absent and null members keep their value.
  s = "kept";
  // An empty Error converts to false, so this asserts success; s keeps its value because the
  // member is absent.
  EXPECT_FALSE(member::String(*aObject, "absent", s, "policy"));
  EXPECT_EQ(s, "kept");
}

TEST(Excerpt, EscapesAndCuts) {
  EXPECT_EQ(Excerpt("abc"), "'abc'");
  // Each byte of a multi-byte character is escaped on its own, as are the control bytes.
  EXPECT_EQ(Excerpt("\x1b]0;x\x07\xc3\xa9", 24), "'\\x1b]0;x\\x07\\xc3\\xa9'");
  // The cut falls after 4 input bytes, and the "..." mark sits inside the quotes.
  EXPECT_EQ(Excerpt(std::string(100, 'a'), 4), "'aaaa...'");
}

}  // namespace
}  // namespace common
