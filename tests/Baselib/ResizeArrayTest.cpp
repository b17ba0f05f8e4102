/*
 * Checks CResizeBuffer, a byte buffer sized by SetSize, and CResizeArray, a growing array of void*
 * entries. The buffer must be zeroed the first time it gets a size, keep its first bytes when it
 * grows or shrinks, and hold no data at size 0. The array must start with 63 pointer-sized slots,
 * double its capacity, shift later entries down on removal and keep its capacity on RemoveAll. The
 * death tests match the assertion text, so they need assertions to be enabled.
 */
#include "Baselib/resizear.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Makes distinct pointer values from integers; the array only stores and compares them and never
// dereferences them.
void* P(uintptr_t n) {
    return reinterpret_cast<void*>(n);
}

}  // namespace

// Shrinking to 8 must keep bytes 0 to 7, so byte 7 still holds the 8 written before.
TEST(ResizeBuffer, FirstSizeIsZeroedAndGrowthKeepsThePrefix) {
    CResizeBuffer buffer;
    EXPECT_EQ(buffer.GetData(), nullptr);
    buffer.SetSize(16);
    ASSERT_NE(buffer.GetData(), nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer.GetData()[i], 0) << i;
        buffer.GetData()[i] = static_cast<unsigned char>(i + 1);
    }
    buffer.SetSize(4096);
    EXPECT_EQ(buffer.GetSize(), 4096);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer.GetData()[i], i + 1) << i;
    }
    buffer.SetSize(8);
    EXPECT_EQ(buffer.GetData()[7], 8);
    buffer.SetSize(0);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0);
}

TEST(ResizeBufferDeathTest, NegativeSizeIsAProgrammingError) {
    CResizeBuffer buffer;
    // EXPECT_DEATH treats "new_size >= 0" as a pattern to find in the dying process's error
    // output.
    EXPECT_DEATH(buffer.SetSize(-1), "new_size >= 0");
}

TEST(ResizeArray, StartsWith63SlotsOfThePointerSize) {
    CResizeArray array;
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 63);
    EXPECT_EQ(array.GetCapacityBytes(), 63 * static_cast<int>(sizeof(void*)));
}

// Add returns the new entry's index. After 62 adds the capacity is still 63, and the add that
// fills slot 62 doubles it to 126.
TEST(ResizeArray, DoublesWhenThe63rdPointerIsAddedAndKeepsEveryPointer) {
    CResizeArray array;
    for (uintptr_t i = 1; i <= 62; ++i) {
        array.Add(P(i));
    }
    EXPECT_EQ(array.GetCapacity(), 63);
    EXPECT_EQ(array.Add(P(63)), 62);
    EXPECT_EQ(array.GetCapacity(), 126);
    EXPECT_EQ(array.GetCapacityBytes(), 126 * static_cast<int>(sizeof(void*)));
    // Far past the next doublings: every pointer survives every reallocation, whole.
    for (uintptr_t i = 64; i <= 1000; ++i) {
        // The top bit is set in each value, so a pointer cut short or changed in sign while being
        // copied would no longer compare equal.
        array.Add(P(i | (uintptr_t{1} << (sizeof(void*) * 8 - 1))));
    }
    EXPECT_GT(array.GetCapacity(), array.GetCount());
    EXPECT_EQ(array.GetAt(0), P(1));
    EXPECT_EQ(array.GetAt(62), P(63));
    EXPECT_EQ(array.GetAt(999), P(1000 | (uintptr_t{1} << (sizeof(void*) * 8 - 1))));
}

// After RemoveAt(0) entry i holds i + 1. RemoveAt(50) then drops 51, so entries from 50 on hold i
// + 2, and removing the last entry drops 99. That leaves 97 entries, with 50 at 49, 52 at 50 and
// 98 at 96.
TEST(ResizeArray, RemoveAtMovesLaterEntriesDownAndRemoveAllKeepsCapacity) {
    CResizeArray array;
    for (uintptr_t i = 0; i < 100; ++i) {
        array.Add(P(i));
    }
    array.RemoveAt(0);
    array.RemoveAt(50);
    array.RemoveAt(array.GetCount() - 1);
    ASSERT_EQ(array.GetCount(), 97);
    EXPECT_EQ(array.GetAt(0), P(1));
    EXPECT_EQ(array.GetAt(49), P(50));
    EXPECT_EQ(array.GetAt(50), P(52));
    EXPECT_EQ(array.GetAt(96), P(98));
    const int capacity = array.GetCapacity();
    array.RemoveAll();
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), capacity);
    array.Add(P(7));
    EXPECT_EQ(array.GetAt(0), P(7));
}

TEST(ResizeArrayDeathTest, IndexOutOfRangeIsAProgrammingError) {
    CResizeArray array;
    array.Add(P(1));
    // The pattern quotes the assertion text as written, including the name _x_argc.
    EXPECT_DEATH(array.RemoveAt(1), "idx >= 0 && idx < _x_argc");
    EXPECT_DEATH(array.RemoveAt(-1), "idx >= 0 && idx < _x_argc");
    EXPECT_DEATH(array.GetAt(1), "idx >= 0 && idx < _x_argc");
}
