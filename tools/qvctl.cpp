// qvctl: the command-line client of the settings component. It creates the registered
// control (CoCreateInstance of QuorvelSettingsCOMCtrl) and drives it through
// IQuorvelSettingsCOMCtrl like any other client: settings by storage name, application
// contexts, live streams, notifications, settings files and batches.
//
// Exit status: 0 success, 1 an operation the component (or Windows) refused, with the
// HRESULT and its meaning on standard error, 2 a usage error (unknown command or setting,
// a value of the wrong form).
//
// This file holds the table of commands and the command line; each group of commands
// lives in a file of its own (qvctl_settings, qvctl_context, qvctl_watch, qvctl_files).
#include <windows.h>
#include <shellapi.h>

#include <CLI/CLI.hpp>

#include <map>

#include "model/handles.h"
#include "model/result.h"
#include "qvctl_command.h"
#include "qvctl_doctor.h"
#include "qvctl_errors.h"
#include "qvctl_policy.h"
#include "qvctl_text.h"
#ifdef QVCTL_SERVE
#include "serve/serve.h"
#endif

using namespace qvctl;
using namespace qvctl::verbs;
using QuorvelSettings::LastErrorHresult;
using QuorvelSettings::UniqueModule;

namespace {

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring full(path, n);
    return full.substr(0, full.find_last_of(L"\\/") + 1);
}

// ---- register / unregister ------------------------------------------------------------

int RunInstall(bool install, const Options& o) {
    ComApartment com;
    const std::wstring dll = ExeFolder() + L"ZORPGSettingsIPC.dll";
    UniqueModule module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return qvctl::Refused("LoadLibrary(" + Utf8(dll) + ")", LastErrorHresult());
    using DllInstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    auto dllInstall = reinterpret_cast<DllInstallFunction>(GetProcAddress(module.get(), "DllInstall"));
    if (!dllInstall) return qvctl::Refused("GetProcAddress(DllInstall)", LastErrorHresult());
    const HRESULT hr = dllInstall(install ? TRUE : FALSE, o.user ? L"user" : nullptr);
    if (FAILED(hr)) return qvctl::Refused(install ? "DllInstall(TRUE)" : "DllInstall(FALSE)", hr);
    Out("%s %s %s\n", install ? "registered" : "unregistered", Utf8(dll).c_str(),
        o.user ? "for the current user (HKEY_CURRENT_USER\\Software\\Classes)" : "for the machine (HKEY_CLASSES_ROOT)");
    return 0;
}

// ---- the table of commands ------------------------------------------------------------

// One command: its name and help, what adds its arguments and options, and what runs it. A
// command with subcommands runs its own action when none is given, unless it needs one.
struct Command {
    const char* name;
    const char* help;
    int (*run)(const Options&);
    void (*define)(CLI::App&, Options&) = nullptr;
    std::vector<Command> subcommands = {};
    bool needsSubcommand = false;
};

void WaitOptions(CLI::App& c, Options& o) {
    c.add_option("--duration", o.durationMs, "Stop after this many milliseconds")->check(CLI::NonNegativeNumber);
    c.add_option("--count", o.count, "Stop after this many notifications")->check(CLI::NonNegativeNumber);
}

void JsonFlag(CLI::App& c, Options& o) { c.add_flag("--json", o.json, "JSON instead of lines"); }

void ApplicationName(CLI::App& c, Options& o) {
    c.add_option("name", o.contextName, "Application name (normally an executable's file name)")->required();
}

void SettingName(CLI::App& c, Options& o) { c.add_option("name", o.name, "Setting name")->required(); }

#ifdef QVCTL_SERVE
serve::Options g_serveOptions;
#endif

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"register", "Register the DLL beside qvctl.exe (its DllInstall)", [](const Options& o) { return RunInstall(true, o); },
         [](CLI::App& c, Options& o) {
             c.add_flag("--user", o.user, "Per-user registration (HKEY_CURRENT_USER\\Software\\Classes)");
         }},
        {"unregister", "Unregister the DLL beside qvctl.exe", [](const Options& o) { return RunInstall(false, o); },
         [](CLI::App& c, Options& o) { c.add_flag("--user", o.user, "Undo a per-user registration"); }},
        {"list", "The catalogue: every setting with its traits", RunList,
         [](CLI::App& c, Options& o) {
             c.add_option("pattern", o.pattern, "Only names containing this text (letter case ignored)");
             c.add_option("--type", o.type, "Only settings of this type (Boolean, LongInt, Float, FloatArray, ...)");
             c.add_flag("--supported", o.supported, "Only supported settings");
             c.add_flag("--json", o.json, "JSON instead of a table");
         }},
        {"get", "Read settings of the current profile", RunGet,
         [](CLI::App& c, Options& o) {
             c.add_option("names", o.names, "Setting names");
             c.add_flag("--all", o.all, "Every setting the current profile can give, one line each");
             c.add_flag("--raw", o.raw, "Print the values only");
             JsonFlag(c, o);
         }},
        {"reset", "Write settings back to their catalogue defaults (the current profile and the streams that follow it)",
         RunReset,
         [](CLI::App& c, Options& o) {
             c.add_option("names", o.names, "Setting names");
             c.add_flag("--all", o.all, "Every Control setting of the current profile, in one batch");
         }},
        {"describe", "Everything about one setting: traits, change flag, settings files", RunDescribe,
         [](CLI::App& c, Options& o) {
             SettingName(c, o);
             c.add_flag("--json", o.json, "JSON instead of text");
         }},
        {"writable", "Whether this user can write a setting in this context, and where it goes", RunWritable, SettingName},
        {"range", "The values the tools take for one setting (set refuses others without --force)", RunRange, SettingName},
        {"policy", "Administrator policy (Group Policy, device management)", nullptr, nullptr,
         {{"template", "Write the administrative template (ADMX and en-US ADML) generated from the catalogue",
           [](const Options& o) { return policy::WriteTemplate(Wide(o.file)); },
           [](CLI::App& c, Options& o) {
               c.add_option("--out", o.file, "Folder to write QuorvelSettings.admx and en-US\\QuorvelSettings.adml into")
                   ->required();
           }}},
         true},
        {"set", "Write one setting (the current profile and the streams that follow it)", RunSet,
         [](CLI::App& c, Options& o) {
             SettingName(c, o);
             c.add_flag("--force", o.force, "Store a value outside the setting's range (the component takes any value)");
             c.add_option("value", o.value,
                          "Value: true/false, an integer, a number, numbers a,b,c, couples a:b,c:d, texts a,b, "
                          "or bytes in Base64 or hex:0102")
                 ->required();
         }},
        {"context", "Application contexts (per-application profiles)", RunContextShow, nullptr,
         {{"set", "Switch this process's control to an application context", RunContextSet, ApplicationName},
          {"create", "Create an application profile (nothing else makes one but writes)", RunContextCreate, ApplicationName},
          {"clear", "Leave the application context (back to the global profile)", RunContextClear},
          {"delete", "Delete an application profile", RunContextDelete,
           [](CLI::App& c, Options& o) { c.add_option("name", o.contextName, "Application name (or --app NAME)"); }},
          {"list", "List the application profiles", RunContextList, JsonFlag}}},
        {"streams", "Live stream instances and their meters", RunStreams,
         [](CLI::App& c, Options& o) {
             c.add_flag("--watch", o.watch, "Redraw on every notification");
             c.add_flag("--json", o.json, "JSON instead of a table (with --watch: one object per line)");
             WaitOptions(c, o);
         }},
        {"watch", "Print every process's changes, and the notifications of an observer, until Ctrl-C", RunWatch,
         [](CLI::App& c, Options& o) {
             WaitOptions(c, o);
             c.add_flag("--json", o.json, "One JSON object per change or notification, one per line");
             c.footer("Changes come from the change journal: who (process id, image, context), when, which key, "
                      "old -> new. A change the component did not make shows the writer unknown.");
         }},
        {"log", "Print the change journal: the recent changes of every key and who made them, newest last", RunLog,
         [](CLI::App& c, Options& o) {
             c.add_option("names", o.names, "Only changes of these settings");
             c.add_option("--since", o.since, "Only changes since: 30s, 5m, 2h, 1d ago; HH:MM[:SS] today; YYYY-MM-DD HH:MM[:SS]");
             c.add_flag("--json", o.json, "One JSON object per change, one per line");
             c.footer("With --app NAME: only changes of NAME's profile or made in its context. The journal keeps the "
                      "newest 4096 changes while any process maps it, and is gone after a reboot.");
         }},
        {"save", "Save the current profile to a settings file", RunSave,
         [](CLI::App& c, Options& o) {
             c.add_option("file", o.file, "Settings file (.qsx); - for standard output")->required();
             c.footer(
                 "Every transferable setting of the current profile is saved as the profile holds it, whichever process "
                 "wrote it; a setting never written is saved as its default.");
         }},
        {"load", "Load settings from a settings file into the current profile", RunLoad,
         [](CLI::App& c, Options& o) {
             c.add_option("file", o.file, "Settings file (.qsx); - for standard input")->required();
             c.add_option("names", o.names, "Only these settings (default: every setting)");
             c.add_flag("--force", o.force, "Load values outside their settings' ranges as well");
         }},
        {"check", "Lint a settings file: what a load would ignore, take as 0, or take out of range", RunCheck,
         [](CLI::App& c, Options& o) {
             c.add_option("file", o.file, "Settings file (.qsx); - for standard input")->required();
             c.footer("Each problem is printed as FILE:LINE: what. Exit status: 0 when nothing is wrong, 1 otherwise.");
         }},
        {"batch", "Apply 'set NAME VALUE' (and 'save FILE') lines from standard input in one batch", RunBatch,
         [](CLI::App& c, Options& o) {
             c.add_flag("--force", o.force, "Store values outside their settings' ranges");
             c.footer(
                 "Lines: 'set NAME VALUE', 'save FILE', blank or '# comment'. Every line is checked before the first "
                 "write; the writes run between BeginBatchWrite and EndBatchWrite.");
         }},
        {"doctor", "Check the registration and the settings tree; ok, warn or fail with a fix each",
         [](const Options& o) { return doctor::Report(doctor::RunChecks(ExeFolder() + L"ZORPGSettingsIPC.dll"), o.json); },
         [](CLI::App& c, Options& o) {
             JsonFlag(c, o);
             c.footer("Exit status: 0 when no check fails, 1 otherwise.");
         }},
#ifdef QVCTL_SERVE
        {"serve", "Serve the settings editor and stream monitor as a local web page (until Ctrl-C)",
         [](const Options& o) { return serve::Run(g_serveOptions, o.app); },
         [](CLI::App& c, Options&) { serve::AddOptions(&c, g_serveOptions); }},
#endif
    };
    return commands;
}

// Adds `commands` below `parent`, remembering which command each parsed subcommand is.
void AddCommands(CLI::App& parent, const std::vector<Command>& commands, Options& o,
                 std::map<const CLI::App*, const Command*>& known) {
    for (const Command& command : commands) {
        CLI::App* c = parent.add_subcommand(command.name, command.help);
        if (command.define) command.define(*c, o);
        if (!command.subcommands.empty()) {
            if (command.needsSubcommand) c->require_subcommand(1);
            else c->require_subcommand(0, 1);
            AddCommands(*c, command.subcommands, o, known);
        }
        known[c] = &command;
    }
}

// ---- command line ---------------------------------------------------------------------

// The process's arguments as UTF-8, whatever the ANSI code page.
std::vector<std::string> Utf8Arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    QuorvelSettings::UniqueLocal owner(argv);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    return args;
}

// Refuses a first word that names no command, with the nearest names; 0 when it names one.
int CheckCommandWord(CLI::App& app, const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--app") {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') continue;
        try {
            app.get_subcommand(args[i]);
        } catch (const CLI::OptionNotFound&) {
            std::vector<std::string> names;
            for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(c->get_name());
            return Usage(UnknownCommandMessage(args[i], names));
        }
        break;
    }
    return 0;
}

}  // namespace

int main() {
    PrepareStandardStreams();
    ConsoleOutputCodePage utf8(CP_UTF8);

    Options o;
    CLI::App app{"qvctl: command-line client of the settings component (QuorvelSettingsCOMCtrl)", "qvctl"};
    // Options start with "-" only: "/tmp/a.qsx" is a path, as a user types it (subcommands
    // take this from the app when they are added).
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(
        "Settings are named by their storage name, with or without the kQvSet_ prefix.\n"
        "Exit status: 0 success, 1 refused by the component (the HRESULT is printed), 2 usage error.");
    app.add_option("--app", o.app,
                   "Work in this application's context (its profile) instead of the global profile; "
                   "applies to get, set, save, load, batch, watch, log and streams");
    std::map<const CLI::App*, const Command*> known;
    AddCommands(app, Commands(), o, known);

    const std::vector<std::string> args = Utf8Arguments();
    if (int rc = CheckCommandWord(app, args)) return rc;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    SetJsonRefusals(o.json);
    // The innermost command given runs.
    const Command* chosen = nullptr;
    for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        chosen = known[at];
    }
    return chosen && chosen->run ? chosen->run(o) : kExitUsage;
}
