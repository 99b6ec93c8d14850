// Application hand-over records: ApplicationQSX, written by a stream bound to an application,
// and AudioSessionApplicationQSX / FrontApplicationQSX, written by other programs. A stream
// registered before it knows its application adopts the name and path of a record that is
// recent enough for it.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <memory>

#include "model/result.h"
#include "store/registry_layout.h"
#include "store/stream_store.h"
#include "store/texts.h"
#include "store/whole_reads.h"

namespace QuorvelSettings {

namespace {

std::atomic<CQuorvelSettingsStreamRegistry::TickSource> g_tickSource{nullptr};

// ApplicationQSX: a record younger than this (relative to the stream's registration) is
// adopted by a new stream, and another application's save waits until it is this old.
constexpr int32_t kApplicationRecordMs = 500;
constexpr DWORD kSaveWaitMs = 500;
constexpr int kMaxSaveWaits = 11;
constexpr DWORD kAudioSessionRecordMs = 3000;
// Longer cached names are never held back by a fresh record of another application.
constexpr size_t kMaxWaitingNameChars = 258;

SettingSelection Selection(std::initializer_list<EQuorvelSetting> settings) {
    SettingSelection selection;
    for (EQuorvelSetting s : settings) selection.set(s);
    return selection;
}

}  // namespace

struct HandOverRule {
    const wchar_t* recordKey;
    bool readTimeStamp;       // false: a record of any age is adopted
    DWORD ageLimitMs;         // with a time stamp: older than this before registration is ignored
    // true: only kRegistered and kOpened streams may load, others answer kResult_InvalidOperation
    bool onlyUnboundStreams;
    DiagnosticText traceSetApplication;
    DiagnosticText tracePath;
};

void CQuorvelSettingsStreamRegistry::SetTickSource(TickSource source) { g_tickSource.store(source); }

DWORD CQuorvelSettingsStreamRegistry::Now() {
    TickSource source = g_tickSource.load();
    return source ? source() : GetTickCount();
}

EResult CQuorvelSettingsStreamRegistry::SaveApplication() {
    if (state_ != kRegisteredWithApplication || saved_) return kResult_NoError;
    const wchar_t* name = name_ ? name_.get() : L"";
    Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSaveApplicationEnter), name);
    DWORD now = Now();

    UniqueHkey record;
    if (!rootKey_) return kResult_CannotOpen;
    if (OpenKey(rootKey_.get(), kApplicationRecordKey, record) != ERROR_SUCCESS) {
        if (CreateSecuredKey(rootKey_.get(), kApplicationRecordKey, KeyKind::Volatile, record) != ERROR_SUCCESS)
            return kResult_CannotOpen;
        std::unique_ptr<CQuorvelSettingsIOBaseRegistry> flags(new (std::nothrow)
                                                                  CQuorvelSettingsIOBaseRegistry(record.get()));
        if (!flags) return kResult_OutOfMemory;
        flags->ResetModifiedFlags();
    }
    if (!inner_) return kResult_CannotWrite;

    // What the record holds now, read through the stream's own key.
    EResult r = inner_->LoadParametersFromKey(record.get(), Selection({kQvSet_SavedApplicationName, kQvSet_SavedTimeStamp}));
    DWORD stamp = 0;
    if (r == kResult_NoError) {
        long value = 0;
        r = ReadLong(kQvSet_SavedTimeStamp, value, kUnusedReadFlag);
        if (r == kResult_NoError) stamp = static_cast<DWORD>(value);
    }
    StoredText recorded;
    bool haveRecorded = false;
    if (r == kResult_NoError) {
        r = ReadWholeString(*this, kQvSet_SavedApplicationName, recorded, 1);
        if (r == kResult_NoError) {
            haveRecorded = true;
        } else if (r == kResult_NotFound) {
            // A record without a name (the key was just created) holds nobody back.
            r = kResult_NoError;
        }
    }

    const bool sameApplication = haveRecorded && std::wcscmp(recorded.c_str(), name) == 0;
    int32_t age = static_cast<int32_t>(now - stamp);
    bool write = (std::wcslen(name) <= kMaxWaitingNameChars && !sameApplication) || age > kApplicationRecordMs;
    // Another application's record stays until it is old enough for new streams to have seen it.
    for (int waits = 0; write && age >= 0 && age <= kApplicationRecordMs && waits < kMaxSaveWaits; ++waits) {
        Sleep(kSaveWaitMs);
        write = true;
        if (r == kResult_NoError) {
            r = inner_->LoadParametersFromKey(record.get(), Selection({kQvSet_SavedTimeStamp}));
            if (r == kResult_NoError) {
                long value = 0;
                r = ReadLong(kQvSet_SavedTimeStamp, value, kUnusedReadFlag);
                if (r == kResult_NoError) stamp = static_cast<DWORD>(value);
            }
        }
        now = Now();
        age = static_cast<int32_t>(now - stamp);
    }
    if (sameApplication && age >= 0) write = true;  // our own record is renewed at once
    if (!write) return r;

    Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSaveApplicationName), name);
    // The stream's own key names the application it hands over, even when a later step fails.
    if (r == kResult_NoError) r = WriteString(kQvSet_SavedApplicationName, TextArg(name));
    StoredText path;
    if (r == kResult_NoError) r = ReadWholeString(*this, kQvSet_StreamFullPathFileName, path, 1);
    if (r == kResult_NoError) {
        Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSaveApplicationPath), path.c_str());
        r = WriteString(kQvSet_SavedFullPathFileName, path.view());
    }
    if (r == kResult_NoError) r = WriteString(kQvSet_SavedApplicationName, TextArg(name));
    if (r == kResult_NoError) r = WriteLong(kQvSet_SavedTimeStamp, static_cast<long>(now));
    if (r == kResult_NoError)
        r = inner_->SaveParametersToKey(
            record.get(), Selection({kQvSet_SavedApplicationName, kQvSet_SavedFullPathFileName, kQvSet_SavedTimeStamp}));
    saved_ = true;  // one save per stream, whatever its outcome
    return r;
}

EResult CQuorvelSettingsStreamRegistry::LoadRecord(const HandOverRule& rule) {
    if (state_ == kRegisteredWithApplication) return kResult_NoError;  // already bound
    if (rule.onlyUnboundStreams && state_ != kRegistered && state_ != kOpened) return kResult_InvalidOperation;
    // A store that is new, closed or unregistered has no keys to read a record from or to bind.
    if (!rootKey_ || !inner_) return kResult_InvalidOperation;

    UniqueHkey record;
    if (OpenKey(rootKey_.get(), rule.recordKey, record) != ERROR_SUCCESS) return kResult_CannotOpen;

    // The record's values are copied into the stream's own key and read there.
    EResult r = inner_->LoadParametersFromKey(
        record.get(), Selection({kQvSet_SavedApplicationName, kQvSet_SavedFullPathFileName, kQvSet_SavedTimeStamp}));
    if (rule.readTimeStamp) {
        DWORD stamp = 0;
        if (r == kResult_NoError) {
            long value = 0;
            r = ReadLong(kQvSet_SavedTimeStamp, value, kUnusedReadFlag);
            if (r == kResult_NoError) stamp = static_cast<DWORD>(value);
        }
        // Instance numbers are registration ticks; a record newer than the stream always counts.
        if (number_ > stamp && number_ - stamp >= rule.ageLimitMs) return r;
    }
    if (r != kResult_NoError) return r;

    StoredText recorded;
    if (EResult read = ReadWholeString(*this, kQvSet_SavedApplicationName, recorded, 1); read != kResult_NoError)
        return read;
    if (recorded.empty()) return kResult_NoError;

    Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(rule.traceSetApplication), recorded.c_str());
    r = SetApplication(recorded.view());
    if (r != kResult_NoError) return r;

    StoredText path;
    r = ReadWholeString(*this, kQvSet_SavedFullPathFileName, path, 1);
    if (r != kResult_NoError) return r;
    Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(rule.tracePath), path.c_str());
    return WriteString(kQvSet_StreamFullPathFileName, path.view());
}

EResult CQuorvelSettingsStreamRegistry::LoadApplication() {
    static const HandOverRule rule{
        kApplicationRecordKey,
        true,
        static_cast<DWORD>(kApplicationRecordMs),
        true,
        DiagnosticText::kLoadApplicationName,
        DiagnosticText::kLoadApplicationPath,
    };
    return LoadRecord(rule);
}

EResult CQuorvelSettingsStreamRegistry::LoadAudioSessionApplication() {
    static const HandOverRule rule{
        kAudioSessionRecordKey,
        true,
        kAudioSessionRecordMs,
        false,
        DiagnosticText::kLoadAudioSessionName,
        DiagnosticText::kLoadAudioSessionPath,
    };
    return LoadRecord(rule);
}

EResult CQuorvelSettingsStreamRegistry::LoadFrontApplication() {
    static const HandOverRule rule{
        kFrontRecordKey,
        false,
        0,
        false,
        DiagnosticText::kLoadFrontName,
        DiagnosticText::kLoadFrontPath,
    };
    return LoadRecord(rule);
}

}  // namespace QuorvelSettings
