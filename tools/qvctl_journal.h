// The change journal as the tools show it: one entry (who, when, which key, which setting,
// old and new) as a line of text or a JSON object, and the reading that follows the ring.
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

// Follows the ring from the place it was made at: each Take gives the sound entries written
// since the last one (memory reads only), and what was lost or skipped on the way.
class Follower {
public:
    // From the ring's end (only what comes next), or with `fromStart` from its oldest entry.
    explicit Follower(const QuorvelSettings::Journal& journal, bool fromStart = false)
        : journal_(journal), next_(fromStart ? 0 : journal.End()) {}
    bool Moved() const { return journal_.End() != next_; }
    QuorvelSettings::Journal::Batch Take() {
        QuorvelSettings::Journal::Batch batch = journal_.ReadFrom(next_);
        next_ = batch.next;
        return batch;
    }

private:
    const QuorvelSettings::Journal& journal_;
    uint64_t next_;
};

}  // namespace qvctl::journal
