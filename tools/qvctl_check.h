// Linting a settings file before it is loaded: what the component's reader would ignore,
// take as 0, refuse, or take outside the tools' range, each with its line.
#pragma once

#include <string>
#include <vector>

namespace qvctl {

struct FileProblem {
    int line = 0;  // 0 when the problem is the document as a whole
    std::string message;
    int brokenRule = -1;  // the setting whose value breaks the tools' rule (range, GUID length), or -1
};

struct FileCheck {
    std::vector<FileProblem> problems;
    std::vector<bool> carried;  // per setting: the file holds a value a load takes
    size_t settingsFound = 0;   // setting elements a load takes
};

// Checks the document `text` (a file's bytes; a trailing zero byte is allowed, as the
// component writes one).
FileCheck CheckSettingsDocument(std::string text);

}  // namespace qvctl
