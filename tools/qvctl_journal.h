// The change journal as the tools show it: one entry (who, when, which key, which setting,
// old and new) as a line of text or a JSON object.
// The entries come from the component's shared section (store/journal.h), read in memory.
#pragma once

#include <windows.h>

#include <string>

#include "qvctl_json.h"
#include "store/journal.h"

namespace qvctl::journal {

using QuorvelSettings::JournalRecord;

// "12:01:02.345" (with `date`: "2027-01-02 12:01:02.345"), in local time.
std::string TimeText(const FILETIME& utc, bool date);
// "pid 4242 qvctl.exe" or "unknown" (a change the component did not make).
std::string WriterText(const JournalRecord& r);
// "the global profile", "application profile game.exe" or "stream #7".
std::string KeyText(const JournalRecord& r);
// "-6 -> -12", "true -> false", "? -> 3" (old unknown), "12 bytes #1a2b3c4d -> ...".
std::string ChangeText(const JournalRecord& r);
// The setting's storage name, or "setting N".
std::string SettingName(const JournalRecord& r);

// One entry as one line: time, writer and its context, key, setting, old -> new.
std::string Line(const JournalRecord& r, bool date);
// One entry as one JSON object ("event": "change").
json::Object Object(const JournalRecord& r);

}  // namespace qvctl::journal
