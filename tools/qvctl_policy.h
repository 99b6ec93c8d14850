// qvctl's policy verbs: the administrative template generated from the catalogue, and what
// the policy key holds for one setting.
#pragma once

#include <string>

namespace qvctl::policy {

// Writes DIR\QuorvelSettings.admx and DIR\en-US\QuorvelSettings.adml; 0 on success.
int WriteTemplate(const std::wstring& outDir);

// "locked by policy, held at V" when an administrator locked `setting`, else empty.
std::string LockedWhy(int setting);

// The lock and the site default of one setting for `describe`: "-" when there is none.
std::string LockText(int setting);
std::string SiteDefaultText(int setting);

}  // namespace qvctl::policy
