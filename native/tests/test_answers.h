#pragma once
// Expectations on a command's answer, for tests that call commands by name.
// Kept apart from test_support.h, which the benchmarks share without gtest.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"

namespace testing_support {

// The resolved value; a rejection fails the test, names the command and gives null.
inline lib::Json resolved_value(std::string_view name, const lib::Answer& a) {
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? lib::Json::parse(a.json) : lib::Json();
}

// The rejection's text; a resolved answer fails the test and names the command.
inline std::string rejected_text(std::string_view name, const lib::Answer& a) {
    EXPECT_FALSE(a.ok) << name << " unexpectedly answered " << a.json;
    return error_text(a);
}

}  // namespace testing_support
