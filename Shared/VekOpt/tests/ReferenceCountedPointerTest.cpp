/*
 * Drives ReferenceCountedPointer through adopting, lending, replacing and destroying objects, and
 * reads the outcome from atomic counters that the Tracked destructor increments. The
 * single-threaded tests pin down when an object is deleted and which misuse is traced as an
 * assertion. The last test lets three threads borrow objects while the owner keeps replacing them,
 * then compares creations with deletions.
 */
#include "ExpectAssertion.h"
#include "ReferenceCountedPointer.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Being polymorphic also lets the threaded test use dynamic_cast on a Base pointer.
struct Base {
    virtual ~Base() = default;
};

// Records its own deletion (through the base's virtual destructor).
struct Tracked : Base {
    explicit Tracked(std::atomic<int>& deleted) : _deleted(deleted) {}
    ~Tracked() override { ++_deleted; }
    // Held by reference, so the counter must outlive the object; the tests declare it before the
    // holder.
    std::atomic<int>& _deleted;
};

TEST(ReferenceCountedPointer, ReplacedObjectLivesUntilItsLastReference) {
    std::atomic<int> deletedA{0}, deletedB{0};
    auto* a = new Tracked(deletedA);
    auto* b = new Tracked(deletedB);
    TraceCapture capture;
    {
        ReferenceCountedPointer<Base> holder;
        EXPECT_EQ(holder.AddReference(), nullptr) << "empty holder";
        // Adopting hands no reference to the caller: the two AddReference calls below are matched
        // by exactly two RemoveReference calls before a is deleted.
        holder.AdoptObjectAndAddReference(a);
        EXPECT_EQ(holder.AddReference(), a);
        EXPECT_EQ(holder.AddReference(), a);
        holder.AdoptObjectAndAddReference(b);  // a is retired, two references out
        EXPECT_EQ(deletedA, 0);
        holder.RemoveReference(a);
        EXPECT_EQ(deletedA, 0);
        holder.RemoveReference(a);
        EXPECT_EQ(deletedA, 1);
        EXPECT_EQ(holder.AddReference(), b);
        holder.RemoveReference(b);
        holder.RemoveReference(nullptr);
    }
    EXPECT_EQ(deletedB, 1) << "the holder deletes its current object";
    EXPECT_EQ(capture.Records().size(), 0u) << capture.Dump();
}

TEST(ReferenceCountedPointer, UnreferencedObjectIsDeletedAtOnce) {
    ExpectAssertion expectedAssertion("<false>");
    std::atomic<int> deletedA{0}, deletedB{0};
    auto* b = new Tracked(deletedB);
    ReferenceCountedPointer<Base> holder;
    holder.AdoptObjectAndAddReference(new Tracked(deletedA));
    // Nobody holds a reference to the first object, so replacing it deletes it without any
    // RemoveReference.
    holder.AdoptObjectAndAddReference(b);
    EXPECT_EQ(deletedA, 1);

    // The holder's own reference cannot be given back.
    TraceCapture capture;
    holder.RemoveReference(b);
    // Lives on the stack, so the holder must refuse it and not delete it.
    Tracked stranger(deletedA);
    holder.RemoveReference(&stranger);
    EXPECT_EQ(capture.Count("Assertion failure <false>", 3), 2u) << capture.Dump();
    EXPECT_EQ(holder.AddReference(), b) << "b is still current";
    // Pays back the AddReference just above, so that b is left with the holder's own reference and
    // goes when null is adopted.
    holder.RemoveReference(b);

    holder.AdoptObjectAndAddReference(nullptr);
    EXPECT_EQ(deletedB, 1);
    EXPECT_EQ(holder.AddReference(), nullptr);
}

TEST(ReferenceCountedPointer, DestroyingWithReferencesOutLeavesTheObject) {
    ExpectAssertion expectedAssertion("<_referencedOldObjects.empty()>");
    std::atomic<int> deleted{0};
    auto* a = new Tracked(deleted);
    TraceCapture capture;
    {
        ReferenceCountedPointer<Base> holder;
        holder.AdoptObjectAndAddReference(a);
        EXPECT_EQ(holder.AddReference(), a);
    }
    EXPECT_EQ(deleted, 0) << "still in use by its user";
    EXPECT_TRUE(capture.Contains("Assertion failure <_referencedOldObjects.empty()>", 3)) << capture.Dump();
    // The holder is gone and did not delete the object, so the remaining user has to.
    delete a;
}

TEST(ReferenceCountedPointer, OwnerReplacesWhileWorkersUseReferences) {
    std::atomic<int> created{0}, deleted{0};
    {
        ReferenceCountedPointer<Base> holder;
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w) {
            workers.emplace_back([&] {
                while (!stop) {
                    Base* object = holder.AddReference();
                    // Null is possible until the owner has adopted its first object.
                    if (object != nullptr) {
                        // Using it must be safe while the owner replaces it.
                        EXPECT_NE(dynamic_cast<Tracked*>(object), nullptr);
                        holder.RemoveReference(object);
                    }
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            holder.AdoptObjectAndAddReference(new Tracked(deleted));
            ++created;
        }
        stop = true;
        // The workers capture the holder by reference, so they must end before its scope does. By
        // then each has returned what it borrowed, and the holder's destructor removes the last
        // object, which brings both counts to 2000.
        for (auto& t : workers)
            t.join();
    }
    EXPECT_EQ(deleted, created.load());
}

}  // namespace
