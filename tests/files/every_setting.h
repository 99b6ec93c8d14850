// A bank with every supported setting away from its default: the richest document the
// writer makes. Shared by the settings-file tests and the benchmark (no test framework).
#pragma once

#include <string>

#include "model/bank.h"

namespace qvfiles {

// Goes by each setting's traits, so a new supported setting of a known type is included without an
// edit here. Results of RWOperation are not checked: a caller that depends on a value has to read
// it back.
inline void ChangeEverySetting(QuorvelSettings::CSettingsBank& bank) {
    using namespace QuorvelSettings;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = bank.Traits(i);
        if (!t.supported) continue;
        const auto s = static_cast<EQuorvelSetting>(i);
        switch (t.type) {
            case kQvSetT_Boolean: { bool v = !t.def.b; bank.RWOperation(s, v, true); break; }
            // Adding 1 + i keeps even setting 0 off its default and gives neighbouring settings
            // different distances from theirs.
            case kQvSetT_LongInt: { long v = t.def.l + 1 + i; bank.RWOperation(s, v, true); break; }
            case kQvSetT_Float: { float v = t.def.f + 0.5f + i * 0.01f; bank.RWOperation(s, v, true); break; }
            case kQvSetT_FloatArray: {
                // Covers a value that varies by setting, a negative one and one that needs an
                // exponent.
                float v[3] = {0.125f * i, -1.5f, 3e-7f};
                FloatArray a{v, 3};
                bank.RWOperation(s, a, true);
                break;
            }
            case kQvSetT_String: {
                // The characters &, < and > make the writer escape them.
                std::wstring v = L"C:\\Program Files\\Game " + std::to_wstring(i) + L" & <more>\\game.exe";
                TcharArray a{v.data(), v.size()};
                bank.RWOperation(s, a, true);
                break;
            }
            case kQvSetT_ByteArray: {
                // The fourth byte carries the setting's index, so that the arrays differ between
                // settings.
                uint8_t v[16] = {1, 2, 3, uint8_t(i), 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
                ByteArray a{v, 16};
                bank.RWOperation(s, a, true);
                break;
            }
            default: break;
        }
    }
}

}  // namespace qvfiles
