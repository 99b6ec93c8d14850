// The component's registry tree as tests start and end with it.
#pragma once

namespace qvtest {

// Removes the component's whole tree below HKEY_LOCAL_MACHINE (64-bit view), root key
// included, so that the next control or store starts from nothing.
void WipeComponentTree();

}  // namespace qvtest
