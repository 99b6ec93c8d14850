/*
 * Turns a setting's catalogue entry into the range its values must keep to, and words that range
 * for refusals, help and notes. RangeOf puts the published bounds in order, and the checks and
 * texts for numbers build on its result, so they agree on what is admitted. Nothing is cached or
 * changed: each call reads kCatalogue again, with `setting` as an unchecked index, so callers must
 * pass a valid one.
 */
#include "setting_rules.h"

#include <cwchar>

#include "model/catalogue.h"

namespace qvctl {

using QuorvelSettings::kCatalogue;

namespace {

std::string NumberText(EQuorvelSettingType type, double value) {
    // The cast to long long drops any fraction, so a LongInt bound held as a double prints as
    // "-36", not "-36.000000".
    return type == kQvSetT_Float ? FormatFloat(static_cast<float>(value)) : std::to_string(static_cast<long long>(value));
}

std::string BoundsText(int setting, const ScalarRange& r) {
    const EQuorvelSettingType type = kCatalogue[setting].type;
    std::string text = NumberText(type, r.low) + " to " + NumberText(type, r.high);
    if (r.defaultOutside) text += ", or its default " + NumberText(type, r.def);
    return text;
}

}  // namespace

ScalarRange RangeOf(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    ScalarRange r;
    if (t.type == kQvSetT_LongInt) {
        r = {true, static_cast<double>(t.min.l), static_cast<double>(t.max.l), static_cast<double>(t.def.l)};
    } else if (t.type == kQvSetT_Float) {
        r = {true, t.min.f, t.max.f, t.def.f};
    } else {
        // `applies` is still false here, so Admits accepts any number for such a setting.
        return r;
    }
    // A published minimum of 0 and maximum of -60 become low -60 and high 0. This must precede the
    // default's test: against the unswapped bounds, a default of -20 would count as outside.
    if (r.low > r.high) {
        std::swap(r.low, r.high);
        r.inverted = true;
    }
    r.defaultOutside = r.def < r.low || r.def > r.high;
    return r;
}

bool HoldsGuid(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    const size_t length = std::wcslen(t.name);
    // The length test comes first because a shorter name would put the pointer before the start of
    // the string. The suffix match is case-sensitive.
    return t.type == kQvSetT_ByteArray && length >= 4 && std::wcscmp(t.name + length - 4, L"GUID") == 0;
}

std::string RuleRefusal(int setting, const SettingValue& value, std::string_view typed) {
    const std::string name = Utf8(kCatalogue[setting].name);
    if (value.type == kQvSetT_LongInt || value.type == kQvSetT_Float) {
        const ScalarRange r = RangeOf(setting);
        const double v = value.type == kQvSetT_Float ? value.real : value.integer;
        // A NaN fails every comparison in Admits, so a numeric setting refuses it.
        if (r.Admits(v)) return {};
        return name + " takes " + BoundsText(setting, r) + ": " + (typed.empty() ? FormatValue(value) : std::string(typed)) +
               " is out of range";
    }
    if (value.type == kQvSetT_ByteArray && HoldsGuid(setting) && value.bytes.size() != kGuidBytes)
        return name + " holds a GUID and takes exactly 16 bytes, not " + std::to_string(value.bytes.size());
    return {};
}

std::string RangeText(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    switch (t.type) {
        case kQvSetT_Boolean: return "true or false";
        case kQvSetT_LongInt:
        case kQvSetT_Float: return BoundsText(setting, RangeOf(setting));
        case kQvSetT_FloatArray: return "numbers, one or more";
        case kQvSetT_FloatCoupleArray: return "a:b couples of numbers";
        case kQvSetT_ShortStringArray: return "texts of at most 511 characters each";
        case kQvSetT_ByteArray: return HoldsGuid(setting) ? "exactly 16 bytes (a GUID)" : "bytes";
        default: return "no value form (the interface neither reads nor writes strings)";
    }
}

std::string RangeNote(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    const ScalarRange r = RangeOf(setting);
    const EQuorvelSettingType type = t.type;
    std::string note;
    // After the swap, `high` holds the published minimum and `low` the published maximum, hence
    // the crossed arguments. Types without a range have both flags false and get an empty note.
    if (r.inverted)
        note = "the catalogue publishes the minimum " + NumberText(type, r.high) + " above the maximum " +
               NumberText(type, r.low) + "; the tools read them as the two ends of the range";
    if (r.defaultOutside)
        note += (note.empty() ? "" : "; ") + std::string("the published default ") + NumberText(type, r.def) +
                " lies outside the range; the tools take it as well, so a reset is never refused";
    return note;
}

}  // namespace qvctl
