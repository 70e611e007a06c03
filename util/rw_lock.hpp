// A value behind a read-write lock: many readers or one writer, each holding the lock only
// as long as its guard lives.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tonvera::util {

template <class T>
class RwLock {
public:
    class ReadGuard {
    public:
        const T& operator*() const noexcept { return *value_; }
        const T* operator->() const noexcept { return value_; }

    private:
        friend class RwLock;
        ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
        std::shared_lock<std::shared_mutex> lock_;
        const T* value_;
    };

    class WriteGuard {
    public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

    private:
        friend class RwLock;
        WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::shared_mutex> lock_;
        T* value_;
    };

    explicit RwLock(T value) : value_(std::move(value)) {}

    ReadGuard read() const { return ReadGuard(mutex_, value_); }
    WriteGuard write() { return WriteGuard(mutex_, value_); }

    // A copy taken under the read lock.
    T load() const { return *read(); }
    // Replaces the value under the write lock.
    void store(T value) { *write() = std::move(value); }

private:
    mutable std::shared_mutex mutex_;
    T value_;
};

}  // namespace tonvera::util
