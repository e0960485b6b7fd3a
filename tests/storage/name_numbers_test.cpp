/*
 * Checks the memory of where numbering resumes for a folder and name, and the arithmetic that
 * turns a start and an attempt into a number. firstUntried returns the value last passed to tried
 * as it stands, or 0 for an unknown pair. It also renews the pair's use, so the order of lookups
 * matters once the capacity is reached.
 */
#include "storage/name_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrix::storage {
namespace {

TEST(NameNumbersTest, RemembersPerFolderAndName) {
    NameNumbers numbers;
    EXPECT_EQ(numbers.firstUntried("/in", "photo.jpg"), 0);
    numbers.tried("/in", "photo.jpg", 813);
    numbers.tried("/other", "photo.jpg", 2);
    numbers.tried("/in", "photo.png", 7);
    EXPECT_EQ(numbers.firstUntried("/in", "photo.jpg"), 813);
    EXPECT_EQ(numbers.firstUntried("/other", "photo.jpg"), 2);
    EXPECT_EQ(numbers.firstUntried("/in", "photo.png"), 7);
    EXPECT_EQ(numbers.firstUntried("/in/photo.jpg", ""), 0) << "folder and name are kept apart";
    // Joined into one text, this pair would also read "/in/photo.jpg" and wrongly find 813.
    EXPECT_EQ(numbers.firstUntried("/i", "n/photo.jpg"), 0);
    numbers.tried("/in", "photo.jpg", 3);  // a later file took a freed number
    EXPECT_EQ(numbers.firstUntried("/in", "photo.jpg"), 3);
}

// The memory stays bounded: beyond the capacity the pair used longest ago is
// forgotten, and a look counts as a use.
TEST(NameNumbersTest, ForgetsThePairUsedLongestAgo) {
    NameNumbers numbers(3);
    numbers.tried("/in", "a", 1);
    numbers.tried("/in", "b", 2);
    numbers.tried("/in", "c", 3);
    EXPECT_EQ(numbers.firstUntried("/in", "a"), 1);  // "b" is now the oldest
    numbers.tried("/in", "d", 4);
    EXPECT_EQ(numbers.size(), 3u);
    // Looking up a forgotten pair must not store it: that would push out "c", now the oldest, and
    // its lookup below would give 0.
    EXPECT_EQ(numbers.firstUntried("/in", "b"), 0);
    EXPECT_EQ(numbers.firstUntried("/in", "a"), 1);
    EXPECT_EQ(numbers.firstUntried("/in", "c"), 3);
    EXPECT_EQ(numbers.firstUntried("/in", "d"), 4);
    for (int i = 0; i < 5000; ++i) numbers.tried("/in", "n" + std::to_string(i), i);
    EXPECT_EQ(numbers.size(), 3u);
}

TEST(NameNumbersTest, NumberingGoesRoundAfterTheLast) {
    struct Case {
        int first;
        int attempt;
        int number;
    };
    // The sum wraps at 1000: 813 + 186 = 999, 813 + 187 gives 0, and 813 + 999 = 1812 gives 812.
    // Attempts 0 to 999 thus reach each number once.
    const Case cases[] = {
        {0, 0, 0}, {0, 999, 999}, {813, 0, 813}, {813, 186, 999}, {813, 187, 0}, {813, 999, 812}, {1000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numberToTry(c.first, c.attempt, 1000), c.number) << c.first << " + " << c.attempt;
    }
}

}  // namespace
}  // namespace ambrix::storage
