// The store's reader-writer lock. It prefers writers: once a writer waits,
// every reader that arrives after it waits too, until that writer (and any
// other writer already waiting) has finished, so a stream of listings and
// reads cannot starve a save or a delete. Not re-entrant.
//
// Platform default (glibc pthread_rwlock_t, std::shared_mutex): prefer readers, pass a waiting writer.
//
// Meets the Lockable and SharedLockable requirements, so std::unique_lock and
// std::shared_lock work with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scribrel::storage {

class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock() {
        std::unique_lock l(m_);
        ++waitingWriters_;
        writerCv_.wait(l, [&] { return !writer_ && readers_ == 0; });
        --waitingWriters_;
        writer_ = true;
    }

    bool try_lock() {
        std::lock_guard l(m_);
        if (writer_ || readers_ != 0) return false;
        writer_ = true;
        return true;
    }

    void unlock() {
        std::lock_guard l(m_);
        writer_ = false;
        // Writers first; readers only when no writer is queued.
        if (waitingWriters_ > 0)
            writerCv_.notify_one();
        else
            readerCv_.notify_all();
    }

    void lock_shared() {
        std::unique_lock l(m_);
        readerCv_.wait(l, [&] { return !writer_ && waitingWriters_ == 0; });
        ++readers_;
    }

    bool try_lock_shared() {
        std::lock_guard l(m_);
        if (writer_ || waitingWriters_ != 0) return false;
        ++readers_;
        return true;
    }

    void unlock_shared() {
        std::lock_guard l(m_);
        if (--readers_ == 0 && waitingWriters_ > 0) writerCv_.notify_one();
    }

    // How many writers wait right now; lets tests see that a writer queued.
    int waitingWriters() const {
        std::lock_guard l(m_);
        return waitingWriters_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable readerCv_;
    std::condition_variable writerCv_;
    int readers_ = 0;
    int waitingWriters_ = 0;
    bool writer_ = false;
};

// A lock whose wait can end at a deadline (TimedLockable, for
// std::unique_lock). std::timed_mutex would do, but its timed wait
// (pthread_mutex_clocklock) is invisible to ThreadSanitizer here, which then
// reports every unlock after it; a mutex and a condition variable are not.
class TimedLock {
public:
    TimedLock() = default;
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;

    void lock() {
        std::unique_lock l(m_);
        free_.wait(l, [&] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::lock_guard l(m_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    // The name std::unique_lock calls for a wait with a deadline.
    template <class Clock, class Duration>
    bool try_lock_until(  // NOLINT(readability-identifier-naming)
        const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock l(m_);
        if (!free_.wait_until(l, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(m_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable free_;
    bool held_ = false;
};

}  // namespace scribrel::storage
