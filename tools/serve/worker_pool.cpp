#include "worker_pool.h"

#include <algorithm>
#include <climits>

namespace qvctl::serve {

using QuorvelSettings::UniqueHandle;

WorkerPool::WorkerPool(size_t workers) : queued_(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)) {
    workers = std::clamp<size_t>(workers, 1, MAXIMUM_WAIT_OBJECTS);
    QuorvelSettings::CriticalSectionLock hold(lock_);
    if (!queued_) return;  // no workers: enqueue runs each task itself
    for (size_t i = 0; i < workers; ++i)
        if (UniqueHandle thread = StartWorker()) threads_.push_back(std::move(thread));
}

WorkerPool::~WorkerPool() { shutdown(); }

UniqueHandle WorkerPool::StartWorker() { return UniqueHandle(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr)); }

DWORD WINAPI WorkerPool::ThreadMain(void* pool) {
    static_cast<WorkerPool*>(pool)->Work();
    return 0;
}

void WorkerPool::Work() {
    for (;;) {
        if (WaitForSingleObject(queued_.get(), INFINITE) != WAIT_OBJECT_0) return;
        std::function<void()> task;
        {
            QuorvelSettings::CriticalSectionLock hold(lock_);
            if (tasks_.empty()) {
                if (stopping_) return;
                continue;  // a count whose task another worker took
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task that throws loses its connection, never its worker.
        try {
            task();
        } catch (...) {
        }
    }
}

void WorkerPool::ReplaceEndedLocked() {
    if (stopping_ || threads_.empty()) return;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (;;) {
        const DWORD count = static_cast<DWORD>(threads_.size());
        for (DWORD i = 0; i < count; ++i) handles[i] = threads_[i].get();
        const DWORD ended = WaitForMultipleObjects(count, handles, FALSE, 0);
        if (ended >= WAIT_OBJECT_0 + count) return;  // all running (or the wait failed)
        UniqueHandle thread = StartWorker();
        if (!thread) return;  // tried again at the next connection
        threads_[ended - WAIT_OBJECT_0] = std::move(thread);
    }
}

void WorkerPool::enqueue(std::function<void()> task) {
    {
        QuorvelSettings::CriticalSectionLock hold(lock_);
        ReplaceEndedLocked();
        if (!threads_.empty()) {
            tasks_.push_back(std::move(task));
            ReleaseSemaphore(queued_.get(), 1, nullptr);
            return;
        }
    }
    task();  // no worker could be started: served on the caller's thread
}

void WorkerPool::shutdown() {
    std::vector<UniqueHandle> threads;
    {
        QuorvelSettings::CriticalSectionLock hold(lock_);
        if (stopping_) return;
        stopping_ = true;
        threads.swap(threads_);
        // Every worker finds the queue empty once it is done, and ends.
        if (!threads.empty()) ReleaseSemaphore(queued_.get(), static_cast<LONG>(threads.size()), nullptr);
    }
    // The workers use this object until they return: wait for every one of them.
    for (const UniqueHandle& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
}

}  // namespace qvctl::serve
