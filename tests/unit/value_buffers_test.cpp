// The buffers a recalculation keeps for the next: reuse, release and bound.
#include "engine/base/value_buffers.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

constexpr std::size_t kLarge = ValueBuffers::kKeepFromBytes / sizeof(Value) + 1;

std::vector<Value> filled(std::size_t n) {
    std::vector<Value> v(n, Value(1.0));
    v[0] = Value::text("a text long enough to own its memory, dropped when kept");
    return v;
}

TEST(ValueBuffers, AKeptBufferIsTakenAgainEmptyWithItsMemory) {
    ValueBuffers pool;
    std::vector<Value> v = filled(kLarge);
    const Value* memory = v.data();
    pool.give(std::move(v));
    EXPECT_GT(pool.kept_bytes(), 0u);
    std::vector<Value> again = pool.take(kLarge / 2);
    EXPECT_EQ(again.data(), memory);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(pool.kept_bytes(), 0u);
    // Nothing kept fits: a new buffer with the room asked for.
    EXPECT_GE(pool.take(3 * kLarge).capacity(), 3 * kLarge);
}

TEST(ValueBuffers, SmallBuffersAreNotKept) {
    ValueBuffers pool;
    pool.give(filled(16));
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(ValueBuffers, ABufferNotTakenDuringARecalculationIsReleasedAtItsEnd) {
    ValueBuffers pool;
    pool.give(filled(kLarge));
    pool.end_recalculation();  // given during this one: kept for the next
    EXPECT_GT(pool.kept_bytes(), 0u);
    pool.end_recalculation();  // not taken during the next: released
    EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(ValueBuffers, KeepsAtMostTheBound) {
    ValueBuffers pool;
    const std::size_t big = ValueBuffers::kMaxKeptBytes / sizeof(Value) / 3;
    for (int i = 0; i < 5; ++i) pool.give(filled(big));
    EXPECT_LE(pool.kept_bytes(), ValueBuffers::kMaxKeptBytes);
    EXPECT_GE(pool.kept_bytes(), 2 * big * sizeof(Value));
}

}  // namespace
}  // namespace kelvo
