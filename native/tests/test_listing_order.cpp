// The one order of both file lists: folders first, then names lower-cased
// with the Unicode default mapping (not the locale's), stable for equal names.
#include <gtest/gtest.h>

#include "transfer/listing.h"

namespace {

using transfer::LocalEntry;
using transfer::SftpEntry;

struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> listed;  // name, is a folder
    std::vector<std::string> expected;
};

class ListingOrder : public ::testing::TestWithParam<Case> {};

template <class Entry>
std::vector<std::string> sorted_names(const std::vector<std::pair<std::string, bool>>& listed) {
    std::vector<Entry> list;
    for (auto& [name, dir] : listed) {
        Entry e;
        e.name = name;
        e.is_directory = dir;
        e.path = "/x/" + name;
        list.push_back(e);
    }
    transfer::sort_entries(list);
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.path.substr(3));  // the path tells equal names apart
    return out;
}

TEST_P(ListingOrder, RemoteAndLocalListsAgree) {
    const auto& c = GetParam();
    EXPECT_EQ(sorted_names<SftpEntry>(c.listed), c.expected) << c.what;
    EXPECT_EQ(sorted_names<LocalEntry>(c.listed), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListingOrder,
    ::testing::Values(
        Case{"folders first, equal lower-cased names keep the listed order",
             {{"b", false}, {"A", false}, {"a", false}, {"z", true}},
             {"z", "A", "a", "b"}},
        Case{"the listed order decides between equal names, whichever comes first",
             {{"a", false}, {"A", false}},
             {"a", "A"}},
        Case{"lower-cased text, a prefix first", {{"Zeta", false}, {"zebra", false}, {"file.txt", false}, {"file", false}},
             {"file", "file.txt", "zebra", "Zeta"}},
        Case{"links and files are not folders", {{"b-dir", true}, {"a-file", false}, {"c-dir", true}},
             {"b-dir", "c-dir", "a-file"}},
        // Final sigma: ΟΔΟΣ lower-cases to οδος with ς, which equals the
        // name already written with ς, so the listed order stays.
        Case{"final sigma", {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", false}, {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", false}},
             {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}},
        // İ lower-cases to i + combining dot (U+0069 U+0307), not to a bare
        // i as a Turkish locale would: "İb" sorts after "ia" and before "j".
        Case{"dotted capital I", {{"j", false}, {"\xC4\xB0" "b", false}, {"ia", false}, {"i\xCC\x87" "a", false}},
             {"ia", "i\xCC\x87" "a", "\xC4\xB0" "b", "j"}},
        // ẞ (U+1E9E) lower-cases to ß (U+00DF): equal, listed order kept.
        Case{"capital sharp s", {{"\xE1\xBA\x9E" "x", false}, {"\xC3\x9F" "x", false}, {"sz", false}},
             {"sz", "\xE1\xBA\x9E" "x", "\xC3\x9F" "x"}},
        Case{"non-ASCII after ASCII by UTF-8 bytes", {{"\xC3\xA9t\xC3\xA9", false}, {"zoo", false}, {"Eagle", false}},
             {"Eagle", "zoo", "\xC3\xA9t\xC3\xA9"}}),
    // Case numbers as names: test names must be the same in every run.
    [](const ::testing::TestParamInfo<Case>& param) { return "case" + std::to_string(param.index); });

TEST(LowerName, UsesTheDefaultFullMapping) {
    EXPECT_EQ(transfer::lower_name("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(transfer::lower_name("\xE1\xBA\x9E"), "\xC3\x9F");
    EXPECT_EQ(transfer::lower_name("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");   // word-final
    EXPECT_EQ(transfer::lower_name("\xCE\xA3\xCE\x9F"), "\xCF\x83\xCE\xBF");   // not final
    EXPECT_EQ(transfer::lower_name("ABC"), "abc");
}

TEST(RemoteNames, OnlyPlainUtf8NamesAreListed) {
    for (const char* bad : {"", ".", "..", "a/b", "/", "caf\xE9"}) EXPECT_FALSE(transfer::listable_remote_name(bad)) << bad;
    for (const char* good : {"a", "...", ".hidden", "back\\slash", "caf\xC3\xA9"})
        EXPECT_TRUE(transfer::listable_remote_name(good)) << good;
}

TEST(RemotePaths, JoinedWithOneSlash) {
    EXPECT_EQ(transfer::join_remote("/", "etc"), "/etc");
    EXPECT_EQ(transfer::join_remote("/home", "u"), "/home/u");
    EXPECT_EQ(transfer::join_remote("", "u"), "u");
    EXPECT_EQ(transfer::join_remote("/odd\\", "u"), "/odd\\/u");  // a backslash is part of the name
}

TEST(Utf8, DecoderDescriptions) {
    std::string why;
    EXPECT_TRUE(transfer::valid_utf8("h\xC3\xA9", &why));
    EXPECT_FALSE(transfer::valid_utf8("ab\xFFz", &why));
    EXPECT_EQ(why, "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_FALSE(transfer::valid_utf8("a\xE2\x82", &why));
    EXPECT_EQ(why, "incomplete utf-8 byte sequence from index 1");
    EXPECT_FALSE(transfer::valid_utf8("\xE2\x82z", &why));
    EXPECT_EQ(why, "invalid utf-8 sequence of 2 bytes from index 0");
    EXPECT_EQ(transfer::to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
