// A client as a user of the release package writes it: the package's header and GUID
// definitions, nothing of the project's sources. Writes a setting, reads it back and asks
// for its traits; exit 0 and "client ok" when all of it worked.
#include <windows.h>

#include <cstdio>

#include "QuorvelSettingsIPC.h"

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    int rc = 1;
    IQuorvelSettingsCOMCtrl* control = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelSettingsCOMCtrl,
                                  reinterpret_cast<void**>(&control));
    if (FAILED(hr)) {
        std::printf("CoCreateInstance: 0x%08lX\n", static_cast<unsigned long>(hr));
    } else {
        float written = -7.5f, read = 0, def = 0, min = 0, max = 0;
        const HRESULT set = control->SetFloatSetting(kQvSet_SourceGainDB, written);
        const HRESULT get = control->GetFloatSetting(kQvSet_SourceGainDB, &read);
        const HRESULT traits = control->GetFloatTraits(kQvSet_SourceGainDB, &def, &min, &max);
        std::printf("set 0x%08lX get 0x%08lX %g traits 0x%08lX %g %g %g\n", static_cast<unsigned long>(set),
                    static_cast<unsigned long>(get), read, static_cast<unsigned long>(traits), def, min, max);
        if (set == S_OK && get == S_OK && read == written && traits == S_OK && min < max) {
            std::printf("client ok\n");
            rc = 0;
        }
        control->Release();
    }
    CoUninitialize();
    return rc;
}
