// The size bound of the matrix functions at its edge: a product of exactly 2^20
// elements is computed, one more row of the first factor makes it #NUM!. (The
// behaviour cases cover arguments beyond the bound; bench/engineering_bench.cpp
// times the largest accepted inversion.)
#include <gtest/gtest.h>

#include <string>

#include "binding/book.h"

namespace kelvo {
namespace {

TEST(MatrixLimits, ProductOfTwoToTheTwentyElementsIsTheLargest) {
    Book book;
    // A column of 1,025 ones in A2:A1026 and a row of 1,024 ones in B1:AMK1.
    for (std::uint32_t r = 1; r <= 1025; ++r) ASSERT_TRUE(book.setInput(0, r, 0, "1").has_value());
    for (std::uint32_t c = 1; c <= 1024; ++c) ASSERT_TRUE(book.setInput(0, 0, c, "1").has_value());
    ASSERT_TRUE(book.setInput(0, 1, 1, "=SUM(MMULT(A2:A1025,B1:AMK1))").has_value());
    ASSERT_TRUE(book.setInput(0, 2, 1, "=MMULT(A2:A1026,B1:AMK1)").has_value());
    ASSERT_TRUE(book.setInput(0, 3, 1, "=MMULT(B1:AMK1,A2:A1025)").has_value());
    EXPECT_EQ(book.display(0, 1, 1), "1048576");
    EXPECT_EQ(book.display(0, 2, 1), "#NUM!");
    EXPECT_EQ(book.display(0, 3, 1), "1024");
}

}  // namespace
}  // namespace kelvo
