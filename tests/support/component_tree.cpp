#include "tests/support/component_tree.h"

#include <windows.h>

#include "model/layout.h"

namespace qvtest {

void WipeComponentTree() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, QuorvelSettings::RootKeyPath());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, QuorvelSettings::RootKeyPath(), KEY_WOW64_64KEY, 0);
}

}  // namespace qvtest
