// The component's worker threads: the monitor thread and the stream watchers of a control,
// and the change watcher of a registered stream. Such a thread may outlive its owner's stop
// wait, so it owns what it works on: a reference on its context, and a reference on the
// module that holds its code, given up by FreeLibraryAndExitThread as the very last thing it
// does. A host may therefore free the DLL while a late thread still runs; the code stays
// mapped until that thread has ended.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

#include "model/handles.h"
#include "model/result.h"

namespace QuorvelSettings {

// How long an owner waits for a thread it has told to stop before it lets the thread end
// on its own (detached from everything the owner destroys).
inline constexpr DWORD kThreadStopWaitMs = 1000;

template <typename Context>
struct WorkerStart {
    std::shared_ptr<Context> context;
    UniqueModule module;  // the thread's reference on the module that holds its code
};

// After the thread was told to stop: waits for its end until `deadline` (GetTickCount64), not
// at all on the thread itself (an observer called from it may stop it). True when it ended.
inline bool AwaitWorkerEnd(HANDLE thread, DWORD threadId, ULONGLONG deadline) {
    if (!thread || threadId == GetCurrentThreadId()) return false;
    const ULONGLONG now = GetTickCount64();
    return WaitForSingleObject(thread, now < deadline ? static_cast<DWORD>(deadline - now) : 0) == WAIT_OBJECT_0;
}

// Starts `proc` with its own reference on `context` and on the module holding `proc`;
// `proc` runs RunWorkerThread<Context>. On failure the error is the one of the call that
// failed, read before anything is cleaned up.
template <typename Context>
HRESULT StartWorkerThread(std::shared_ptr<Context> context, LPTHREAD_START_ROUTINE proc, UniqueHandle& thread,
                          DWORD& id) {
    auto start = std::make_unique<WorkerStart<Context>>();
    start->context = std::move(context);
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(proc),
                            start->module.put()))
        return LastErrorHresult();
    const HANDLE started = CreateThread(nullptr, 0, proc, start.get(), 0, &id);
    if (!started) return LastErrorHresult();
    (void)start.release();  // the thread owns it from now on
    thread.reset(started);
    return S_OK;
}

// The body of every thread started by StartWorkerThread: runs `body` on the context, lets go
// of the context, and ends by giving up the module reference, so that the last code the
// thread runs is the system's.
template <typename Context, typename Body>
DWORD RunWorkerThread(void* param, Body body) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<WorkerStart<Context>> start(static_cast<WorkerStart<Context>*>(param));
        module = start->module.release();
        body(*start->context);
    }
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace QuorvelSettings
