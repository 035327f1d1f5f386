#pragma once
// Reference-counted shared handle. The count of an object lives in a
// registry of its type keyed by the object's address, so two handles made
// independently from the same raw pointer share one count instead of each
// deleting the object. Every count and registry change holds the type's
// mutex: handles of one type are made and dropped on several threads.
//
// One handle object is not synchronised; distinct handles to one object may
// be used on different threads.

#include <cstddef>
#include <map>
#include <mutex>

template <class T>
class AutoRef {
public:
    // Empty, with a count of its own that is not registered.
    AutoRef() : count(new int(1)) {}

    // Joins the count registered for the address, or registers a new one.
    // A null pointer is registered like any other address (nothing is ever
    // deleted for it).
    AutoRef(T* object) : ptr(object) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto [it, inserted] = s.registry.try_emplace(address(object), nullptr);
        if (inserted) {
            try {
                it->second = new int(0);
            } catch (...) {
                s.registry.erase(it);
                throw;
            }
        }
        count = it->second;
        ++*count;
    }

    AutoRef(const AutoRef& other) {
        std::lock_guard lock(state().mutex);
        ptr = other.ptr;
        count = other.count;
        ++*count;
    }

    // The other's count goes up first, so assigning a handle to itself or to
    // another handle of the same object never deletes the object.
    AutoRef& operator=(const AutoRef& other) {
        {
            std::lock_guard lock(state().mutex);
            ++*other.count;
        }
        release();
        ptr = other.ptr;
        count = other.count;
        return *this;
    }

    ~AutoRef() { release(); }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }

    // Number of live handles sharing this handle's count.
    int getRefCount() const {
        std::lock_guard lock(state().mutex);
        return count ? *count : 0;
    }

    // Number of addresses registered for this type (tests).
    static std::size_t registeredCount() {
        State& s = state();
        std::lock_guard lock(s.mutex);
        return s.registry.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::map<const void*, int*> registry;
    };

    // Made on first use and never freed: handles with static storage may be
    // released after every function-local static has been destroyed.
    static State& state() {
        static State* const s = new State;
        return *s;
    }

    static const void* address(const T* object) { return static_cast<const void*>(object); }

    void release() {
        T* doomed = nullptr;
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            if (!count)
                return;
            if (--*count > 0)
                return;
            // The entry may belong to other handles: a default-constructed
            // handle holds a null pointer with a count that was never
            // registered, and must not take the shared null entry with it.
            if (auto it = s.registry.find(address(ptr)); it != s.registry.end() && it->second == count)
                s.registry.erase(it);
            delete count;
            count = nullptr;
            doomed = ptr;
            ptr = nullptr;
        }
        // Deleted outside the lock: the object was unreachable through any
        // handle once its count reached 0, and its destructor may release
        // handles of its own type.
        delete doomed;
    }

    T* ptr = nullptr;
    int* count = nullptr;
};
