/*
 * Turns one change-journal record into a line of text or a JSON object. Line and Object each
 * assemble the whole entry from small helpers for the time, the key and the change. Both sides of
 * a change go through SideText or SideJson, which choose a form from the record's registry type
 * and then from the setting's catalogue type. No state is kept between calls, so they can come in
 * any order.
 */
#include "qvctl_journal.h"

#include <cstdio>
#include <cstring>

#include "model/catalogue.h"

namespace qvctl::journal {
namespace {

using QuorvelSettings::JournalKeyKind;
using QuorvelSettings::kCatalogue;

// The id is checked before it indexes kCatalogue. An id outside the catalogue is treated as a long
// integer, so its DWORD still prints as a signed number.
EQuorvelSettingType TypeOf(const JournalRecord& r) {
    return QuorvelSettings::IsValidSetting(r.setting) ? kCatalogue[r.setting].type : kQvSetT_LongInt;
}

// The stored bits of a scalar by its setting's type.
std::string BitsText(EQuorvelSettingType type, DWORD bits) {
    switch (type) {
        case kQvSetT_Float: {
            float f;
            // The DWORD holds the float's bit pattern, so it is copied and not converted:
            // 0x3F800000 gives 1, not 1065353216.
            std::memcpy(&f, &bits, sizeof f);
            return FormatFloat(f);
        }
        case kQvSetT_Boolean: return bits ? "true" : "false";
        // The cast to LONG restores the sign: 0xFFFFFFFA prints as -6, not 4294967290.
        default: return std::to_string(static_cast<LONG>(bits));
    }
}

// Differs from BitsText in the float case, where json::Number turns an infinity or NaN into null
// to keep the document valid.
std::string BitsJson(EQuorvelSettingType type, DWORD bits) {
    if (type == kQvSetT_Float) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return json::Number(f);
    }
    if (type == kQvSetT_Boolean) return json::Bool(bits != 0);
    return std::to_string(static_cast<LONG>(bits));
}

std::string DigestText(DWORD digest) {
    char text[12];
    // Zero padding keeps each digest at eight digits, so 0x2B becomes 0000002b; with the
    // terminator that takes 9 of the 12 characters.
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(digest));
    return text;
}

// One side of a change: the value, or null (old: unknown; new: the value is gone).
std::string SideText(const JournalRecord& r, bool known, DWORD bits, DWORD length, DWORD digest, const char* missing) {
    // Tested first, because the bits, length and digest mean nothing for a side that is not known.
    if (!known) return missing;
    if (r.type == REG_DWORD) return BitsText(TypeOf(r), bits);
    return std::to_string(length) + " bytes #" + DigestText(digest);
}

std::string SideJson(const JournalRecord& r, bool known, DWORD bits, DWORD length, DWORD digest) {
    if (!known) return "null";
    if (r.type == REG_DWORD) return BitsJson(TypeOf(r), bits);
    // A value that is not a DWORD is shown by its length and digest alone, as an object where a
    // scalar would be a bare value.
    return json::Object().Int("length", length).Text("digest", DigestText(digest)).str();
}

}  // namespace

std::string TimeText(const FILETIME& utc, bool date) {
    SYSTEMTIME universal{}, local{};
    // The null time zone means the one currently active on this machine. The second conversion
    // runs only if the first succeeded, and a failure of either gives "?".
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return "?";
    char text[32];
    if (date)
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.wYear, local.wMonth, local.wDay,
                      local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    else
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", local.wHour, local.wMinute, local.wSecond,
                      local.wMilliseconds);
    return text;
}

std::string WriterText(const JournalRecord& r) {
    if (r.foreign) return "unknown";
    // An empty image name keeps the process id and shows "?" in its place, as in "pid 4242 ?".
    return "pid " + std::to_string(r.processId) + " " + (r.image[0] ? Utf8(r.image) : std::string("?"));
}

std::string KeyText(const JournalRecord& r) {
    switch (r.key.kind) {
        case JournalKeyKind::Global: return "the global profile";
        case JournalKeyKind::Application: return "application profile " + Utf8(r.key.application);
        case JournalKeyKind::Stream: return "stream #" + std::to_string(r.key.stream);
    }
    // Reached only when the kind holds a value outside the three enumerators.
    return "?";
}

std::string ChangeText(const JournalRecord& r) {
    // REG_NONE marks a deleted value. The new side is then passed as not known, so its bits are
    // ignored and "(deleted)" is printed.
    const bool gone = r.type == REG_NONE;
    return SideText(r, r.hasOld, r.oldBits, r.oldLength, r.oldDigest, "?") + " -> " +
           SideText(r, !gone, r.newBits, r.newLength, r.newDigest, "(deleted)");
}

std::string SettingName(const JournalRecord& r) {
    return QuorvelSettings::IsValidSetting(r.setting) ? Utf8(kCatalogue[r.setting].name)
                                                     : "setting " + std::to_string(r.setting);
}

std::string Line(const JournalRecord& r, bool date) {
    std::string writer = WriterText(r);
    // A foreign record has no known writer, so no context is claimed for it; otherwise an empty
    // context string stands for the global context.
    if (!r.foreign) writer += r.context[0] ? " in context " + Utf8(r.context) : " in the global context";
    return TimeText(r.time, date) + "  " + writer + "  " + KeyText(r) + "  " + SettingName(r) + "  " + ChangeText(r);
}

json::Object Object(const JournalRecord& r) {
    json::Object o;
    o.Text("time", TimeText(r.time, false))
        .Text("date", TimeText(r.time, true))
        .Text("event", "change")
        .Raw("index", std::to_string(r.index))
        .Text("writer", r.foreign ? "unknown" : "component")
        .Int("pid", r.processId)
        .Raw("image", r.foreign ? "null" : json::String(std::wstring_view(r.image)))
        .Raw("context", r.foreign || !r.context[0] ? "null" : json::String(std::wstring_view(r.context)));
    // The application name or stream number is added only for the kind it belongs to, so readers
    // should look at "key" first.
    switch (r.key.kind) {
        case JournalKeyKind::Global: o.Text("key", "global"); break;
        case JournalKeyKind::Application:
            o.Text("key", "application").Raw("application", json::String(std::wstring_view(r.key.application)));
            break;
        case JournalKeyKind::Stream: o.Text("key", "stream").Int("stream", r.key.stream); break;
    }
    // An id outside the catalogue is still written as a number, with a null name beside it.
    return o.Int("id", r.setting)
        .Raw("name", QuorvelSettings::IsValidSetting(r.setting) ? json::String(std::wstring_view(kCatalogue[r.setting].name))
                                                               : "null")
        .Raw("old", SideJson(r, r.hasOld, r.oldBits, r.oldLength, r.oldDigest))
        .Raw("new", SideJson(r, r.type != REG_NONE, r.newBits, r.newLength, r.newDigest));
}

}  // namespace qvctl::journal
