/*
 * Checks CPageWalk, which splits a pass of words over device pages into chunks; in these tests a
 * chunk holds up to 11 words. Walk calls Start once, then repeats ChunkWords, Advance and
 * NextPageIfDone in that order. Before each Advance it records the page, the byte offset, the word
 * count and the More flag. The tests cover the chunk layout, the More flag, how the start address
 * picks the first page, pages too small for a word, and the empty pass.
 */
#include "CaseName.h"
#include "Morvel/Engine/PageWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Chunk {
    uint32_t page;
    // This is a byte offset within the page: the second chunk of a 64-byte page starts at 44,
    // after 11 words of 4 bytes.
    uint32_t offset;
    uint32_t words;
    bool more;
    bool operator==(const Chunk&) const = default;
};

// Walks a pass the way the machine does and records its chunks; stops when no progress is made.
std::vector<Chunk> Walk(uint32_t startAddress, uint32_t pageSize, uint32_t words) {
    std::vector<Chunk> chunks;
    CPageWalk walk;
    if (!walk.Start(startAddress, pageSize, words)) {
        return chunks;
    }
    // The 100000 cap ends the loop if a walk stops making progress, so the comparison fails
    // instead of the test hanging.
    while (walk.m_nWordsLeft != 0 && chunks.size() < 100000) {
        const uint32_t n = walk.ChunkWords();
        chunks.push_back({walk.m_nPage, walk.m_nPageOffset, n, walk.More()});
        walk.Advance(n);
        walk.NextPageIfDone();
    }
    return chunks;
}

}  // namespace

// 0x1000 / 64 gives page 0x40. Each 64-byte page holds 16 words, split 11 + 5, so six full pages
// take 96 words and the last 4 land on page 0x46: 13 chunks in all.
TEST(PageWalk, HundredWordsInto64BytePagesMakeThirteenChunks) {
    std::vector<Chunk> expected;
    for (uint32_t p = 0; p < 6; ++p) {
        expected.push_back({0x40 + p, 0, 11, true});
        expected.push_back({0x40 + p, 44, 5, false});
    }
    expected.push_back({0x46, 0, 4, false});
    EXPECT_EQ(Walk(0x1000, 64, 100), expected);
}

// `more` tells the device that another chunk of the same page follows: set while more than one
// chunk's worth (11 words) of the page is left, clear on the chunk that ends the page.
TEST(PageWalk, MoreIsClearOnTheChunkThatEndsThePage) {
    EXPECT_EQ(Walk(0, 88, 22), (std::vector<Chunk>{{0, 0, 11, true}, {0, 44, 11, false}}));
    // A 44-byte page holds exactly 11 words, so every chunk ends its page and More stays clear.
    EXPECT_EQ(Walk(0, 44, 22), (std::vector<Chunk>{{0, 0, 11, false}, {1, 0, 11, false}}));
    // A 48-byte page holds 12 words: 11 with More set, then 1 with it clear.
    EXPECT_EQ(Walk(0, 48, 12), (std::vector<Chunk>{{0, 0, 11, true}, {0, 44, 1, false}}));
}

struct StartCase {
    const char* name;
    uint32_t startAddress;
    uint32_t pageSize;
    uint32_t firstPage;
};

class PageWalkStart : public testing::TestWithParam<StartCase> {};

TEST_P(PageWalkStart, DataBeginsAtOffsetZeroOfTheStartPage) {
    const StartCase& c = GetParam();
    const std::vector<Chunk> chunks = Walk(c.startAddress, c.pageSize, 3);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], (Chunk{c.firstPage, 0, 3, false}));
}

// The start page is startAddress / pageSize rounded down: 0x1080 / 0x100 = 0x10 and 30 / 14 = 2. A
// 14-byte page holds 3 whole words, which is enough for the 3-word pass.
INSTANTIATE_TEST_SUITE_P(Table, PageWalkStart,
                         testing::Values(StartCase{"aligned", 0x1000, 0x100, 0x10},
                                         StartCase{"unalignedRoundsDown", 0x1080, 0x100, 0x10},
                                         StartCase{"zero", 0, 64, 0},
                                         StartCase{"pageNotMultipleOf4", 30, 14, 2}),
                         CaseName());

TEST(PageWalk, PageSizesWithoutAWholeWordCannotBeWalked) {
    // Pages of 0 to 3 bytes cannot hold a 4-byte word, so Start refuses them.
    for (const uint32_t pageSize : {0u, 1u, 2u, 3u}) {
        CPageWalk walk;
        EXPECT_FALSE(walk.Start(0x1000, pageSize, 10)) << pageSize;
    }
}

TEST(PageWalk, OddPageSizesStillProgressAndCoverEveryWord) {
    // 6-byte pages hold one whole word; 45-byte pages hold 11.
    EXPECT_EQ(Walk(0, 6, 3),
              (std::vector<Chunk>{{0, 0, 1, false}, {1, 0, 1, false}, {2, 0, 1, false}}));
    // Every chunk must stay inside the 45 bytes of its page, and the counts must add up to the 23
    // words requested.
    const std::vector<Chunk> chunks = Walk(0, 45, 23);
    uint32_t total = 0;
    for (const Chunk& c : chunks) {
        EXPECT_LE(c.offset + 4 * c.words, 45u);
        total += c.words;
    }
    EXPECT_EQ(total, 23u);
}

TEST(PageWalk, EmptyPassHasNoChunks) {
    CPageWalk walk;
    // Start accepts a zero-word pass, but the pass yields no words and never steps to another
    // page.
    ASSERT_TRUE(walk.Start(0x200, 64, 0));
    EXPECT_EQ(walk.ChunkWords(), 0u);
    EXPECT_FALSE(walk.NextPageIfDone());
}
