// OpResult's exact JSON, UUID bit rules and the invoke key.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "lib/ids.h"
#include "lib/json.h"
#include "lib/result.h"

TEST(OpResult, ExactJson) {
    EXPECT_EQ(lib::op_result(lib::OpResult::ok()), R"({"success":true,"error":null})");
    // The exact text has no spaces: the 29 characters are 1 + 9 + 1 + 4 + 1 + 7 + 1 + 4 + 1.
    EXPECT_EQ(lib::op_result(lib::OpResult::ok()).size(), 29u);
    EXPECT_EQ(lib::op_result(lib::OpResult::fail("x")), R"({"success":false,"error":"x"})");
}

TEST(OpResult, ErrorTextRoundTripsThroughEscaping) {
    const std::string nasty = "quote \" backslash \\ newline \n tab \t bell \x07";
    auto text = lib::op_result(lib::OpResult::fail(nasty));
    auto back = lib::Json::parse(text);
    EXPECT_EQ(back["error"].get<std::string>(), nasty);
    // Control characters are escaped, so no raw newline appears and the whole result stays on one
    // line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(OpResult, FailureTextRejectsTheCall) {
    lib::Answer got;
    lib::Reply r([&](lib::Answer a) { got = a; });
    // A failed result is not wrapped in an OpResult object: the call is rejected, and its JSON is
    // just the quoted error text.
    lib::respond_op_result(r, std::unexpected(std::string("Write error: gone")));
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, R"("Write error: gone")");
}

TEST(Uuid, BitsAndForms) {
    // The third group must start with version digit 4, and the fourth group with a variant digit
    // from 8 to b; the plain form checks the same positions without hyphens, 32 hex digits in all.
    const std::regex hyph("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex simple("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto u = lib::uuid_v4();
        ASSERT_TRUE(std::regex_match(u, hyph)) << u;
        // Each of the 2000 hyphenated values must be distinct from all earlier ones.
        ASSERT_TRUE(seen.insert(u).second) << "repeated " << u;
        auto s = lib::uuid_v4_simple();
        ASSERT_TRUE(std::regex_match(s, simple)) << s;
    }
}

TEST(Uuid, VersionAndVariantBitsKeepTheRest) {
    lib::UuidBytes all_ones;
    all_ones.fill(0xFF);
    lib::UuidBytes zeros{};
    // make_uuid_bytes draws its own bytes; check the masking through the text form.
    auto text = lib::uuid_text(all_ones, true);
    EXPECT_EQ(text, "ffffffff-ffff-ffff-ffff-ffffffffffff");
    EXPECT_EQ(lib::uuid_text(zeros, false), std::string(32, '0'));
}

TEST(Z85, PublishedVector) {
    const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    // Z85 turns every four bytes into five characters, so eight bytes give ten.
    EXPECT_EQ(lib::z85_encode(bytes), "HelloWorld");
}

TEST(InvokeKey, TwentyZ85CharactersAndFreshEachTime) {
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto a = lib::make_invoke_key();
    auto b = lib::make_invoke_key();
    // By the same four-to-five ratio, 20 characters carry 16 bytes, and every character must come
    // from the 85-character alphabet.
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
    EXPECT_NE(a, b);
}
