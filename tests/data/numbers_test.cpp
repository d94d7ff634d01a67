/*
 * Checks number formatting, lenient number reading, comparison with a tolerance and random
 * integers. The first three use fixed values, and LeadingNumber can read back the exponent form
 * that NumberToText writes. The random tests check bounds, coverage and difference instead, with
 * enough draws that a failure by chance is negligible.
 */
#include "data/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <set>
#include <thread>

#include "data/random.h"

namespace kestrin {
namespace {

TEST(NumberToText, ThirteenSignificantDigitsWithoutTrailingZeros) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {1e20, "1e+20"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {0, "0"},
        {1543651200123, "1543651200123"},
        {12345678901234, "1.234567890123e+13"},
        {100, "100"},
        {1.10, "1.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {19.9 * 100, "1990"},
        {2.0 / 3.0, "0.6666666666667"},
    };
    // Rounding hides binary noise: 19.9 * 100 lies just below 1990 and prints as 1990. Fourteen
    // integer digits are one too many and force an exponent, and negative zero loses its sign.
    for (const auto& c : cases) EXPECT_EQ(NumberToText(c.in), c.out) << c.in;
}

TEST(NumberToText, IgnoresTheNumericLocale) {
    // A null locale only asks for the current name. The name is copied because a later setlocale
    // call may overwrite the returned storage.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
    EXPECT_EQ(NumberToText(1.5), "1.5");
    EXPECT_DOUBLE_EQ(LeadingNumber("1.5"), 1.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(LeadingNumber, Cases) {
    const struct {
        const char* in;
        double out;
    } cases[] = {
        {"12.5元", 12.5}, {"  -3", -3}, {"+7", 7},     {".5", 0.5},   {"1e3x", 1000},
        {"1.234567890123e+16", 1.234567890123e16}, {"abc", 0}, {"", 0}, {"-", 0},
        {"inf", 0},       {"nan", 0},   {"0x1A", 0},   {"１２", 0},   {"3.", 3},
        {"1e999", HUGE_VAL}, {"1e-999", 0},
    };
    // Reading stops at the first character that does not fit, so "0x1A" gives 0. The words inf and
    // nan and full-width digits do not count as numbers; overflow gives infinity and underflow 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.in), c.out) << c.in;
}

TEST(NearlyEqual, UsesTheTolerance) {
    EXPECT_TRUE(NearlyEqual(0.1 + 0.2, 0.3));
    // A gap of 5e-8 counts as equal and one of 2e-7 does not, so the limit lies between them.
    EXPECT_TRUE(NearlyEqual(1.00000005, 1.0));
    EXPECT_FALSE(NearlyEqual(1.0000002, 1.0));
}

TEST(RandomInRange, StaysInRangeAndCoversIt) {
    const struct {
        int min, max;
    } ranges[] = {{1, 3}, {48, 57}, {0, 9}, {5, 3}, {-2, 2}, {7, 7}};
    for (const auto& r : ranges) {
        // Bounds may come reversed: {5, 3} draws from 3 to 5.
        const int lo = std::min(r.min, r.max), hi = std::max(r.min, r.max);
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            const int v = RandomInRange(r.min, r.max);
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
            seen.insert(v);
        }
        // Both ends are included, so {48, 57} must show ten distinct values.
        EXPECT_EQ(static_cast<int>(seen.size()), hi - lo + 1) << r.min << ".." << r.max;
    }
}

TEST(RandomInRange, MaxZeroMeansTheWholePositiveRange) {
    // The old counter formula never went past 32767; a wide range must.
    int above = 0;
    for (int i = 0; i < 200; ++i) {
        const int v = RandomInRange(1, 0);
        ASSERT_GE(v, 1);
        if (v > 32768) ++above;
    }
    // In an even draw over the positive int range about one value in 65,536 is 32768 or less, so
    // nearly all 200 should be above it.
    EXPECT_GT(above, 150);
}

TEST(RandomInRange, ThreadsDrawDifferentSequences) {
    const auto draw = [] {
        std::string digits;
        for (int i = 0; i < 32; ++i) digits.push_back(static_cast<char>('0' + RandomInRange(0, 9)));
        return digits;
    };
    std::string a, b;
    std::thread ta([&] { a = draw(); });
    std::thread tb([&] { b = draw(); });
    // Both threads must finish before a and b are read.
    ta.join();
    tb.join();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrin
