// Helpers of the reliability suite: the component's tree wiped around a test, child
// processes of this executable, the settings every writer owns.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/catalogue.h"
#include "model/handles.h"
#include "store/registry_layout.h"
#include "tests/support/component_tree.h"

namespace reliabilitytest {

using namespace QuorvelSettings;

class ReliabilityTest : public ::testing::Test {
protected:
    void SetUp() override { qvtest::WipeComponentTree(); }
    void TearDown() override { qvtest::WipeComponentTree(); }
};

// Supported Render Control LongInt settings, in identifier order: writer w owns the w-th.
inline std::vector<EQuorvelSetting> RenderControlLongs() {
    std::vector<EQuorvelSetting> out;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = kCatalogue[i];
        if (t.device == kQvSetD_Render && t.cls == kQvSetC_Control && t.type == kQvSetT_LongInt && t.supported &&
            !t.globalOnly)
            out.push_back(static_cast<EQuorvelSetting>(i));
    }
    return out;
}

// Opens a key below the root with full access; null when it does not exist.
inline UniqueHkey OpenUnderRoot(const std::wstring& relative) {
    const std::wstring path = relative.empty() ? std::wstring(RootKeyPath()) : std::wstring(RootKeyPath()) + L"\\" + relative;
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        key.release();
    return key;
}

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace reliabilitytest
