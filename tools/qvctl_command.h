// What qvctl's commands share: the parsed command line, the control session one command
// works through, the exit status helpers, and the entry point of every command, grouped by
// the file that holds it. main (qvctl.cpp) drives them from its table of commands.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "qvctl_client.h"
#include "qvctl_errors.h"

namespace qvctl::verbs {

inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Every argument and option of every command; a command reads the ones it defines.
struct Options {
    std::string app;
    bool user = false;
    std::string type;
    bool supported = false;
    bool json = false;
    std::string pattern;
    std::vector<std::string> names;
    bool raw = false;
    bool all = false;
    std::string name;
    std::string value;
    std::string contextName;
    bool watch = false;
    long long durationMs = -1;
    long long count = -1;
    std::string file;
    bool force = false;
    std::string since;
};

// Prints a usage error; kExitUsage.
int Usage(const std::string& message);
// Prints what the component refused; kExitRefused.
using qvctl::Refused;
int Refused(const Outcome& o, bool positiveIsResult = false);

std::string Joined(const std::vector<std::wstring>& names);

// Resolves a typed name to an identifier, or explains why not.
bool ResolveSetting(const std::string& typed, int& setting, int& exitCode);
// Every typed name resolved, in order; 0, or the exit status after explaining the first miss.
int ResolveSettings(const std::vector<std::string>& typed, std::vector<int>& settings);

// Entering an application context creates the application's profile: commands that write
// may do so, those that only read or delete must not.
enum class Profile { MustExist, MustExistToDelete, CreateWhenMissing };

// Says that an application has no profile (and, in JSON, the document of the refusal).
int NoSuchProfile(const std::wstring& application, Profile profile);

// The control and the COM apartment it lives in, for one command.
struct Session {
    ComApartment com;
    ComPtr<IQuorvelSettingsCOMCtrl> control;
    std::wstring application;

    // 0 when the control is ready (in the application context of --app when given). With
    // MustExist an application without a profile is refused (exit status 1), not given one.
    int Open(const Options& o, Profile profile = Profile::MustExist);
    std::string ProfileText() const;
};

// qvctl_settings.cpp: the catalogue and single settings.
int RunList(const Options& o);
int RunGet(const Options& o);
int RunSet(const Options& o);
int RunReset(const Options& o);
int RunDescribe(const Options& o);
int RunRange(const Options& o);
int RunWritable(const Options& o);
// Parses a typed value for `setting` and keeps it to the setting's rule (unless `force`),
// or explains (exit status 2) why it does not fit.
bool ParseFor(int setting, const std::string& text, bool force, SettingValue& value, int& exitCode);

// qvctl_context.cpp: application contexts.
int RunContextShow(const Options& o);
int RunContextList(const Options& o);
int RunContextSet(const Options& o);
int RunContextCreate(const Options& o);
int RunContextClear(const Options& o);
int RunContextDelete(const Options& o);

// qvctl_watch.cpp: every process's changes, notifications and live streams.
int RunWatch(const Options& o);
int RunLog(const Options& o);
int RunStreams(const Options& o);

// qvctl_files.cpp: settings files and batches.
int RunSave(const Options& o);
int RunLoad(const Options& o);
int RunCheck(const Options& o);
int RunBatch(const Options& o);

}  // namespace qvctl::verbs
