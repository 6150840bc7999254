#include "app/utils/core/json.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

struct Sample {
    std::string name;
    int64_t id = 0;
    bool vip = false;
    std::vector<std::string> tags;
};

Status decodeSample(const json& v, Sample& out) {
    return Decoder(v, "Sample")
        .field("name", out.name)
        .field("id", out.id)
        .field("vip", out.vip)
        .field("tags", out.tags)
        .status();
}

TEST(JsonWriting, EscapesHtmlCharactersAndLineSeparatorsInsideStrings) {
    json v = {{"b", "<a href=\"x\">&</a>"}, {"a", "line\u2028para\u2029"}};
    EXPECT_EQ(DumpJSON(v),
              R"({"a":"line\u2028para\u2029","b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e"})");
}

TEST(JsonWriting, MapsAreSortedRecordsKeepDeclaredOrder) {
    json map = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}};
    ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    EXPECT_EQ(DumpJSON(map), R"({"Alpha":2,"alpha":3,"zeta":1})");
    EXPECT_EQ(DumpJSON(record, 2), "{\n  \"zeta\": 1,\n  \"alpha\": 2\n}");
}

TEST(JsonWriting, InvalidUtf8IsReplacedNotFatal) {
    json v = std::string("ok\xff");
    EXPECT_EQ(DumpJSON(v), "\"ok\xEF\xBF\xBD\"");
}

TEST(JsonReading, MatchesExactKeyFirstThenIgnoringCase) {
    Sample s;
    ASSERT_TRUE(decodeSample(json::parse(R"({"NAME":"upper","Id":7,"unknown":{"x":1}})"), s));
    EXPECT_EQ(s.name, "upper");
    EXPECT_EQ(s.id, 7);
    ASSERT_TRUE(decodeSample(json::parse(R"({"NAME":"upper","name":"exact"})"), s));
    EXPECT_EQ(s.name, "exact");
}

TEST(JsonReading, WrongTypesFailTheWholeDecode) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c :
         {Case{R"({"id":12})", true}, Case{R"({"id":12.0})", false}, Case{R"({"id":1e3})", false},
          Case{R"({"id":"12"})", false}, Case{R"({"id":9223372036854775808})", false},
          Case{R"({"vip":"true"})", false}, Case{R"({"name":5})", false}, Case{R"({"tags":"a"})", false},
          Case{R"({"tags":["a",1]})", false}, Case{R"({"id":null,"name":null})", true}, Case{"null", true},
          Case{"[1]", false}, Case{R"("text")", false}}) {
        Sample s;
        EXPECT_EQ(decodeSample(json::parse(c.text), s).has_value(), c.ok) << c.text;
    }
}

TEST(JsonReading, NullMembersLeaveFieldsAlone) {
    Sample s;
    s.name = "kept";
    s.id = 3;
    ASSERT_TRUE(decodeSample(json::parse(R"({"name":null,"id":null})"), s));
    EXPECT_EQ(s.name, "kept");
    EXPECT_EQ(s.id, 3);
}

TEST(JsonReading, ParseErrorsAreValuesNotExceptions) {
    EXPECT_FALSE(ParseJSON("{\"a\":"));
    EXPECT_FALSE(ParseJSON("<html>"));
    EXPECT_FALSE(ParseJSON("\"\xff\""));
    EXPECT_TRUE(ParseJSON(" {\"a\": [1, 2.5, null]} "));
}

TEST(JsonReading, ListsOfRecords) {
    std::vector<Sample> out;
    ASSERT_TRUE(DecodeList(json::parse(R"([{"id":1},{"id":2}])"), out, decodeSample));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].id, 2);
    EXPECT_FALSE(DecodeList(json::parse(R"({"id":1})"), out, decodeSample));
    EXPECT_FALSE(DecodeList(json::parse(R"([{"id":"x"}])"), out, decodeSample));
}

}  // namespace
}  // namespace utils
