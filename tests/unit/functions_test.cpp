/*
 * Checks the registry's name queries against each other: the listed names, the names the math and
 * date families define, and the range and volatile groups. A second test asks the same kind of
 * question for single argument positions.
 */
#include "engine/functions/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvo {
namespace {

TEST(Registry, NameTablesAreConsistent) {
    const auto names = function_names();
    const std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size()) << "a name is listed twice";
    // The exact count makes any added or dropped name show up here, so it changes together with
    // the list.
    EXPECT_EQ(names.size(), 188u);
    for (std::string_view n : names) EXPECT_TRUE(is_known_function(n)) << n;
    // Every implemented function is a listed name.
    for (auto family : {math_functions(), date_functions()}) {
        for (const FunctionDef& def : family) EXPECT_TRUE(is_known_function(def.name)) << def.name;
    }
    for (const char* n : {"SUM", "INDEX", "OFFSET", "DEVSQ", "MDETERM", "ISREF"}) EXPECT_TRUE(is_range_function(n)) << n;
    // VLOOKUP and COUNTIF do take a range in some positions, but that is is_range_argument's
    // answer, tested below; is_range_function must stay false for them.
    for (const char* n : {"ABS", "IF", "VLOOKUP", "COUNTIF"}) EXPECT_FALSE(is_range_function(n)) << n;
    // Volatile names include three that no family implements; they stay unknown.
    for (const char* n : {"RAND", "RANDBETWEEN", "NOW", "TODAY", "OFFSET", "INDIRECT"}) {
        EXPECT_TRUE(is_volatile_function(n)) << n;
        EXPECT_TRUE(is_known_function(n)) << n;
    }
    for (const char* n : {"RANDARRAY", "CELL", "INFO"}) {
        EXPECT_TRUE(is_volatile_function(n)) << n;
        EXPECT_FALSE(is_known_function(n)) << n;
    }
    EXPECT_FALSE(is_known_function("sum"));  // names arrive upper-cased from the parser
}

TEST(Registry, RangeArgumentPositions) {
    struct Case {
        const char* name;
        std::size_t position;
        bool range;
    };
    // Positions count from 0. COUNTIFS alternates range and criterion from the start (0 and 4 are
    // ranges, 1 is not), while SUMIFS begins with the sum range, which moves its first criterion
    // to 2.
    const Case cases[] = {
        {"VLOOKUP", 1, true},   {"VLOOKUP", 0, false}, {"MATCH", 1, true},     {"LOOKUP", 0, false},
        {"LOOKUP", 1, true},    {"LOOKUP", 5, true},   {"COUNTIF", 0, true},   {"COUNTIF", 1, false},
        {"SUMIF", 0, true},     {"SUMIF", 1, false},   {"SUMIF", 2, true},     {"AVERAGEIF", 2, true},
        {"COUNTIFS", 0, true},  {"COUNTIFS", 1, false}, {"COUNTIFS", 4, true}, {"SUMIFS", 0, true},
        {"SUMIFS", 1, true},    {"SUMIFS", 2, false},  {"MINIFS", 3, true},    {"RANK.AVG", 1, true},
        {"RANK", 0, false},     {"ABS", 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_range_argument(c.name, c.position), c.range) << c.name << " " << c.position;
}

}  // namespace
}  // namespace kelvo
