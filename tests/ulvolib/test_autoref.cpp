/*
 * Tests AutoRef, a handle whose reference count is shared by every handle built from the same raw
 * pointer, as seen through getRefCount and the per-type registeredCount. Each edge case is a named
 * lambda in kCases; one test runs them in array order, resetting the deletion counters first and
 * tagging any failure with the case name through SCOPED_TRACE. A second test leaves an object in a
 * static handle, so its last release happens during program exit.
 */
#include "ulvolib/autoref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

struct Base {
    // Counts Base destructor runs; resetCounters zeroes it before each case.
    static inline int deletions = 0;
    virtual ~Base() { ++deletions; }
};

struct Derived : Base {
    // Counted apart from Base::deletions, so one deletion through a Base handle can be shown to
    // run both destructors.
    static inline int deletions = 0;
    ~Derived() override { ++deletions; }
};

// Always allocated at the same address, to show that a reused address starts
// a fresh count.
struct Slotted {
    static inline int deletions = 0;
    // A single 64-byte buffer serves every allocation of Slotted, so a second object can only land
    // at the first one's address.
    alignas(std::max_align_t) static inline unsigned char slot[64];
    static inline bool used = false;
    virtual ~Slotted() { ++deletions; }
    static void* operator new(std::size_t size) {
        if (used || size > sizeof slot)
            throw std::bad_alloc();
        used = true;
        return slot;
    }
    // Clearing the flag lets the next new reuse the same slot.
    static void operator delete(void*) { used = false; }
};

// Filled long after start-up, like the filters' shared quad: a static handle
// whose last release runs during exit, after function-local statics are gone.
struct Quad {
    virtual ~Quad() = default;
};
// A namespace-scope handle, so its destructor runs after main returns.
AutoRef<Quad> gStaticQuad;

struct Case {
    std::string name;
    std::function<void()> run;
};

void resetCounters() {
    Base::deletions = 0;
    Derived::deletions = 0;
    Slotted::deletions = 0;
}

const Case kCases[] = {
    {"two handles from one raw pointer share one count; the last release deletes once and unregisters",
     [] {
         // Taken before the handles exist, since other cases may leave entries of this type
         // registered.
         const auto before = AutoRef<Base>::registeredCount();
         Base* raw = new Base;
         {
             AutoRef<Base> a(raw);
             {
                 AutoRef<Base> b(raw);
                 EXPECT_EQ(a.getRefCount(), 2);
                 EXPECT_EQ(b.getRefCount(), 2);
                 // One more entry for the object, not one per handle.
                 EXPECT_EQ(AutoRef<Base>::registeredCount(), before + 1);
             }
             EXPECT_EQ(Base::deletions, 0);
             EXPECT_EQ(a.getRefCount(), 1);
             EXPECT_EQ(a.get(), raw);
         }
         EXPECT_EQ(Base::deletions, 1);
         EXPECT_EQ(AutoRef<Base>::registeredCount(), before);
     }},
    {"assigning a handle to itself keeps the count and the object",
     [] {
         AutoRef<Base> a(new Base);
         AutoRef<Base>& alias = a;
         a = alias;
         EXPECT_EQ(a.getRefCount(), 1);
         EXPECT_NE(a.get(), nullptr);
         EXPECT_EQ(Base::deletions, 0);
     }},
    {"assigning another handle of the same object keeps it alive",
     [] {
         Base* raw = new Base;
         AutoRef<Base> a(raw);
         AutoRef<Base> b(raw);
         a = b;
         EXPECT_EQ(a.getRefCount(), 2);
         EXPECT_EQ(Base::deletions, 0);
     }},
    {"assigning B (object Y) over the sole owner of X deletes X; A and B share Y",
     [] {
         AutoRef<Base> a(new Base);
         Base* y = new Base;
         AutoRef<Base> b(y);
         a = b;
         EXPECT_EQ(Base::deletions, 1);
         EXPECT_EQ(a.get(), y);
         EXPECT_EQ(a.getRefCount(), 2);
         EXPECT_EQ(b.getRefCount(), 2);
     }},
    {"resetting with a null handle deletes the object of its last owner",
     [] {
         AutoRef<Base> a(new Base);
         a = AutoRef<Base>(nullptr);
         EXPECT_EQ(Base::deletions, 1);
         EXPECT_EQ(a.get(), nullptr);
     }},
    {"two null handles share one count; releasing both deletes nothing",
     [] {
         {
             AutoRef<Base> a(nullptr);
             AutoRef<Base> b(nullptr);
             // Null handles share one count, so two of them give 2.
             EXPECT_EQ(a.getRefCount(), 2);
         }
         EXPECT_EQ(Base::deletions, 0);
     }},
    {"a default handle is empty with a count of 1 and deletes nothing",
     [] {
         {
             AutoRef<Base> a;
             EXPECT_EQ(a.get(), nullptr);
             EXPECT_EQ(a.getRefCount(), 1);
         }
         EXPECT_EQ(Base::deletions, 0);
     }},
    {"releasing a default handle leaves the null entry of the null handles alone",
     [] {
         const auto before = AutoRef<Base>::registeredCount();
         AutoRef<Base> a(nullptr);
         AutoRef<Base> b(nullptr);
         { AutoRef<Base> unregistered; }
         {
             AutoRef<Base> unregistered;
             AutoRef<Base> copy(unregistered);
         }
         AutoRef<Base> c(nullptr);
         // The two default handles above neither joined nor removed the null entry: a, b and c
         // give 3, and only one entry was added.
         EXPECT_EQ(c.getRefCount(), 3);
         EXPECT_EQ(AutoRef<Base>::registeredCount(), before + 1);
     }},
    {"copying or assigning an empty handle yields an empty handle",
     [] {
         AutoRef<Base> empty;
         AutoRef<Base> copy(empty);
         EXPECT_EQ(copy.get(), nullptr);
         // A copy of a default handle shares its count, raising it from 1 to 2.
         EXPECT_EQ(empty.getRefCount(), 2);
         AutoRef<Base> target(new Base);
         target = empty;
         EXPECT_EQ(Base::deletions, 1);
         EXPECT_EQ(target.get(), nullptr);
         // The target drops its own object, deleting it, and joins the empty handle's count,
         // raising it from 2 to 3.
         EXPECT_EQ(empty.getRefCount(), 3);
     }},
    {"the last release deletes the whole object through the virtual destructor",
     [] {
         { AutoRef<Base> a(new Derived); }
         EXPECT_EQ(Derived::deletions, 1);
         EXPECT_EQ(Base::deletions, 1);
     }},
    {"a new object at a freed address starts a fresh count of 1",
     [] {
         Slotted* first = new Slotted;
         { AutoRef<Slotted> a(first); }
         EXPECT_EQ(Slotted::deletions, 1);
         Slotted* second = new Slotted;
         // Stops the case if the slot was not reused, since the count check below relies on the
         // same address.
         ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
         AutoRef<Slotted> b(second);
         EXPECT_EQ(b.getRefCount(), 1);
     }},
};

} // namespace

TEST(AutoRef, EdgeCases)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetCounters();
        // Handles made inside a case are released when its lambda returns, before the next case
        // resets the counters.
        c.run();
    }
}

TEST(AutoRef, StaticHandleFilledLateIsReleasedAtExit)
{
    // The assignment comes long after start-up, unlike a handle made during static initialisation.
    gStaticQuad = AutoRef<Quad>(new Quad);
    EXPECT_EQ(gStaticQuad.getRefCount(), 1);
    // The release runs after main returns; ASan reports it if the registry
    // was already destroyed by then.
}
