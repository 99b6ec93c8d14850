// A DLL carrying the store, as an audio-side host would: the watcher tests load it, register
// a stream through it and free it while the stream's change watcher is still running.
#include <windows.h>

#include <memory>

#include "store/change_watcher.h"
#include "store/registry_object.h"
#include "store/stream_store.h"

using namespace QuorvelSettings;

namespace {
std::unique_ptr<CQuorvelSettingsStreamRegistry> g_stream;
}

// Installs the change watchers' test hook of this DLL's copy of the store.
extern "C" __declspec(dllexport) void StoreHostSetWatcherHook(watcher_testing::ChangeWatcherHook hook) {
    watcher_testing::SetChangeWatcherHook(hook);
}

// Registers stream instance `number`; answers the id of its change watcher's thread, 0 when
// the stream or its watcher did not start.
extern "C" __declspec(dllexport) DWORD StoreHostRegister(unsigned number) {
    g_stream = std::make_unique<CQuorvelSettingsStreamRegistry>();
    if (g_stream->Register(number, kQvSetD_Render, nullptr) != kResult_NoError) return 0;
    CQuorvelSettingsIOBaseRegistry* values = g_stream->Inner();
    return values && values->Watcher() ? values->Watcher()->ThreadId() : 0;
}

// Unregisters and destroys the stream (its change watcher is stopped on the way).
extern "C" __declspec(dllexport) int StoreHostUnregister() {
    if (!g_stream) return 0;
    const EResult r = g_stream->Unregister();
    g_stream.reset();
    return r == kResult_NoError;
}
