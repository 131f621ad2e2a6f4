// Process-lifetime objects: built on first use and never destroyed, so threads still running
// while the process exits never touch a destroyed object.
//
//     static qvProcessLifetime<Registry> gRegistry;   // at namespace or function scope
//     gRegistry->add(...);
//
//     static const qvProcessLifetime<Table> gTable(qvBuiltBy, [] {   // filled by a factory
//         Table t;
//         t.add(...);
//         return t;
//     });
//
//     Pool& pool = qvSingleton<Pool>();               // the one instance of a class
//
// Thread safety: construction is the thread-safe initialisation of a function-local static (or
// ordinary static initialisation); what the object does afterwards is its own business.
#pragma once

#include <type_traits>
#include <utility>

namespace qorvel::commons {

// Selects the constructor of qvProcessLifetime that takes a factory returning the object.
struct qvBuiltByTag {
    explicit qvBuiltByTag() = default;
};
inline constexpr qvBuiltByTag qvBuiltBy{};

namespace detail {
template <class A>
concept qvNotBuiltByTag = !std::is_same_v<std::remove_cvref_t<A>, qvBuiltByTag>;
}  // namespace detail

template <class T>
class qvProcessLifetime {
public:
    template <detail::qvNotBuiltByTag... Args>
    explicit qvProcessLifetime(Args&&... args) : gObject(new T(std::forward<Args>(args)...)) {}
    // The object is the factory's result (built in place: T need not be movable).
    template <class Factory>
    qvProcessLifetime(qvBuiltByTag, Factory&& make)
        : gObject(new T(std::forward<Factory>(make)())) {}
    qvProcessLifetime(const qvProcessLifetime&) = delete;
    qvProcessLifetime& operator=(const qvProcessLifetime&) = delete;
    // No destructor on purpose: the object is leaked at exit.

    T& operator*() const { return *gObject; }
    T* operator->() const { return gObject; }
    T* get() const { return gObject; }

private:
    T* const gObject;
};

// The process-wide instance of T, default-constructed on first use. A class that wants to be
// used only this way keeps its constructor private and befriends qvProcessLifetime<T>.
template <class T>
T& qvSingleton() {
    static qvProcessLifetime<T> instance;
    return *instance;
}

}  // namespace qorvel::commons
