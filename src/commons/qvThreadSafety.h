// Mutexes that say what they guard. A field is marked with the mutex that guards it
// (QV_GUARDED_BY); clang's -Wthread-safety (scripts/check-thread-safety.sh) then refuses code that
// reads or writes it without holding that mutex. With other compilers the annotations are empty.
//
//     mutable qvMutex gLock;
//     int gCount QV_GUARDED_BY(gLock) = 0;
//     ...
//     qvLockGuard guard(gLock);           // or qvUniqueLock for condition-variable waits
#pragma once

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#define QV_PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QV_ACQUIRE_SHARED(...) QV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QV_RELEASE_SHARED(...) QV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QV_REQUIRES_SHARED(...) QV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#define QV_ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qorvel::commons {

// std::mutex with the capability annotation.
class QV_CAPABILITY("mutex") qvMutex {
public:
    void lock() QV_ACQUIRE() { gMutex.lock(); }
    void unlock() QV_RELEASE() { gMutex.unlock(); }
    bool try_lock() QV_TRY_ACQUIRE(true) { return gMutex.try_lock(); }
    // The plain mutex, for std::condition_variable and qvClock waits.
    std::mutex& native() { return gMutex; }

private:
    std::mutex gMutex;
};

// Scoped lock of a qvMutex.
class QV_SCOPED_CAPABILITY qvLockGuard {
public:
    explicit qvLockGuard(qvMutex& m) QV_ACQUIRE(m) : gMutex(m) { gMutex.lock(); }
    ~qvLockGuard() QV_RELEASE() { gMutex.unlock(); }
    qvLockGuard(const qvLockGuard&) = delete;
    qvLockGuard& operator=(const qvLockGuard&) = delete;

private:
    qvMutex& gMutex;
};

// std::shared_mutex with the capability annotation: many readers or one writer.
class QV_CAPABILITY("mutex") qvSharedMutex {
public:
    void lock() QV_ACQUIRE() { gMutex.lock(); }
    void unlock() QV_RELEASE() { gMutex.unlock(); }
    void lock_shared() QV_ACQUIRE_SHARED() { gMutex.lock_shared(); }
    void unlock_shared() QV_RELEASE_SHARED() { gMutex.unlock_shared(); }

private:
    std::shared_mutex gMutex;
};

// Scoped exclusive lock of a qvSharedMutex.
class QV_SCOPED_CAPABILITY qvWriteLockGuard {
public:
    explicit qvWriteLockGuard(qvSharedMutex& m) QV_ACQUIRE(m) : gMutex(m) { gMutex.lock(); }
    ~qvWriteLockGuard() QV_RELEASE() { gMutex.unlock(); }
    qvWriteLockGuard(const qvWriteLockGuard&) = delete;
    qvWriteLockGuard& operator=(const qvWriteLockGuard&) = delete;

private:
    qvSharedMutex& gMutex;
};

// Scoped shared (reader) lock of a qvSharedMutex.
class QV_SCOPED_CAPABILITY qvReadLockGuard {
public:
    explicit qvReadLockGuard(qvSharedMutex& m) QV_ACQUIRE_SHARED(m) : gMutex(m) {
        gMutex.lock_shared();
    }
    ~qvReadLockGuard() QV_RELEASE() { gMutex.unlock_shared(); }
    qvReadLockGuard(const qvReadLockGuard&) = delete;
    qvReadLockGuard& operator=(const qvReadLockGuard&) = delete;

private:
    qvSharedMutex& gMutex;
};

// std::recursive_mutex with the capability annotation, for monitors that are re-entered. The
// analysis sees each function on its own, so re-entering through a call is not flagged.
class QV_CAPABILITY("mutex") qvRecursiveMutex {
public:
    void lock() QV_ACQUIRE() { gMutex.lock(); }
    void unlock() QV_RELEASE() { gMutex.unlock(); }
    // The plain mutex, for std::condition_variable_any waits.
    std::recursive_mutex& native() { return gMutex; }

private:
    std::recursive_mutex gMutex;
};

// Scoped lock that condition variables can wait on (through native()). It holds the mutex for
// its whole life as far as the analysis is concerned: a wait gives it back only while blocked.
template <class Mutex>
class QV_SCOPED_CAPABILITY qvBasicUniqueLock {
public:
    using Native =
        std::unique_lock<std::remove_reference_t<decltype(std::declval<Mutex&>().native())>>;

    explicit qvBasicUniqueLock(Mutex& m) QV_ACQUIRE(m) : gLock(m.native()) {}
    ~qvBasicUniqueLock() QV_RELEASE() {}
    qvBasicUniqueLock(const qvBasicUniqueLock&) = delete;
    qvBasicUniqueLock& operator=(const qvBasicUniqueLock&) = delete;

    Native& native() { return gLock; }

private:
    Native gLock;
};

using qvUniqueLock = qvBasicUniqueLock<qvMutex>;
using qvRecursiveLock = qvBasicUniqueLock<qvRecursiveMutex>;

}  // namespace qorvel::commons
