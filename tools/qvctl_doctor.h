// qvctl doctor: a health check of the component's registration and its registry tree, for
// a person to run when something is off. Every check ends in ok, warn or fail, and a warn or
// fail comes with the one thing to do about it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qvctl::doctor {

enum class Status { Ok, Warn, Fail };

struct Finding {
    std::string check;    // "registration.server", "values.arrays", ...
    Status status = Status::Ok;
    std::string detail;   // what was found
    std::string subject;  // the key, value or object it is about; empty when none
    std::string fix;      // one line; empty for ok
};

// Runs every check against the registration of the class, the settings tree under
// HKEY_LOCAL_MACHINE and the global profile's flag mutex. `dll` is the DLL beside qvctl,
// which the registration should name.
std::vector<Finding> RunChecks(const std::wstring& dll);

// Prints the findings as text lines or as one JSON document; 0 when none failed, else 1.
int Report(const std::vector<Finding>& findings, bool json);

}  // namespace qvctl::doctor
