// The one rule the tools keep a setting's value to: its published range, read so that every
// published range admits values. The component itself stores any value; qvctl's set, batch
// and check, and the browser page's editor, refuse what this rule refuses (qvctl's --force
// stores it anyway).
#pragma once

#include <string>
#include <string_view>

#include "qvctl_text.h"

namespace qvctl {

// The values a scalar setting takes, from the catalogue's default, minimum and maximum.
// Two published ranges are read so that they admit values:
//   - a minimum above its maximum (the compressor thresholds and references) is taken as
//     the two ends of the range in either order;
//   - a default outside the range (PulsegridOpacity) is taken as one more value beside it.
struct ScalarRange {
    bool applies = false;  // LongInt and Float settings
    double low = 0, high = 0;
    double def = 0;
    bool inverted = false;         // published minimum above its maximum
    bool defaultOutside = false;   // the default lies outside [low, high]
    bool Admits(double value) const { return !applies || (value >= low && value <= high) || value == def; }
};
ScalarRange RangeOf(int setting);

// Byte-array settings that hold a GUID (the application context's) take exactly this many.
constexpr size_t kGuidBytes = 16;
bool HoldsGuid(int setting);

// Empty when `value` keeps to the rule of `setting`; otherwise why not, in one line that
// names the range ("kQvSet_SourceGainDB takes -36 to 0: 1000000 is out of range"). `typed`,
// when given, is how the value is shown (as the user wrote it).
std::string RuleRefusal(int setting, const SettingValue& value, std::string_view typed = {});

// What the setting takes, in words: "-36 to 0", "true or false", "exactly 16 bytes", ...
std::string RangeText(int setting);

// What a published range that does not read plainly means for the tools, or empty.
std::string RangeNote(int setting);

}  // namespace qvctl
