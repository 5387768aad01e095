// Date functions in a 1904 workbook (only files make such workbooks, so the cases
// are built on the workbook directly).
#include <gtest/gtest.h>

#include "engine/book/workbook.h"

namespace kelvo {
namespace {

Value evaluate_in(Workbook& wb, std::string_view text) {
    auto tree = parse_formula(text);
    EXPECT_TRUE(tree.has_value()) << text;
    auto f = make_formula(std::move(*tree), std::string(text));
    wb.set_cell(0, 0, 0, CellInput{std::move(f)});
    wb.mark_after_edit();
    return wb.cell(0, 0, 0)->value();
}

TEST(DateFunctions, The1904System) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    wb.date1904 = true;
    wb.set_clock(45292.75);  // 2024-01-01 18:00 as a 1900-system serial
    EXPECT_EQ(evaluate_in(wb, "DATE(1904,1,1)"), Value(0.0));
    EXPECT_EQ(evaluate_in(wb, "DATE(1903,12,31)"), Value(ErrorKind::Num));
    EXPECT_EQ(evaluate_in(wb, "YEAR(0)"), Value(1904.0));
    EXPECT_EQ(evaluate_in(wb, "WEEKDAY(0)"), Value(6.0));  // 1904-01-01 was a Friday
    EXPECT_EQ(evaluate_in(wb, "NOW()"), Value(45292.75 - 1462));
    EXPECT_EQ(evaluate_in(wb, "TODAY()"), Value(45292.0 - 1462));
    EXPECT_EQ(evaluate_in(wb, "YEAR(TODAY())"), Value(2024.0));
    EXPECT_EQ(evaluate_in(wb, "EOMONTH(0,-1)"), Value(ErrorKind::Num));
}

TEST(DateFunctions, WithoutAClock) {
    Workbook wb;
    wb.add_sheet("Sheet1");
    EXPECT_EQ(evaluate_in(wb, "NOW()"), Value(ErrorKind::Calc));
    EXPECT_EQ(evaluate_in(wb, "TODAY()"), Value(ErrorKind::Calc));
}

}  // namespace
}  // namespace kelvo
