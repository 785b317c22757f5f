// The object pool: which free object comes back, how many are kept, the
// limit on objects alive, the vector forms, and what it refuses.

#include "AllocationPool.h"
#include "ExpectAssertion.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts the living objects, so the tests can see what the pool really deletes. The copy
// constructor is written out because an implicit one would not count the copy, and its destructor
// would then bring the number below the truth.
struct Item : AllocationPoolObject {
    Item() { ++alive; }
    Item(const Item& other) : AllocationPoolObject(other) { ++alive; }
    ~Item() { --alive; }
    static int alive;
};
int Item::alive = 0;

class AllocationPoolTest : public testing::Test {
protected:
    // The pools are locals of the test bodies and are gone by now, so a number other than 0 means
    // an object was leaked or counted wrongly.
    void TearDown() override { EXPECT_EQ(Item::alive, 0); }
};

TEST_F(AllocationPoolTest, ReusesTheObjectReleasedLongestAgo) {
    AllocationPool<Item> pool(10, 100);
    Item* a = pool.Get();
    Item* b = pool.Get();
    Item* c = pool.Get();
    EXPECT_TRUE(a->IsValid());
    EXPECT_FALSE(a->IsInFreePool());
    // Release sets the caller's pointer to null, so the addresses are kept here for the
    // comparisons below.
    Item* const first = a;
    Item* const second = b;
    pool.Release(a);
    pool.Release(b);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(first->IsInFreePool());
    EXPECT_EQ(pool.GetFreeCount(), 2);
    // Free objects are counted too: three were made, and two of them are waiting in the pool.
    EXPECT_EQ(pool.GetObjectCount(), 3);
    Item* again = pool.Get();
    EXPECT_EQ(again, first);
    EXPECT_FALSE(again->IsInFreePool());
    EXPECT_EQ(pool.Get(), second);
    EXPECT_EQ(pool.GetObjectCount(), 3);
    Item* d = pool.Get();  // none free: a new one
    EXPECT_EQ(pool.GetObjectCount(), 4);
    // All four go back before the pool ends, since its destructor asserts that no object is still
    // in use.
    for (Item* item : {again, second, c, d}) {
        Item* own = item;
        pool.Release(own);
    }
}

TEST_F(AllocationPoolTest, KeepsAtMostPoolMaxFree) {
    AllocationPool<Item> pool(3, 100);
    std::vector<Item*> items;
    EXPECT_EQ(pool.GetVector(items, 5), 5);
    EXPECT_EQ(Item::alive, 5);
    // Of the five objects three are kept and two deleted, which brings the living ones from 5 to
    // 3.
    pool.ReleaseVector(items);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(pool.GetFreeCount(), 3);
    EXPECT_EQ(pool.GetObjectCount(), 3);
    EXPECT_EQ(Item::alive, 3);
}

// Free objects count among those alive, but are still handed out once the
// limit is reached.
TEST_F(AllocationPoolTest, GivesNoMoreThanTotalMax) {
    AllocationPool<Item> pool(2, 4);
    std::vector<Item*> items;
    // Six are asked for, but the limit of 4 cuts the request short; the result is the number
    // obtained.
    EXPECT_EQ(pool.GetVector(items, 6), 4);
    EXPECT_EQ(pool.Get(), nullptr);
    Item* one = items.back();
    items.pop_back();
    pool.Release(one);
    EXPECT_EQ(pool.GetObjectCount(), 4);
    Item* back = pool.Get();
    EXPECT_NE(back, nullptr);
    items.push_back(back);
    EXPECT_EQ(pool.Get(), nullptr);
    pool.ReleaseVector(items);
}

TEST_F(AllocationPoolTest, RefusesForeignAndFreeObjects) {
    AllocationPool<Item> pool(4, 100);
    // Made outside the pool. The refused Release must leave both the object and the pointer alone,
    // since the unique_ptr still deletes it.
    auto foreign = std::make_unique<Item>();
    Item* pointer = foreign.get();
    {
        ExpectAssertion expected("((Object *) object)->IsValid()");
        pool.Release(pointer);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(pointer, foreign.get());
    EXPECT_EQ(pool.GetFreeCount(), 0);
    Item* item = pool.Get();
    // A second pointer to the same object, because Release clears the first. Releasing through it
    // must not put the object on the free list twice, so the free count stays 1.
    Item* copy = item;
    pool.Release(item);
    {
        ExpectAssertion expected("!((Object *) object)->IsInFreePool()");
        pool.Release(copy);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(pool.GetFreeCount(), 1);
    EXPECT_EQ(pool.GetObjectCount(), 1);
    Item* null = nullptr;
    pool.Release(null);  // nothing
    // A copy of a pooled object is a new object no pool made.
    Item* reused = pool.Get();
    // The copy does not take over the pool's mark from its source, so it is destroyed as a plain
    // local and never released.
    Item copied(*reused);
    EXPECT_FALSE(copied.IsValid());
    pool.Release(reused);
}

TEST_F(AllocationPoolTest, VectorFormsCheckTheirArguments) {
    AllocationPool<Item> pool(4, 100);
    std::vector<Item*> items(1, nullptr);
    {
        ExpectAssertion expected("objects.size() == 0");
        // The null entry counts as one of the two, so only one object is made although the result
        // is 2.
        EXPECT_EQ(pool.GetVector(items, 2), 2);  // filled up to 2 entries, the stray one included
        EXPECT_EQ(expected.Seen(), 1u);
        EXPECT_EQ(pool.GetObjectCount(), 1);
    }
    {
        std::vector<Item*> none;
        ExpectAssertion expected("count > 0");
        EXPECT_EQ(pool.GetVector(none, 0), 0);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    pool.ReleaseVector(items);  // the null entry is skipped
    EXPECT_EQ(pool.GetFreeCount(), 1);
}

TEST_F(AllocationPoolTest, PoolMaxAboveTotalMaxIsAnAssertion) {
    // Declared before the pool, because the assertion comes from the pool's constructor.
    ExpectAssertion expected("poolMax <= totalMax");
    AllocationPool<Item> pool(5, 4);
    EXPECT_EQ(expected.Seen(), 1u);
}

TEST_F(AllocationPoolTest, DestroyingWithObjectsInUseIsTraced) {
    auto pool = std::make_unique<AllocationPool<Item>>(4, 100);
    Item* inUse = pool->Get();
    Item* freeOne = pool->Get();
    pool->Release(freeOne);
    {
        // Two objects exist and one is free, so the compared numbers are 2 and 1.
        ExpectAssertion expected("(size_t) _objectCount == _free.size()");
        pool.reset();
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(Item::alive, 1);  // only the free object was deleted
    // The pool leaves an object in use to its holder; without this delete the count in TearDown
    // would be 1.
    delete inUse;
}

}  // namespace
