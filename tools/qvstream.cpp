// qvstream: an audio-side process in miniature. It registers one stream instance the way an
// audio processing object does, marks it active, publishes monitor values (and, as the
// virtual-audio-device service, the output devices), prints every setting clients change in
// it, and unregisters when it ends.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "model/catalogue.h"
#include "model/handles.h"
#include "store/read_growing.h"
#include "store/stream_store.h"

using namespace QuorvelSettings;

namespace {

const wchar_t kUsage[] =
    L"usage: qvstream [options]\n"
    L"Registers one stream instance under VisibleInstances, marks it active, prints the settings\n"
    L"clients change in it and unregisters it on exit (also on Ctrl-C).\n"
    L"\n"
    L"  --number N          instance number, decimal or 0x-hex (default: GetTickCount)\n"
    L"  --device D          render (default), capture or vad\n"
    L"  --app NAME          application name passed to Register\n"
    L"  --path FULLPATH     kQvSet_StreamFullPathFileName\n"
    L"  --visible           call MarkActive every 10 ms: visible after 3 s (default)\n"
    L"  --invisible         never call MarkActive\n"
    L"  --show-now          write kQvSet_StreamVisibility = true at once\n"
    L"  --mask N            kQvSet_SourceAudioMask\n"
    L"  --meter CH=DB,...   kQvSet_VUMeterEnvergy<CH>, CH one of FL FR FC RL RR SL SR SW\n"
    L"  --bars B=A:B,...    couples of kQvSet_PulsegridBloc<B>Bars, B 1-4 (repeatable)\n"
    L"  --save              SaveApplication once registered (needs --app and --path)\n"
    L"  --load              LoadApplication once registered\n"
    L"  virtual-audio-device service (--device vad):\n"
    L"  --out-names A;B     kQvSet_OutputDeviceNames\n"
    L"  --out-endpoints A;B kQvSet_OutputDeviceEndpointNames\n"
    L"  --out-types A;B     kQvSet_OutputDeviceEndpointTypes\n"
    L"  --out-cards A;B     kQvSet_OutputDeviceCardNames\n"
    L"  --out-count N       kQvSet_OutputDeviceCount (default: the number of names)\n"
    L"  --out-id N          kQvSet_OutputDeviceId\n"
    L"  --keep-update-flag  never clear kQvSet_UpdateOutputDeviceNames (the service clears it)\n"
    L"  --duration MS       stop after MS milliseconds; stdin closing then does not stop it\n"
    L"  --stop-event NAME   stop when the named event is signalled\n"
    L"  --quiet             print nothing on stdout\n"
    L"  --help\n"
    L"Without --duration it stops when stdin closes. Commands on stdin, one per line:\n"
    L"  mask N | meter CH=DB,... | active | inactive | app NAME | save | load | quit\n"
    L"\n"
    L"Output on stdout, one line each, flushed at once:\n"
    L"  registered <number> <key name>        the instance key exists; its initial flags are consumed\n"
    L"  application <name>                    the stream is bound to an application\n"
    L"  visible | invisible                   kQvSet_StreamVisibility was written\n"
    L"  changed <setting> = <value>           a client changed a Render or Capture Control setting,\n"
    L"                                        or (vad) kQvSet_OutputDeviceId / kQvSet_VADAsDefaultDevice\n"
    L"  failed <setting> <code>               the changed setting could not be read\n"
    L"  update-output-device-names            (vad) names published again, flag cleared\n"
    L"  ok <command> | error <command> <code> a stdin command\n"
    L"  unregistered\n"
    L"Values: true/false, decimal longs, floats as %g, strings as text; arrays as [count] followed\n"
    L"by the elements separated by ',' (couples a:b, bytes as two hex digits, short strings by '|').\n"
    L"Exit code: 0 done, 2 bad arguments, 3 Register failed.\n";

struct Options {
    unsigned number = 0;
    bool haveNumber = false;
    EQuorvelSettingDevice device = kQvSetD_Render;
    std::wstring app;
    std::wstring path;
    bool havePath = false;
    bool active = true;
    bool showNow = false;
    bool haveMask = false;
    long mask = 0;
    std::vector<std::pair<EQuorvelSetting, float>> meters;
    std::vector<std::pair<EQuorvelSetting, std::vector<FloatCouple>>> bars;
    bool save = false;
    bool load = false;
    std::vector<std::wstring> outNames, outEndpoints, outTypes, outCards;
    bool haveOutCount = false;
    long outCount = 0;
    bool haveOutId = false;
    long outId = 0;
    bool keepUpdateFlag = false;
    DWORD durationMs = 0;
    bool haveDuration = false;
    std::wstring stopEvent;
    bool quiet = false;
};

bool g_quiet = false;

void Print(const std::wstring& line) {
    if (g_quiet) return;
    std::wstring text = line + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::wstring& line) {
    std::fwprintf(stderr, L"qvstream: %ls\n", line.c_str());
    std::fflush(stderr);
}

bool ParseLong(const std::wstring& text, long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstol(text.c_str(), &end, 0);
    return end && *end == L'\0';
}

bool ParseUnsigned(const std::wstring& text, unsigned& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = static_cast<unsigned>(std::wcstoul(text.c_str(), &end, 0));
    return end && *end == L'\0';
}

bool ParseFloat(const std::wstring& text, float& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstof(text.c_str(), &end);
    return end && *end == L'\0';
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) break;
        start = at + 1;
    }
    return parts;
}

// "FL=-20,FR=-30" -> (kQvSet_VUMeterEnvergyFL, -20), (kQvSet_VUMeterEnvergyFR, -30)
bool ParseMeters(const std::wstring& text, std::vector<std::pair<EQuorvelSetting, float>>& meters) {
    for (const std::wstring& item : Split(text, L',')) {
        size_t eq = item.find(L'=');
        if (eq == std::wstring::npos) return false;
        int setting = FindSettingByName((L"kQvSet_VUMeterEnvergy" + item.substr(0, eq)).c_str());
        float value = 0;
        if (setting < 0 || !ParseFloat(item.substr(eq + 1), value)) return false;
        meters.emplace_back(static_cast<EQuorvelSetting>(setting), value);
    }
    return true;
}

// "1=1:5,3:2" -> kQvSet_PulsegridBloc1Bars with the couples (1, 5), (3, 2)
bool ParseBars(const std::wstring& text, std::vector<std::pair<EQuorvelSetting, std::vector<FloatCouple>>>& bars) {
    size_t eq = text.find(L'=');
    if (eq == std::wstring::npos) return false;
    int setting = FindSettingByName((L"kQvSet_PulsegridBloc" + text.substr(0, eq) + L"Bars").c_str());
    if (setting < 0) return false;
    std::vector<FloatCouple> couples;
    for (const std::wstring& item : Split(text.substr(eq + 1), L',')) {
        std::vector<std::wstring> pair = Split(item, L':');
        FloatCouple c{};
        if (pair.size() != 2 || !ParseFloat(pair[0], c.first) || !ParseFloat(pair[1], c.second)) return false;
        couples.push_back(c);
    }
    bars.emplace_back(static_cast<EQuorvelSetting>(setting), couples);
    return true;
}

// 0 to go on, else the exit code (the help text counts as done).
int ParseOptions(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        bool ok = true;
        if (a == L"--help" || a == L"-h") {
            std::fwprintf(stdout, L"%ls", kUsage);
            return -1;
        } else if (a == L"--number") {
            ok = value(v) && ParseUnsigned(v, o.number);
            o.haveNumber = true;
        } else if (a == L"--device") {
            ok = value(v);
            if (v == L"render") o.device = kQvSetD_Render;
            else if (v == L"capture") o.device = kQvSetD_Capture;
            else if (v == L"vad") o.device = kQvSetD_VADService;
            else ok = false;
        } else if (a == L"--app") {
            ok = value(o.app);
        } else if (a == L"--path") {
            ok = o.havePath = value(o.path);
        } else if (a == L"--visible") {
            o.active = true;
        } else if (a == L"--invisible") {
            o.active = false;
        } else if (a == L"--show-now") {
            o.showNow = true;
        } else if (a == L"--mask") {
            ok = o.haveMask = value(v) && ParseLong(v, o.mask);
        } else if (a == L"--meter") {
            ok = value(v) && ParseMeters(v, o.meters);
        } else if (a == L"--bars") {
            ok = value(v) && ParseBars(v, o.bars);
        } else if (a == L"--save") {
            o.save = true;
        } else if (a == L"--load") {
            o.load = true;
        } else if (a == L"--out-names") {
            ok = value(v);
            o.outNames = Split(v, L';');
        } else if (a == L"--out-endpoints") {
            ok = value(v);
            o.outEndpoints = Split(v, L';');
        } else if (a == L"--out-types") {
            ok = value(v);
            o.outTypes = Split(v, L';');
        } else if (a == L"--out-cards") {
            ok = value(v);
            o.outCards = Split(v, L';');
        } else if (a == L"--out-count") {
            ok = o.haveOutCount = value(v) && ParseLong(v, o.outCount);
        } else if (a == L"--out-id") {
            ok = o.haveOutId = value(v) && ParseLong(v, o.outId);
        } else if (a == L"--keep-update-flag") {
            o.keepUpdateFlag = true;
        } else if (a == L"--duration") {
            unsigned ms = 0;
            ok = o.haveDuration = value(v) && ParseUnsigned(v, ms);
            o.durationMs = ms;
        } else if (a == L"--stop-event") {
            ok = value(o.stopEvent);
        } else if (a == L"--quiet") {
            o.quiet = true;
        } else {
            ok = false;
        }
        if (!ok) {
            PrintError(L"bad argument " + a + L" (see --help)");
            return 2;
        }
    }
    return 0;
}

std::wstring Hex2(uint8_t b) {
    wchar_t text[4];
    _snwprintf(text, 4, L"%02x", b);
    text[3] = L'\0';
    return text;
}

std::wstring FloatText(float f) {
    wchar_t text[32];
    _snwprintf(text, 32, L"%g", static_cast<double>(f));
    text[31] = L'\0';
    return text;
}

// Reads a container setting, growing to the stored count once; false with `code` on failure.
template <typename Container, typename Element>
bool ReadContainer(CQuorvelSettingsIOBase& store, EQuorvelSetting s, EResult (CQuorvelSettingsIOBase::*read)(EQuorvelSetting, Container&),
                   std::vector<Element>& out, EResult& code) {
    Element first{};
    Container c{&first, 1};
    GrownBlock<Element> block;
    code = ReadGrowing([&](Container& grown) { return (store.*read)(s, grown); }, c, block, 1);
    if (code != kResult_NoError) return false;
    out.assign(c.data, c.data + c.count);
    return true;
}

// The value of one setting as text; false with `code` when it cannot be read.
bool SettingText(CQuorvelSettingsIOBase& store, EQuorvelSetting s, std::wstring& text, EResult& code) {
    text.clear();
    switch (kCatalogue[s].type) {
        case kQvSetT_Boolean: {
            bool b = false;
            code = store.ReadBool(s, b, kUnusedReadFlag);
            text = b ? L"true" : L"false";
            return code == kResult_NoError;
        }
        case kQvSetT_LongInt: {
            long l = 0;
            code = store.ReadLong(s, l, kUnusedReadFlag);
            text = std::to_wstring(l);
            return code == kResult_NoError;
        }
        case kQvSetT_Float: {
            float f = 0;
            code = store.ReadFloat(s, f, kUnusedReadFlag);
            text = FloatText(f);
            return code == kResult_NoError;
        }
        case kQvSetT_String: {
            wchar_t none = L'\0';
            TcharArray t{&none, 0};
            GrownBlock<wchar_t> block;  // one zero more than the read may fill: the text always ends
            code = ReadGrowing([&](TcharArray& grown) { return store.ReadString(s, grown); }, t, block, 1, 1);
            if (code != kResult_NoError) return false;
            text = t.data;
            return true;
        }
        case kQvSetT_FloatArray: {
            std::vector<float> v;
            if (!ReadContainer<FloatArray>(store, s, &CQuorvelSettingsIOBase::ReadFloatArray, v, code)) return false;
            text = L"[" + std::to_wstring(v.size()) + L"]";
            for (size_t i = 0; i < v.size(); ++i) text += (i ? L"," : L" ") + FloatText(v[i]);
            return true;
        }
        case kQvSetT_FloatCoupleArray: {
            std::vector<FloatCouple> v;
            if (!ReadContainer<FloatCoupleArray>(store, s, &CQuorvelSettingsIOBase::ReadFloatCoupleArray, v, code))
                return false;
            text = L"[" + std::to_wstring(v.size()) + L"]";
            for (size_t i = 0; i < v.size(); ++i)
                text += (i ? L"," : L" ") + FloatText(v[i].first) + L":" + FloatText(v[i].second);
            return true;
        }
        case kQvSetT_ShortStringArray: {
            std::vector<ShortStringSlot> v;
            if (!ReadContainer<ShortStringArray>(store, s, &CQuorvelSettingsIOBase::ReadShortStringArray, v, code))
                return false;
            text = L"[" + std::to_wstring(v.size()) + L"]";
            for (size_t i = 0; i < v.size(); ++i) {
                v[i].text[kShortStringSlotChars - 1] = L'\0';
                text += (i ? L"|" : L" ") + std::wstring(v[i].text);
            }
            return true;
        }
        case kQvSetT_ByteArray: {
            std::vector<uint8_t> v;
            if (!ReadContainer<ByteArray>(store, s, &CQuorvelSettingsIOBase::ReadByteArray, v, code)) return false;
            text = L"[" + std::to_wstring(v.size()) + L"]";
            for (size_t i = 0; i < v.size(); ++i) text += (i ? L"," : L" ") + Hex2(v[i]);
            return true;
        }
        default:
            code = kResult_NotSupported;
            return false;
    }
}

// Reads every flagged Render and Capture Control setting (which consumes its flag).
void DrainChanges(CQuorvelSettingsStreamRegistry& stream, bool report) {
    for (EQuorvelSettingDevice device : {kQvSetD_Render, kQvSetD_Capture}) {
        // Bounded: a read that fails leaves its flag, so it is cleared explicitly.
        for (int guard = 0; guard < kSettingCount * 2; ++guard) {
            EQuorvelSetting first = kQvSet_NumSettings;
            stream.FindFirstModified(device, kQvSetC_Control, first);
            if (first >= kQvSet_NumSettings) break;
            std::wstring text;
            EResult code = kResult_NoError;
            if (SettingText(stream, first, text, code)) {
                if (report) Print(L"changed " + std::wstring(kCatalogue[first].name) + L" = " + text);
            } else {
                stream.ClearModified(first);
                if (report) Print(L"failed " + std::wstring(kCatalogue[first].name) + L" " + std::to_wstring(code));
            }
        }
    }
}

EResult WriteShortStrings(CQuorvelSettingsIOBase& store, EQuorvelSetting s, const std::vector<std::wstring>& items) {
    std::vector<ShortStringSlot> slots(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        std::wcsncpy(slots[i].text, items[i].c_str(), kShortStringSlotChars - 1);
        slots[i].text[kShortStringSlotChars - 1] = L'\0';
    }
    return store.WriteShortStringArray(s, ShortStringArray{slots.data(), slots.size()});
}

void PublishOutputDevices(CQuorvelSettingsStreamRegistry& stream, const Options& o) {
    // Output-device settings are kept by no bank, so these writes answer kResult_NotSupported
    // after the registry value is in place; the registry value is what clients read.
    if (!o.outNames.empty()) WriteShortStrings(stream, kQvSet_OutputDeviceNames, o.outNames);
    if (!o.outEndpoints.empty()) WriteShortStrings(stream, kQvSet_OutputDeviceEndpointNames, o.outEndpoints);
    if (!o.outTypes.empty()) WriteShortStrings(stream, kQvSet_OutputDeviceEndpointTypes, o.outTypes);
    if (!o.outCards.empty()) WriteShortStrings(stream, kQvSet_OutputDeviceCardNames, o.outCards);
    long count = o.haveOutCount ? o.outCount : static_cast<long>(o.outNames.size());
    if (o.haveOutCount || !o.outNames.empty()) stream.WriteLong(kQvSet_OutputDeviceCount, count);
    if (o.haveOutId) stream.WriteLong(kQvSet_OutputDeviceId, o.outId);
}

// Values the service watches without change flags (its device has none): reported on change.
struct PolledValue {
    EQuorvelSetting setting;
    std::wstring last;
    bool known = false;
};

void PollValues(CQuorvelSettingsStreamRegistry& stream, std::vector<PolledValue>& values, bool report) {
    for (PolledValue& v : values) {
        std::wstring text;
        EResult code = kResult_NoError;
        if (!SettingText(stream, v.setting, text, code)) continue;
        if (v.known && text != v.last && report) Print(L"changed " + std::wstring(kCatalogue[v.setting].name) + L" = " + text);
        v.last = text;
        v.known = true;
    }
}

// Lines from stdin, collected by a thread of their own so that the main loop never blocks.
struct InputLines {
    CriticalSection lock;
    std::deque<std::wstring> lines;
    bool closed = false;
    HANDLE input = nullptr;
};

DWORD WINAPI ReadInput(void* parameter) {
    InputLines& in = *static_cast<InputLines*>(parameter);
    std::string pending;
    char buffer[512];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.input, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        pending.append(buffer, got);
        size_t at;
        while ((at = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
            std::wstring wide(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
            CriticalSectionLock hold(in.lock);
            in.lines.push_back(std::move(wide));
        }
    }
    CriticalSectionLock hold(in.lock);
    in.closed = true;
    return 0;
}

HANDLE g_stop = nullptr;      // signalled by Ctrl-C, a close request or --stop-event
HANDLE g_finished = nullptr;  // signalled once the stream is unregistered

BOOL WINAPI OnConsoleControl(DWORD type) {
    SetEvent(g_stop);
    // A closing console ends the process when the handler returns: let the stream go first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, 5000);
    return TRUE;
}

std::wstring ApplicationName(CQuorvelSettingsStreamRegistry& stream) {
    std::wstring text;
    EResult code = kResult_NoError;
    SettingText(stream, kQvSet_StreamApplicationName, text, code);
    return text;
}

// One stdin command; false for "quit".
bool RunCommand(CQuorvelSettingsStreamRegistry& stream, const std::wstring& line, bool& active) {
    size_t space = line.find(L' ');
    std::wstring verb = line.substr(0, space);
    std::wstring argument = space == std::wstring::npos ? L"" : line.substr(space + 1);
    EResult r = kResult_NoError;
    if (verb.empty()) return true;
    if (verb == L"quit") return false;
    if (verb == L"mask") {
        long mask = 0;
        r = ParseLong(argument, mask) ? stream.WriteLong(kQvSet_SourceAudioMask, mask) : kResult_InvalidParameter;
    } else if (verb == L"meter") {
        std::vector<std::pair<EQuorvelSetting, float>> meters;
        if (!ParseMeters(argument, meters)) r = kResult_InvalidParameter;
        for (auto& [setting, value] : meters) stream.WriteFloat(setting, value);  // meters live in no bank
    } else if (verb == L"active") {
        active = true;
    } else if (verb == L"inactive") {
        active = false;
        r = stream.MarkInactive();
    } else if (verb == L"app") {
        r = stream.SetApplication(TcharArray{argument.data(), argument.size()});
    } else if (verb == L"save") {
        r = stream.SaveApplication();
    } else if (verb == L"load") {
        r = stream.LoadApplication();
    } else {
        r = kResult_NotImplemented;
    }
    if (r == kResult_NoError)
        Print(L"ok " + verb);
    else
        Print(L"error " + verb + L" " + std::to_wstring(r));
    return true;
}

int Run(const Options& o) {
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stop = stop.get();
    g_finished = finished.get();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    UniqueHandle namedStop;
    if (!o.stopEvent.empty()) namedStop.reset(CreateEventW(nullptr, TRUE, FALSE, o.stopEvent.c_str()));

    CQuorvelSettingsStreamRegistry stream;
    const unsigned number = o.haveNumber ? o.number : GetTickCount();
    if (EResult r = stream.Register(number, o.device, o.app.empty() ? nullptr : o.app.c_str()); r != kResult_NoError) {
        PrintError(L"Register failed with " + std::to_wstring(r));
        stream.Unregister();
        return 3;
    }
    if (o.havePath) stream.WriteString(kQvSet_StreamFullPathFileName, TcharArray{const_cast<wchar_t*>(o.path.c_str()), o.path.size()});
    if (o.haveMask) stream.WriteLong(kQvSet_SourceAudioMask, o.mask);
    for (auto& [setting, value] : o.meters) stream.WriteFloat(setting, value);
    for (auto& [setting, couples] : o.bars) {
        std::vector<FloatCouple> copy = couples;
        stream.WriteFloatCoupleArray(setting, FloatCoupleArray{copy.data(), copy.size()});
    }
    if (o.device == kQvSetD_VADService) PublishOutputDevices(stream, o);
    if (o.showNow) stream.WriteBool(kQvSet_StreamVisibility, true);

    // Registering copied the global profile into the key, which flagged every copied setting:
    // consume those flags (twice, for the watcher's late mirror) before clients are told.
    DrainChanges(stream, false);
    Sleep(100);
    DrainChanges(stream, false);

    std::vector<PolledValue> polled;
    if (o.device == kQvSetD_VADService) polled = {{kQvSet_OutputDeviceId, L"", false}, {kQvSet_VADAsDefaultDevice, L"", false}};
    PollValues(stream, polled, false);

    wchar_t keyName[16];
    CQuorvelSettingsStreamRegistry::FormatInstanceName(number, keyName);
    Print(L"registered " + std::to_wstring(number) + L" " + keyName);

    std::wstring boundName;
    auto reportBinding = [&] {
        if (stream.State() != CQuorvelSettingsStreamRegistry::kRegisteredWithApplication) return;
        std::wstring name = ApplicationName(stream);
        if (name != boundName) Print(L"application " + name);
        boundName = name;
    };
    reportBinding();
    if (o.save) {
        EResult r = stream.SaveApplication();
        Print(r == kResult_NoError ? L"ok save" : L"error save " + std::to_wstring(r));
    }
    if (o.load) {
        EResult r = stream.LoadApplication();
        Print(r == kResult_NoError ? L"ok load" : L"error load " + std::to_wstring(r));
        reportBinding();
    }

    // The reader is never joined (a blocked read of stdin ends with the process), so what it
    // touches lives as long as the process: deliberately never freed.
    InputLines& input = *new InputLines;
    input.input = GetStdHandle(STD_INPUT_HANDLE);
    UniqueHandle reader;
    if (input.input && input.input != INVALID_HANDLE_VALUE)
        reader.reset(CreateThread(nullptr, 0, ReadInput, &input, 0, nullptr));

    bool active = o.active;
    bool wasVisible = stream.Visible();
    const DWORD started = GetTickCount();
    for (;;) {
        HANDLE waits[2] = {stop.get(), namedStop.get()};
        if (WaitForMultipleObjects(namedStop ? 2 : 1, waits, FALSE, 10) != WAIT_TIMEOUT) break;
        if (o.haveDuration && GetTickCount() - started >= o.durationMs) break;

        std::deque<std::wstring> lines;
        bool inputClosed = false;
        {
            CriticalSectionLock hold(input.lock);
            lines.swap(input.lines);
            inputClosed = input.closed;
        }
        bool quit = false;
        for (const std::wstring& line : lines)
            if (!RunCommand(stream, line, active)) quit = true;
        if (quit || (inputClosed && !o.haveDuration)) break;

        if (active) stream.MarkActive();
        if (stream.Visible() != wasVisible) {
            wasVisible = stream.Visible();
            Print(wasVisible ? L"visible" : L"invisible");
        }
        reportBinding();
        DrainChanges(stream, true);

        if (o.device == kQvSetD_VADService) {
            PollValues(stream, polled, true);
            bool update = false;
            if (!o.keepUpdateFlag &&
                stream.ReadBool(kQvSet_UpdateOutputDeviceNames, update, kUnusedReadFlag) == kResult_NoError && update) {
                PublishOutputDevices(stream, o);
                stream.WriteBool(kQvSet_UpdateOutputDeviceNames, false);
                Print(L"update-output-device-names");
            }
        }
    }

    stream.Unregister();
    Print(L"unregistered");
    SetEvent(finished.get());
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    UniqueLocal argvBlock(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &argc)));
    wchar_t** argv = reinterpret_cast<wchar_t**>(argvBlock.get());
    if (!argv) return 2;
    Options options;
    if (int code = ParseOptions(argc, argv, options); code != 0) return code < 0 ? 0 : code;
    g_quiet = options.quiet;
    return Run(options);
}
