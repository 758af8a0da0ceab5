/*
 * Checks KV3PlaneDescriptorIter, which numbers every descriptor of an image with one flat index:
 * blocks in the order's sequence, then the bands of each block, then 32 planes in each band, so an
 * index is (position × bands + band) × 32 + plane. The tests move it by advance, seek and reset,
 * and check it against indexOf. They also check its totals in 64 bits, with CountOnlyOrder
 * supplying orders larger than any real block table.
 */
#include "korvid/planes/KV3PlaneDescriptor.h"

#include "base/StatusCodes.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

namespace Brevant {
namespace {

// An order of any size, for counts no image table could hold.
class CountOnlyOrder : public KV3SubblockIter {
public:
    // The identity order over subband 0: position p is block p and back; m_count is set directly.
    explicit CountOnlyOrder(std::uint64_t count) { m_count = count; }
    KV3BlockId blockAt(std::uint64_t position) const override
    {
        return {0, static_cast<std::uint32_t>(position)};
    }
    std::uint64_t positionOf(KV3BlockId block) const override { return block.block; }
};

TEST(KV3PlaneDescriptor, WalksBlocksBandsAndPlanes)
{
    const KV3ImageInfo info = KV3PlaneTest::makeInfo(20, 20, 1, 8, 3);
    std::shared_ptr<const KV3SubblockIter> order;
    ASSERT_EQ(createSubblockIter(info, 5, order), Status::success);
    KV3PlaneDescriptorIter it;
    ASSERT_EQ(it.initialize(order, 3), Status::success);
    EXPECT_EQ(it.getTotal(), info.totalBlocks * 3 * 32);
    EXPECT_EQ(it.get(), (KV3PlaneDescriptor{0, 0, 0, 0}));
    ASSERT_EQ(it.advance(31), Status::success);
    EXPECT_EQ(it.get(), (KV3PlaneDescriptor{0, 0, 0, 31}));
    ASSERT_EQ(it.advance(1), Status::success);
    EXPECT_EQ(it.get(), (KV3PlaneDescriptor{0, 0, 1, 0}));
    // Subband 0 has 4 blocks; run into subband 1's block 1, band 2, plane 5.
    ASSERT_EQ(it.advance(96 * 5 - 32 + 64 + 5), Status::success);
    EXPECT_EQ(it.get(), (KV3PlaneDescriptor{1, 1, 2, 5}));
    EXPECT_EQ(it.indexOf(it.get()), it.getIndex());
    ASSERT_EQ(it.advance(it.getRemaining()), Status::success);
    EXPECT_TRUE(it.atEnd());
    EXPECT_EQ(it.advance(1), Status::korvidReadError);
    it.reset();
    EXPECT_EQ(it.advance(it.getTotal() + 1), Status::korvidReadError);
    // A failed advance leaves the index where it was.
    EXPECT_EQ(it.getIndex(), 0u);
    EXPECT_EQ(it.seek(it.getTotal() + 1), Status::korvidReadError);
}

TEST(KV3PlaneDescriptor, CountsInSixtyFourBits)
{
    KV3PlaneDescriptorIter it;
    // 2^53 blocks x 65535 bands x 32 does not fit; 2^40 x 65535 x 32 does.
    EXPECT_EQ(it.initialize(std::make_shared<CountOnlyOrder>(std::uint64_t{1} << 53), 65535),
              Status::korvidCorruptFile);
    ASSERT_EQ(it.initialize(std::make_shared<CountOnlyOrder>(std::uint64_t{1} << 40), 65535),
              Status::success);
    EXPECT_EQ(it.getTotal(), (std::uint64_t{1} << 40) * 65535 * 32);
    // 2^31 blocks of 65535 × 32 descriptors, plus 33 = 32 + 1, lands on block 2^31, band 1, plane
    // 1.
    ASSERT_EQ(it.advance((std::uint64_t{1} << 31) * 65535 * 32 + 33), Status::success);
    EXPECT_EQ(it.get(), (KV3PlaneDescriptor{0, 1u << 31, 1, 1}));
    // Zero bands and a null order are both refused.
    EXPECT_EQ(it.initialize(std::make_shared<CountOnlyOrder>(4), 0), Status::korvidCorruptFile);
    EXPECT_EQ(it.initialize(nullptr, 1), Status::korvidBadArgument);
}

} // namespace
} // namespace Brevant
