// The server's worker threads. httplib's own pool loses a worker for good when a task ends
// its thread; this one keeps its number of workers whatever a task does.
#pragma once

// httplib includes winsock2.h, which must come before windows.h.
#include <httplib.h>

#include <deque>
#include <functional>
#include <vector>

#include "model/handles.h"

namespace qvctl::serve {

class WorkerPool final : public httplib::TaskQueue {
public:
    // At most MAXIMUM_WAIT_OBJECTS workers: one wait finds every ended one.
    explicit WorkerPool(size_t workers);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` (a connection) for the next free worker, first replacing any worker
    // whose thread has ended.
    void enqueue(std::function<void()> task) override;
    // Lets the workers finish the queued tasks, then waits for them to end.
    void shutdown() override;

private:
    static DWORD WINAPI ThreadMain(void* pool);
    void Work();
    QuorvelSettings::UniqueHandle StartWorker();
    void ReplaceEndedLocked();

    // One count per queued task, and one per worker at shutdown. A kernel semaphore, not a
    // condition variable: a count that a thread took and died with is not lost to the others.
    QuorvelSettings::UniqueHandle queued_;
    QuorvelSettings::CriticalSection lock_;
    std::deque<std::function<void()>> tasks_;
    std::vector<QuorvelSettings::UniqueHandle> threads_;
    bool stopping_ = false;
};

}  // namespace qvctl::serve
