/*
 * Exercises the CRTP serializer rapid_serialize::Serializer. A derived class lists a struct's
 * members with AddItem or AddItemEnum in DefineStruct. FromVar walks that list to build a JSON
 * tree, and ToString writes the tree. FromString parses text into the root, and ToVar copies the
 * root back into a struct, returning true if any member reported an error. Field lists may be
 * serializer members or free functions in the rapid_serialize namespace that take the serializer
 * pointer.
 */
#include "common/rapid_serialize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fixture {

// kOther and kUnnamed have no entry in their name tables, so they show what save and load do with
// unnamed values.
enum class Side : int32_t { kBuy = 0, kSell = 1, kOther = 7 };
enum class Kind : int32_t { kLimit = 0, kAny = 1, kUnnamed = 9 };

struct Leg {
  int qty = 0;
  std::string note;
};

// Holds one member of each kind the serializer handles: 32- and 64-bit integers, double, float,
// bool, string, an enum named through DefineEnum, an enum with inline names, a nested struct,
// vectors of scalars, strings and structs, and a map of shared pointers.
struct Record {
  int i32 = 0;
  long i64 = 0;
  double d = 0;
  float f = 0;
  bool flag = false;
  std::string text;
  Side side = Side::kBuy;
  Kind kind = Kind::kLimit;
  Leg leg;
  std::vector<int> ints;
  std::vector<std::string> texts;
  std::vector<Leg> legs;
  std::map<std::string, std::shared_ptr<Leg>> by_id;
};

struct Empty {};

class TestSerializer : public rapid_serialize::Serializer<TestSerializer> {
 public:
  void DefineStruct(Leg& l) {
    AddItem(l.qty, "qty");
    AddItem(l.note, "note");
  }
  // The order of the AddItem calls is the key order in the saved JSON; side is named through the
  // DefineEnum overload below, kind through its inline table.
  void DefineStruct(Record& r) {
    AddItem(r.i32, "i32");
    AddItem(r.i64, "i64");
    AddItem(r.d, "d");
    AddItem(r.f, "f");
    AddItem(r.flag, "flag");
    AddItem(r.text, "text");
    AddItem(r.side, "side");
    AddItemEnum(r.kind, "kind", {{Kind::kLimit, "LIMIT"}, {Kind::kAny, "ANY"}});
    AddItem(r.leg, "leg");
    AddItem(r.ints, "ints");
    AddItem(r.texts, "texts");
    AddItem(r.legs, "legs");
    AddItem(r.by_id, "by_id");
  }
  void DefineStruct(Empty&) {}
};

// Chosen for Side by overload resolution on the serializer pointer and the value type; the
// returned reference must outlive the call, hence the function-local static.
const std::map<Side, const char*>& DefineEnum(TestSerializer*, const Side&) {
  static const std::map<Side, const char*> names{{Side::kBuy, "BUY"}, {Side::kSell, "SELL"}};
  return names;
}

// A serializer whose field lists are free functions, as the core's command layouts are.
struct Header {
  int code = 0;
  std::string msg;
};
// Has no member DefineStruct, so Header's field list is the free function below, reached with the
// serializer pointer.
class FreeSerializer : public rapid_serialize::Serializer<FreeSerializer> {};

}  // namespace fixture

namespace rapid_serialize {
void DefineStruct(fixture::FreeSerializer* s, fixture::Header& h) {
  s->AddItem(h.code, "code");
  s->AddItem(h.msg, "msg");
}
}  // namespace rapid_serialize

namespace {

using fixture::Kind;
using fixture::Leg;
using fixture::Record;
using fixture::Side;
using fixture::TestSerializer;
using rapid_serialize::NanStyle;

// FromVar replaces the root with the record's tree, then ToString must succeed in the given NaN
// style.
std::string Save(Record& r, NanStyle style = NanStyle::kBare) {
  TestSerializer s;
  s.FromVar(r);
  std::string out;
  EXPECT_TRUE(s.ToString(&out, style));
  return out;
}

// Loads `json` into `r`; returns ToVar's error flag.
bool Load(const std::string& json, Record& r) {
  // A failed parse is only recorded; ToVar still runs on whatever root the serializer holds.
  TestSerializer s;
  EXPECT_TRUE(s.FromString(json)) << json;
  return s.ToVar(r);
}

Record Sample() {
  Record r;
  r.i32 = -7;
  r.i64 = 1646098205000123456L;
  r.d = 2.5;
  r.f = 0.25f;
  r.flag = true;
  r.text = "a\"b";
  r.side = Side::kSell;
  r.kind = Kind::kAny;
  r.leg = {3, "x"};
  r.ints = {1, 2};
  r.texts = {"p", "q"};
  r.legs = {{1, "l1"}, {2, "l2"}};
  r.by_id["b"] = std::make_shared<Leg>(Leg{5, "five"});
  r.by_id["a"] = nullptr;
  return r;
}

// Keys follow the list order, the quote inside text is escaped, side and kind are written as
// names, and by_id keys come out sorted, with null for the empty pointer.
const char* kSampleJson =
    R"({"i32":-7,"i64":1646098205000123456,"d":2.5,"f":0.25,"flag":true,"text":"a\"b","side":"SELL",)"
    R"("kind":"ANY","leg":{"qty":3,"note":"x"},"ints":[1,2],"texts":["p","q"],)"
    R"("legs":[{"qty":1,"note":"l1"},{"qty":2,"note":"l2"}],"by_id":{"a":null,"b":{"qty":5,"note":"five"}}})";

TEST(RapidSerialize, SavesEveryMemberKindInListOrder) {
  Record r = Sample();
  EXPECT_EQ(Save(r), kSampleJson);
}

TEST(RapidSerialize, RoundTripsEveryMemberKind) {
  Record r;
  // false means no member reported an error.
  EXPECT_FALSE(Load(kSampleJson, r));
  EXPECT_EQ(r.i32, -7);
  EXPECT_EQ(r.i64, 1646098205000123456L);
  EXPECT_EQ(r.d, 2.5);
  EXPECT_EQ(r.f, 0.25f);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.text, "a\"b");
  EXPECT_EQ(r.side, Side::kSell);
  EXPECT_EQ(r.kind, Kind::kAny);
  EXPECT_EQ(r.leg.qty, 3);
  EXPECT_EQ(r.ints, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.texts, (std::vector<std::string>{"p", "q"}));
  ASSERT_EQ(r.legs.size(), 2u);
  EXPECT_EQ(r.legs[1].note, "l2");
  ASSERT_EQ(r.by_id.size(), 1u);  // "a": null removes the entry (absent here anyway)
  EXPECT_EQ(r.by_id["b"]->qty, 5);
}

// An empty field list still saves an object rather than null.
TEST(RapidSerialize, EmptyFieldListSavesEmptyObject) {
  fixture::Empty e;
  TestSerializer s;
  s.FromVar(e);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(out, "{}");
}

// kBare writes NaN and -Infinity as bare tokens that the parser reads back; kDash writes NaN as
// the string "-" and leaves the infinity bare.
TEST(RapidSerialize, NanStyles) {
  Record r;
  r.d = std::nan("");
  r.f = -INFINITY;
  std::string bare = Save(r);
  EXPECT_NE(bare.find(R"("d":NaN,"f":-Infinity,)"), std::string::npos) << bare;
  std::string dash = Save(r, NanStyle::kDash);
  EXPECT_NE(dash.find(R"("d":"-","f":-Infinity,)"), std::string::npos) << dash;

  Record back;
  Load(bare, back);
  EXPECT_TRUE(std::isnan(back.d));
  EXPECT_TRUE(std::isinf(back.f) && back.f < 0);
}

// One row per JSON value loaded into one member kind.
struct LoadCase {
  // json is a whole document, expect is Show's text for member what after loading, and error is
  // ToVar's expected return.
  const char* json;
  const char* what;  // member under test
  const char* expect;
  bool error;
};

// Renders only the members the table checks; NaN is spelled "nan" so comparisons do not depend on
// to_string's NaN text.
std::string Show(const Record& r, const std::string& what) {
  if (what == "i32") return std::to_string(r.i32);
  if (what == "i64") return std::to_string(r.i64);
  if (what == "d") return std::isnan(r.d) ? "nan" : std::to_string(r.d);
  if (what == "f") return std::isnan(r.f) ? "nan" : std::to_string(r.f);
  if (what == "text") return r.text;
  if (what == "side") return std::to_string(static_cast<int>(r.side));
  if (what == "leg") return std::to_string(r.leg.qty) + "/" + r.leg.note;
  if (what == "ints") {
    std::string s;
    for (int i : r.ints) s += std::to_string(i) + ",";
    return s;
  }
  if (what == "by_id") {
    std::string s;
    for (auto& [k, v] : r.by_id) s += k + "=" + (v ? std::to_string(v->qty) : "null") + ",";
    return s;
  }
  return "?";
}

TEST(RapidSerialize, LoadConversionTable) {
  const LoadCase cases[] = {
      // int: 32-bit integers only; other numbers and non-numbers are errors, member kept (-1).
      {R"({"i32":42})", "i32", "42", false},
      {R"({"i32":-2147483648})", "i32", "-2147483648", false},
      {R"({"i32":3.0})", "i32", "3", false},
      {R"({"i32":3.5})", "i32", "-1", true},
      {R"({"i32":2147483648})", "i32", "-1", true},
      {R"({"i32":1e300})", "i32", "-1", true},
      {R"({"i32":"5"})", "i32", "-1", true},
      {R"({"i32":null})", "i32", "-1", true},
      {R"({"I32":5})", "i32", "-1", false},  // keys match byte for byte
      {R"({"i32":5,"i32":6})", "i32", "5", false},  // the first occurrence counts
      {R"({})", "i32", "-1", false},
      // long: any 64-bit integer.
      {R"({"i64":-9223372036854775808})", "i64", "-9223372036854775808", false},
      {R"({"i64":null})", "i64", "-1", true},
      // double: every number is its value (integers beyond 32 bits too); other kinds NaN.
      {R"({"d":7})", "d", "7.000000", false},
      {R"({"d":3000000000})", "d", "3000000000.000000", false},
      {R"({"d":-9007199254740993})", "d", "-9007199254740992.000000", false},
      {R"({"d":18446744073709551615})", "d", "18446744073709551616.000000", false},
      {R"({"d":"7"})", "d", "nan", false},
      {R"({"d":true})", "d", "nan", false},
      {R"({"d":[1]})", "d", "nan", false},
      {R"({"d":null})", "d", "-1.000000", true},
      {R"({"f":1.5})", "f", "1.500000", false},
      {R"({"f":{}})", "f", "nan", false},
      // string: up to the first NUL; null is an error.
      {R"({"text":"ab\u0000cd"})", "text", "ab", false},
      {R"({"text":null})", "text", "keep", true},
      // enum through DefineEnum: unknown names leave it; non-strings are errors.
      {R"({"side":"SELL"})", "side", "1", false},
      {R"({"side":"sell"})", "side", "7", false},
      {R"({"side":""})", "side", "7", false},
      {R"({"side":1})", "side", "7", true},
      // nested structure: non-objects leave it; an error inside is reported.
      {R"({"leg":{"qty":4}})", "leg", "4/keep", false},
      {R"({"leg":[1]})", "leg", "-1/keep", false},
      {R"({"leg":{"qty":"x","note":"n"}})", "leg", "-1/n", true},
      // vector: replaced by the array; null elements stay default; non-arrays leave it.
      {R"({"ints":[5,null,6]})", "ints", "5,0,6,", false},
      {R"({"ints":[]})", "ints", "", false},
      {R"({"ints":{"a":1}})", "ints", "9,", false},
      {R"({"ints":[1,"x"]})", "ints", "1,0,", true},
      // map of pointers: null removes, new keys are created, error entries are removed.
      {R"({"by_id":{"old":null,"new":{"qty":2}}})", "by_id", "new=2,", false},
      {R"({"by_id":{"old":{"qty":8}}})", "by_id", "old=8,", false},
      {R"({"by_id":{"old":{"qty":null}}})", "by_id", "", true},
  };
  // The double rows show rounding to the nearest double: -9007199254740993 is 2^53+1, which a
  // double cannot hold, so it becomes -9007199254740992, and 18446744073709551615 rounds up to
  // 2^64.
  for (const auto& c : cases) {
    // Sentinels make an untouched member visible: -1 for numbers, "keep" for text, kOther (7) for
    // side, {-1, "keep"} for leg, {9} for ints and an "old" entry in by_id.
    Record r;
    r.i32 = -1;
    r.i64 = -1;
    r.d = -1;
    r.f = -1;
    r.text = "keep";
    r.side = Side::kOther;
    r.leg = {-1, "keep"};
    r.ints = {9};
    r.by_id["old"] = std::make_shared<Leg>(Leg{1, ""});
    EXPECT_EQ(Load(c.json, r), c.error) << c.json;
    EXPECT_EQ(Show(r, c.what), c.expect) << c.json;
  }
}

// Unlike the table rows, these mismatches throw std::invalid_argument with the given text: long
// from a fraction, a string or a value past the signed 64-bit range, bool from a number, string
// from a number (inside a vector too), and a name missing from kind's inline table.
TEST(RapidSerialize, LoadErrorsThatThrow) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"i64":1.5})", "type dismatch, expected: number"},
      {R"({"i64":"1"})", "type dismatch, expected: number"},
      {R"({"i64":18446744073709551615})", "type dismatch, expected: number"},
      {R"({"flag":1})", "type dismatch, expected: boolean"},
      {R"({"text":5})", "type dismatch, expected: string"},
      {R"({"texts":["a",5]})", "type dismatch, expected: string"},
      {R"({"kind":"BEST"})", "enum match failed"},
  };
  for (const auto& [json, text] : cases) {
    Record r;
    try {
      Load(json, r);
      ADD_FAILURE() << "no exception for " << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text) << json;
    }
  }
  // Members before the failing one are already loaded.
  Record r;
  // Loading goes member by member in list order and stops at the throw: i32 gets 5, flag throws,
  // and text is never reached, so it stays empty.
  EXPECT_THROW(Load(R"({"i32":5,"flag":"yes","text":"t"})", r), std::invalid_argument);
  EXPECT_EQ(r.i32, 5);
  EXPECT_EQ(r.text, "");
}

TEST(RapidSerialize, EnumNamesOnSave) {
  Record r;
  r.side = Side::kOther;  // no name: empty string
  EXPECT_NE(Save(r).find(R"("side":"")"), std::string::npos);
  r.kind = Kind::kUnnamed;  // AddItemEnum: no name is a logic error
  TestSerializer s;
  EXPECT_THROW(s.FromVar(r), std::logic_error);
}

TEST(RapidSerialize, ParseRules) {
  const std::string bom = "\xEF\xBB\xBF";
  Record r;
  // A leading UTF-8 byte order mark and whitespace around the value are accepted.
  EXPECT_FALSE(Load(bom + R"( {"i32":12} )", r));
  EXPECT_EQ(r.i32, 12);

  // Trailing garbage, two values or bad text fail and leave the root as it was.
  for (const char* bad : {R"({"i32":1} x)", R"({"i32":1}{})", "{", "", "nul"}) {
    TestSerializer s;
    // A good root is loaded first; after the failed parse ToVar still reads i32 as 3 without
    // error, so the failure did not touch the root.
    ASSERT_TRUE(s.FromString(R"({"i32":3})"));
    EXPECT_FALSE(s.FromString(bad)) << bad;
    Record back;
    EXPECT_FALSE(s.ToVar(back));
    EXPECT_EQ(back.i32, 3) << bad;
  }
  // A parse error on a fresh serializer leaves a null root: nothing is read.
  TestSerializer s;
  EXPECT_FALSE(s.FromString("[1,"));
  Record back;
  back.i32 = 9;
  // ToVar over a null root reports no error and writes nothing.
  EXPECT_FALSE(s.ToVar(back));
  EXPECT_EQ(back.i32, 9);
}

// Every JSON number reads as its value: zeros written with a large exponent or many decimals
// included (the library alone reads "0e44" as a wrong number), integers keep their kinds.
TEST(RapidSerialize, NumbersReadAsTheirValues) {
  struct Case {
    const char* text;
    double value;
  };
  // EXPECT_EQ treats -0 and 0 as equal, so the signbit check separates them; 1e-400 underflows to
  // zero and is accepted, while 1e400 overflows and is refused below.
  const Case doubles[] = {
      {"0e44", 0.0}, {"0.00000000000000000000000000e3", 0.0}, {"0E-30", 0.0}, {"-0e10", -0.0},
      {"0.1", 0.1}, {"64570.000000", 64570.0}, {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308}, {"4.9e-324", 4.9e-324}, {"1e-400", 0.0},
      {"18446744073709551616", 18446744073709551616.0}, {"-Infinity", -HUGE_VAL}, {"Infinity", HUGE_VAL},
  };
  for (const auto& c : doubles) {
    rapid_serialize::Document doc;
    ASSERT_TRUE(rapid_serialize::ParseJson(&doc, c.text)) << c.text;
    ASSERT_TRUE(doc.IsDouble()) << c.text;
    EXPECT_EQ(doc.GetDouble(), c.value) << c.text;
    EXPECT_EQ(std::signbit(doc.GetDouble()), std::signbit(c.value)) << c.text;
  }
  rapid_serialize::Document doc;
  // Integers keep their kinds: 7 and -7 are Int, 4294967295 fits only in unsigned 32 bits, and
  // -2147483649 needs Int64.
  ASSERT_TRUE(rapid_serialize::ParseJson(&doc, R"([NaN, 7, -7, 4294967295, -2147483649, 9223372036854775807])"));
  EXPECT_TRUE(std::isnan(doc[0].GetDouble()));
  EXPECT_TRUE(doc[1].IsInt() && doc[2].IsInt() && doc[2].GetInt() == -7);
  EXPECT_TRUE(doc[3].IsUint() && !doc[3].IsInt());
  EXPECT_TRUE(doc[4].IsInt64() && !doc[4].IsInt() && doc[4].GetInt64() == -2147483649LL);
  EXPECT_TRUE(doc[5].IsInt64() && doc[5].GetInt64() == 9223372036854775807LL);
  // Beyond the double range, or a zero like the above in a text that is not JSON: refused, the root stays.
  for (const char* bad : {"1e400", "-1e400", "[0e400]", "0e55:", "[0.000000000000000000000000e3,"}) {
    // Each bad text is parsed over a root holding 5; the failure must set HasParseError and keep
    // the 5.
    ASSERT_TRUE(rapid_serialize::ParseJson(&doc, "5"));
    EXPECT_FALSE(rapid_serialize::ParseJson(&doc, bad)) << bad;
    EXPECT_TRUE(doc.HasParseError()) << bad;
    EXPECT_EQ(doc.GetInt(), 5) << bad;
  }
  // A zero with an exponent parses normally when the whole text is valid JSON.
  ASSERT_TRUE(rapid_serialize::ParseJson(&doc, "0e5"));
  EXPECT_FALSE(doc.HasParseError());
}

// FromVar discards the parsed root, and current is null afterwards, with no build in progress.
TEST(RapidSerialize, FromVarReplacesPreviousRoot) {
  TestSerializer s;
  ASSERT_TRUE(s.FromString(R"({"x":1})"));
  Leg l{1, "n"};
  s.FromVar(l);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(out, R"({"qty":1,"note":"n"})");
  EXPECT_EQ(s.current, nullptr);
}

TEST(RapidSerialize, FreeFieldListsAndBeginSave) {
  fixture::Header h{3, "m"};
  fixture::FreeSerializer s;
  s.FromVar(h);
  std::string out;
  s.ToString(&out);
  EXPECT_EQ(out, R"({"code":3,"msg":"m"})");

  // BeginSave, a direct DefineStruct call and clearing current do by hand what FromVar does, so
  // the output is the same.
  s.BeginSave();
  rapid_serialize::DefineStruct(&s, h);
  s.current = nullptr;
  s.ToString(&out);
  EXPECT_EQ(out, R"({"code":3,"msg":"m"})");

  fixture::Header back;
  fixture::FreeSerializer in;
  // A null msg is an error for a string member, so ToVar returns true, yet code is still loaded.
  ASSERT_TRUE(in.FromString(R"({"code":8,"msg":null})"));
  EXPECT_TRUE(in.ToVar(back));
  EXPECT_EQ(back.code, 8);
}

TEST(RapidSerialize, StringsKeepFullLengthOnSave) {
  Record r;
  r.text = std::string("a\0b", 3);
  EXPECT_NE(Save(r).find(R"("text":"a\u0000b")"), std::string::npos);
}

}  // namespace
