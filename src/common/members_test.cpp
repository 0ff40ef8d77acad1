/*
 * Tests the member-table codec, where each record type supplies a Members overload that returns a
 * MemberTable of keys, member pointers and per-member rules. The tests check that encoding follows
 * table order and the rules, and that decoding takes values under their exact keys while keeping
 * defaults for absent or null members. They also check that errors name the record, then the
 * member, then where an item sits, that lists of records decode with DecodeItemsReply and
 * DecodeItem, and that CopyMembers moves values between two tables.
 */
#include "common/members.h"

#include <gtest/gtest.h>

namespace common {
namespace {

struct Inner {
  std::string Name;
  int64_t Count = 0;
};
// The codec finds this table through the overload on a const Inner pointer. "inner" is the record
// name that starts errors raised inside an Inner, as in "inner: count: ..." in the list test.
constexpr auto Members(const Inner*) {
  return MemberTable("inner", Field("name", &Inner::Name), Field("count", &Inner::Count));
}

struct Sample {
  std::string Title;
  bool On = false;
  uint64_t Limit = 0;
  uint32_t Small = 0;
  double Score = 0;
  std::string Note;                      // left out when empty
  std::vector<std::string> Tags;         // null when empty
  std::vector<std::string> Plain;        // [] when empty
  std::string Given;                     // read, never sent
  std::optional<Inner> Child;            // null when absent
  std::map<std::string, Inner> ByName;   // sorted by name
  std::vector<Inner> Items;
  uint64_t Quiet = 0;                    // negative reads "number out of range"
};
// Table order is both the key order of the encoded object and the order of decoding. So when
// several members are wrong, the error names the first of them in this list, as the last error
// case shows.
constexpr auto Members(const Sample*) {
  return MemberTable("sample", Field("title", &Sample::Title), Field("on", &Sample::On),
                     Field("limit", &Sample::Limit), Field("small", &Sample::Small), Field("score", &Sample::Score),
                     Field("note", &Sample::Note, sOmitEmpty), Field("tags", &Sample::Tags, sNullWhenEmpty),
                     Field("plain", &Sample::Plain), Field("given", &Sample::Given, sDecodeOnly),
                     Field("child", &Sample::Child), Field("byName", &Sample::ByName),
                     Field("items", &Sample::Items), Field("quiet", &Sample::Quiet, sNegativeOutOfRange));
}

// The write form: some members of Sample under other letter cases, one of
// another type, one it lacks.
struct SampleWrite {
  std::string Title;
  std::string Limit;  // another type: not copied
  bool On = false;
  std::string Secret;
};
// CopyMembers matches these keys to Sample's regardless of letter case, and only where the types
// agree. Title takes title and ON takes on, Limit (a string against a uint64_t) stays empty, and
// Secret has no counterpart.
constexpr auto Members(const SampleWrite*) {
  return MemberTable("sample", Field("Title", &SampleWrite::Title), Field("Limit", &SampleWrite::Limit),
                     Field("ON", &SampleWrite::On), Field("Secret", &SampleWrite::Secret));
}

TEST(Members, EncodesInTableOrderWithTheRules) {
  // From a default Sample, note drops out (empty with sOmitEmpty), given never appears
  // (sDecodeOnly), tags turns null (sNullWhenEmpty), plain stays [], the absent child is null, and
  // score is written with a fraction as 0.0.
  EXPECT_EQ(EncodeJSON(EncodeRecord(Sample{})),
            R"({"title":"","on":false,"limit":0,"small":0,"score":0.0,"tags":null,"plain":[],)"
            R"("child":null,"byName":{},"items":[],"quiet":0})");
  Sample s;
  s.Note = "n";
  s.Tags = {"a"};
  s.Given = "never sent";
  s.Child = Inner{"c", 2};
  // Entries go in with "z" before "a", but the std::map sorts them, so the encoding lists "a"
  // first.
  s.ByName = {{"z", {"last", 1}}, {"a", {"first", 0}}};
  s.Items = {{"i", -1}};
  auto j = EncodeRecord(s);
  EXPECT_EQ(EncodeJSON(j["note"]), R"("n")");
  EXPECT_EQ(EncodeJSON(j["tags"]), R"(["a"])");
  // sDecodeOnly keeps given out of the encoding even when it holds text.
  EXPECT_FALSE(j.contains("given"));
  EXPECT_EQ(EncodeJSON(j["child"]), R"({"name":"c","count":2})");
  EXPECT_EQ(EncodeJSON(j["byName"]), R"({"a":{"name":"first","count":0},"z":{"name":"last","count":1}})");
  EXPECT_EQ(EncodeJSON(j["items"]), R"([{"name":"i","count":-1}])");
}

TEST(Members, DecodesUnderTheKeysAsWrittenAndKeepsDefaultsForAbsentOrNull) {
  // Keys match exactly, so "Title" does not override title and "extra" is ignored. A null note
  // keeps the default empty string, limit and small decode at their types' maxima, and the integer
  // 1 is accepted for the double score.
  auto r = DecodeRecordReply<Sample>(
      R"({"title":"t","Title":"ignored","on":true,"limit":18446744073709551615,"small":4294967295,"score":1,)"
      R"("note":null,"tags":["x"],"given":"g","child":{"name":"c"},"byName":{"k":{"count":3}},)"
      R"("items":[{"name":"a"},{}],"extra":{}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Title, "t");
  EXPECT_TRUE(r->On);
  EXPECT_EQ(r->Limit, UINT64_MAX);
  EXPECT_EQ(r->Small, UINT32_MAX);
  EXPECT_EQ(r->Score, 1.0);
  EXPECT_EQ(r->Note, "");
  EXPECT_EQ(r->Tags, std::vector<std::string>{"x"});
  EXPECT_EQ(r->Given, "g");
  ASSERT_TRUE(r->Child);
  EXPECT_EQ(r->Child->Name, "c");
  // The map entry has no name, so Name keeps its default and only Count is taken.
  EXPECT_EQ(r->ByName.at("k").Count, 3);
  // The empty object {} decodes to a default Inner, which still counts as an item.
  ASSERT_EQ(r->Items.size(), 2u);
  EXPECT_EQ(r->Items[0].Name, "a");
}

// The error text is the record name, then the member key. Items of a list are called "<key> item",
// and a map entry adds its key in single quotes with its own quote written as \x27. A -1 gives
// "negative number" for limit but "number out of range" for quiet (sNegativeOutOfRange).
// 4294967296 is one past UINT32_MAX, so small refuses it.
TEST(Members, ErrorsNameTheRecordTheMemberAndWhereItSits) {
  struct Case {
    const char* body;
    const char* error;
  } aCases[] = {
      {R"([])", "sample: expected an object, got an array"},
      {R"({"title":1})", "sample: title: expected a string, got a number"},
      {R"({"on":"yes"})", "sample: on: expected a boolean, got a string"},
      {R"({"limit":-1})", "sample: limit: negative number"},
      {R"({"quiet":-1})", "sample: quiet: number out of range"},
      {R"({"small":4294967296})", "sample: small: number out of range"},
      {R"({"limit":1.5})", "sample: limit: expected an integer, got a fraction"},
      {R"({"score":"1"})", "sample: score: expected a number, got a string"},
      {R"({"tags":"a"})", "sample: tags: expected a list of strings, got a string"},
      {R"({"tags":["a",2]})", "sample: tags item: expected a string, got a number"},
      {R"({"child":{"count":"2"}})", "sample: child: count: expected an integer, got a string"},
      {R"({"byName":{"it's":{"name":false}}})", R"(sample: byName: 'it\x27s': name: expected a string, got a boolean)"},
      {R"({"items":[{},3]})", "sample: items item: expected an object, got a number"},
      // Members are read in table order: the first wrong one is named.
      {R"({"items":7,"title":7})", "sample: title: expected a string, got a number"},
  };
  // Each body must fail with exactly this text, and the body is printed when a check fails.
  for (const auto& c : aCases) {
    auto r = DecodeRecordReply<Sample>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
}

TEST(Members, ItemsOfAListNameTheirMembersAfterTheTable) {
  // The last two arguments name the whole list and each item in errors. Errors inside an item
  // still start with the table's record name "inner", as the fourth case shows.
  auto r = DecodeItemsReply<Inner>(R"([{"name":"a","count":1},{}])", "inners", "inners item");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Name, "a");
  EXPECT_EQ((*r)[0].Count, 1);
  EXPECT_EQ((*r)[1].Name, "");
  // An empty array yields an empty vector, not an error.
  EXPECT_TRUE(DecodeItemsReply<Inner>("[]", "inners", "inners item")->empty());
  struct Case {
    const char* body;
    const char* error;
  } aCases[] = {
      {"[1", "invalid JSON reply: unexpected end of input at byte 2"},
      {R"({})", "inners: expected an array, got an object"},
      {R"([{},"x"])", "inners item: expected an object, got a string"},
      {R"([{"count":"2"}])", "inner: count: expected an integer, got a string"},
      // Items are read in order: the first wrong one is named.
      {R"([{"name":1},2])", "inner: name: expected a string, got a number"},
  };
  for (const auto& c : aCases) {
    auto e = DecodeItemsReply<Inner>(c.body, "inners", "inners item");
    ASSERT_FALSE(e) << c.body;
    EXPECT_EQ(e.error().text(), c.error) << c.body;
  }
  // A JSON null given as an item fails, naming the item, whereas a null member of a record keeps
  // its default.
  auto aOne = DecodeItem<Inner>(nullptr, "inners item");
  ASSERT_FALSE(aOne);
  EXPECT_EQ(aOne.error().text(), "inners item: expected an object, got null");
}

TEST(Members, CopyTakesTheMembersOfTheSameKeyAndType) {
  Sample s;
  s.Title = "t";
  s.On = true;
  s.Limit = 5;
  // Only Title and On take values. Limit has another type and Secret has no counterpart, so both
  // keep their defaults.
  auto w = CopyMembers<SampleWrite>(s);
  EXPECT_EQ(w.Title, "t");
  EXPECT_TRUE(w.On);
  EXPECT_EQ(w.Limit, "");
  EXPECT_EQ(w.Secret, "");
}

}  // namespace
}  // namespace common
