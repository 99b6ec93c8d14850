// qvctl save, load, check and batch: settings files and batches of writes.
#include "qvctl_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "model/bank.h"
#include "model/catalogue.h"
#include "model/result.h"
#include "qvctl_check.h"
#include "qvctl_text.h"

namespace qvctl::verbs {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::LastErrorHresult;

namespace {

// "-" stands for standard input or output, as for dconf's dump and load.
bool IsStandardStream(const std::string& file) { return file == "-"; }

// A file of its own in the temporary folder, deleted with the object: where standard input
// goes before a load and a save goes before standard output.
class TemporaryFile {
public:
    TemporaryFile() {
        wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
        const DWORD n = GetTempPathW(static_cast<DWORD>(std::size(folder)), folder);
        if (n && n < std::size(folder) && GetTempFileNameW(folder, L"qvc", 0, name)) path_ = name;
    }
    ~TemporaryFile() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& path() const { return path_; }  // empty when none could be made

private:
    std::wstring path_;
};

// Copies everything from one stream to another; false on a read or write error.
bool CopyStream(FILE* from, FILE* to) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, n, to) != n) return false;
    return !std::ferror(from);
}

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> in(_wfopen(path.c_str(), L"rb"), std::fclose);
    if (!in) return false;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
    return !std::ferror(in.get());
}

int SaveToStandardOutput(Session& s) {
    TemporaryFile temporary;
    if (temporary.path().empty()) return qvctl::Refused("GetTempFileName", LastErrorHresult());
    const Outcome saved = SaveSettingsFile(s.control.Get(), temporary.path(), AllSettings());
    if (!saved.ok()) return Refused(saved, true);
    std::string text;
    if (!ReadWholeFile(temporary.path(), text)) return qvctl::Refused("reading " + Utf8(temporary.path()), LastErrorHresult());
    // The file ends in the document's terminating zero; standard output gets the text alone.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    Err("saved %s to standard output\n", s.ProfileText().c_str());
    return 0;
}

int SaveFile(Session& s, const std::string& file) {
    if (IsStandardStream(file)) return SaveToStandardOutput(s);
    const std::wstring path = FullPath(file);
    // A failure carries the component's own result code in its low bits.
    const Outcome saved = SaveSettingsFile(s.control.Get(), path, AllSettings());
    if (!saved.ok()) return Refused(saved, true);
    Out("saved %s to %s\n", s.ProfileText().c_str(), Utf8(path).c_str());
    return 0;
}

}  // namespace

int RunSave(const Options& o) {
    Session s;
    if (int rc = s.Open(o)) return rc;
    return SaveFile(s, o.file);
}

int RunLoad(const Options& o) {
    std::vector<int> settings;
    if (int rc = ResolveSettings(o.names, settings)) return rc;
    // Standard input is read whole into a file of its own first: the component loads files.
    TemporaryFile temporary;
    const bool fromInput = IsStandardStream(o.file);
    if (fromInput) {
        if (temporary.path().empty()) return qvctl::Refused("GetTempFileName", LastErrorHresult());
        const std::unique_ptr<FILE, int (*)(FILE*)> out(_wfopen(temporary.path().c_str(), L"wb"), std::fclose);
        if (!out || !CopyStream(stdin, out.get())) return qvctl::Refused("reading standard input", E_FAIL);
    }
    const std::wstring path = fromInput ? temporary.path() : FullPath(o.file);
    const std::string source = fromInput ? "standard input" : Utf8(path);
    // The component treats a file it cannot open as holding nothing; say so instead.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return qvctl::Refused("opening " + Utf8(path), LastErrorHresult());
    Session s;
    if (int rc = s.Open(o, Profile::CreateWhenMissing)) return rc;
    const bool all = settings.empty();
    if (all) settings = AllSettings();
    // LoadParameters reloads the streams the control knows without looking for new ones,
    // and a fresh control knows none yet: a stream query brings its list up to date first.
    LONG streams = 0;
    if (HRESULT hr = s.control->GetNumberOfRenderStream(&streams); hr != S_OK)
        return qvctl::Refused("GetNumberOfRenderStream", hr);
    // What the load does to each selected setting: a value from the file, or its default
    // where the file carries none (a save writes only what differs from the defaults).
    std::string text;
    const bool counted = ReadWholeFile(path, text);
    const FileCheck file = CheckSettingsDocument(counted ? text : std::string());
    // Values the tools would refuse to set are refused in a file as well, unless --force.
    if (!o.force) {
        size_t broken = 0;
        for (const FileProblem& p : file.problems) {
            if (p.brokenRule < 0 || std::find(settings.begin(), settings.end(), p.brokenRule) == settings.end()) continue;
            Err("%s:%d: %s\n", source.c_str(), p.line, p.message.c_str());
            ++broken;
        }
        if (broken)
            return Usage(std::to_string(broken) + " value(s) outside the tools' rule; nothing was loaded (--force loads "
                         "them anyway; qvctl check lists every problem)");
    }
    const Outcome loaded = LoadSettingsFile(s.control.Get(), path, settings);
    if (!loaded.ok()) return Refused(loaded);
    size_t fromFile = 0, reset = 0;
    for (int setting : settings) {
        if (!QuorvelSettings::IsTransferable(setting)) continue;  // files never carry it; the load leaves it
        ++(file.carried[setting] ? fromFile : reset);
    }
    if (!counted) {
        Out("loaded %s from %s into %s\n", all ? "every setting" : (std::to_string(settings.size()) + " setting(s)").c_str(),
            source.c_str(), s.ProfileText().c_str());
        return 0;
    }
    Out("loaded %s into %s: %s setting(s) set from the file, %s reset to their defaults (not in the file)\n",
        source.c_str(), s.ProfileText().c_str(), std::to_string(fromFile).c_str(), std::to_string(reset).c_str());
    return 0;
}

// `check FILE`: lints a settings file as a load would read it; 1 when anything is wrong.
int RunCheck(const Options& o) {
    std::string text;
    std::string shown = o.file;
    if (IsStandardStream(o.file)) {
        shown = "(standard input)";
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
    } else {
        const std::wstring path = FullPath(o.file);
        if (!ReadWholeFile(path, text)) return qvctl::Refused("reading " + Utf8(path), LastErrorHresult());
    }
    const FileCheck file = CheckSettingsDocument(text);
    for (const FileProblem& p : file.problems) Out("%s:%d: %s\n", shown.c_str(), p.line, p.message.c_str());
    if (!file.problems.empty()) {
        Out("%s: %s problem(s)\n", shown.c_str(), std::to_string(file.problems.size()).c_str());
        return kExitRefused;
    }
    Out("%s: a settings document with %s setting(s); nothing wrong\n", shown.c_str(),
        std::to_string(file.settingsFound).c_str());
    return 0;
}

namespace {

struct BatchLine {
    int number;
    enum class Kind { Set, Save } kind;
    int setting = -1;
    SettingValue value;
    std::string text;
    std::string file;
};

std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// One whole line of `stream`, however long, with its line feed; false at the end of input.
bool ReadLine(FILE* stream, std::string& line) {
    line.clear();
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, stream)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') break;
    }
    return !line.empty();
}

// Reads every line first: a batch with a bad line writes nothing.
bool ParseBatch(bool force, std::vector<BatchLine>& lines, int& exitCode) {
    std::string text;
    int number = 0;
    while (ReadLine(stdin, text)) {
        ++number;
        const std::string_view line = TrimmedLine(text);
        if (line.empty() || line.front() == '#') continue;
        const size_t space = line.find_first_of(" \t");
        const std::string_view verb = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : TrimmedLine(line.substr(space));
        const std::string where = "line " + std::to_string(number) + ": ";
        BatchLine entry{number, BatchLine::Kind::Set};
        if (verb == "save" && IsStandardStream(std::string(rest))) {
            exitCode = Usage(where + "'save -' is no batch line: standard output carries the batch's own lines");
            return false;
        }
        if (verb == "save" && !rest.empty()) {
            entry.kind = BatchLine::Kind::Save;
            entry.file = std::string(rest);
            lines.push_back(std::move(entry));
            continue;
        }
        const size_t gap = rest.find_first_of(" \t");
        if (verb != "set" || gap == std::string_view::npos) {
            exitCode = Usage(where + "expected 'set NAME VALUE' or 'save FILE', not '" + std::string(line) + "'");
            return false;
        }
        const std::string name(rest.substr(0, gap));
        entry.text = std::string(TrimmedLine(rest.substr(gap)));
        entry.setting = FindSetting(name);
        if (entry.setting < 0) {
            exitCode = Usage(where + UnknownSettingMessage(name));
            return false;
        }
        if (!ParseFor(entry.setting, entry.text, force, entry.value, exitCode)) {
            Err("(%s of the batch; nothing was written)\n", where.substr(0, where.size() - 2).c_str());
            return false;
        }
        lines.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

int RunBatch(const Options& o) {
    std::vector<BatchLine> lines;
    int rc = 0;
    if (!ParseBatch(o.force, lines, rc)) return rc;
    Session s;
    if (int opened = s.Open(o, Profile::CreateWhenMissing)) return opened;
    if (HRESULT hr = s.control->BeginBatchWrite(); hr != S_OK) return qvctl::Refused("BeginBatchWrite", hr);
    size_t written = 0;
    for (const BatchLine& line : lines) {
        if (line.kind == BatchLine::Kind::Save) {
            if ((rc = SaveFile(s, line.file))) break;
            continue;
        }
        const Outcome w = WriteSetting(s.control.Get(), line.setting, line.value);
        if (!w.ok()) {
            rc = Refused(w);
            Err("(line %d of the batch; the lines after it were not applied)\n", line.number);
            break;
        }
        Out("%ls = %s\n", kCatalogue[line.setting].name, FormatValue(line.value).c_str());
        ++written;
    }
    // Always close the batch, so the streams leave their batch state.
    if (HRESULT hr = s.control->EndBatchWrite(); hr != S_OK) return qvctl::Refused("EndBatchWrite", hr);
    Out("%s setting(s) written to %s in one batch\n", std::to_string(written).c_str(), s.ProfileText().c_str());
    return rc;
}

}  // namespace qvctl::verbs
