// Test executables double as their own helper processes: `exe --child NAME args...` runs the
// routine registered under NAME instead of the tests. Cross-process tests start themselves.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

using ChildRoutine = int (*)(const std::vector<std::wstring>& args);

struct ChildRegistration {
    ChildRegistration(const wchar_t* name, ChildRoutine routine);
};

// Full path of the running executable.
std::wstring SelfPath();

// Path of a file in the folder of the running executable.
std::wstring BesideSelf(const std::wstring& fileName);

// Command line that runs child routine `name` of this executable with `args`.
std::wstring ChildCommandLine(const std::wstring& name, const std::vector<std::wstring>& args = {});

}  // namespace qvtest

#define QV_CHILD(name)                                                                        \
    static int QvChild_##name(const std::vector<std::wstring>& args);                         \
    static ::qvtest::ChildRegistration qvChildRegistration_##name(L## #name, QvChild_##name); \
    static int QvChild_##name([[maybe_unused]] const std::vector<std::wstring>& args)
