/*
 * Turns what a user types into setting ids, paths and SettingValue objects, and turns values back
 * into text, with UTF-8 outside and UTF-16 towards Windows. Small helpers trim, split and parse
 * single pieces; ParseValue picks among them by setting type and words the reason for a refusal,
 * and FormatValue writes the matching form. A name goes to FindSetting first; when that answers
 * -1, UnknownSettingMessage ranks the catalogue by edit distance to suggest others.
 * PrepareStandardStreams has to run before the first output, since Out and Err rely on the stream
 * mode it sets.
 */
#include "qvctl_text.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/base64.h"
#include "model/catalogue.h"
#include "model/handles.h"

namespace qvctl {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::kSettingCount;

namespace {

// Its 7 characters are also the offset FindSetting cuts from catalogue names.
constexpr std::string_view kPrefix = "kQvSet_";

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte of a
// non-ASCII UTF-8 letter is where char is signed. In the C locale only A to Z change.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view StripPrefix(std::string_view name) {
    return name.substr(0, kPrefix.size()) == kPrefix ? name.substr(kPrefix.size()) : name;
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn `a` into `b`.
// One row of the usual table is kept, where row[j] is the distance from the part of `a` read so
// far to the first j characters of `b`. "bost" against "boost" gives 1.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous row's figure here. It is saved before the overwrite
            // because the next column needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one empty part. The views
// point into `text`.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // At the last part `comma` is npos, and npos - start is at least the length left, so
        // substr takes the rest. A trailing comma leaves `start` at text.size(), where substr
        // gives an empty part.
        parts.push_back(Trim(text.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

// A finite number: NaN and infinities are refused, so is a value too large for a float
// (it would read as an infinity); one too small for a normal float keeps its nearest value.
bool ParseFloat(std::string_view text, float& value) {
    const std::string copy(Trim(text));
    if (copy.empty()) return false;
    char* end = nullptr;
    const float parsed = std::strtof(copy.c_str(), &end);
    // The end check refuses leftovers such as "1.5dB", and also a text with no number at all,
    // where strtof leaves `end` at the start.
    if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// A LongInt takes any 32-bit pattern: -2147483648 to 4294967295, so masks can be typed as
// unsigned hexadecimal. Decimal unless "0x" follows the sign: a leading zero is no octal.
bool ParseLong(std::string_view text, long& value) {
    const std::string copy(Trim(text));
    if (copy.empty()) return false;
    // The index after an optional sign, so "-0x10" is seen as hexadecimal and gives -16. A bare
    // "0x" also picks base 16, but strtoll stops at the x and the end check refuses it.
    const size_t digits = copy[0] == '-' || copy[0] == '+' ? 1 : 0;
    const bool hex = copy.size() > digits + 1 && copy[digits] == '0' && (copy[digits + 1] == 'x' || copy[digits + 1] == 'X');
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(copy.c_str(), &end, hex ? 16 : 10);
    if (end != copy.c_str() + copy.size() || errno == ERANGE) return false;
    if (parsed < -2147483648LL || parsed > 4294967295LL) return false;
    // Through uint32_t the value keeps its low 32 bits: 0xFFFFFFFF is parsed as 4294967295 and
    // becomes -1, the same as a typed -1.
    value = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(parsed)));
    return true;
}

bool ParseBool(std::string_view text, bool& value) {
    const std::string word = Lower(Trim(text));
    for (const char* t : {"true", "1", "on", "yes"})
        if (word == t) return value = true, true;
    for (const char* f : {"false", "0", "off", "no"})
        if (word == f) return value = false, true;
    return false;
}

// Blanks, colons and dashes are dropped before pairing, so "01:02-0a" gives the bytes 1, 2 and 10.
// An odd number of digits is refused before `bytes` is touched; a character that is no digit is
// refused midway, with the earlier pairs already stored.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ':' && c != '-') digits.push_back(c);
    if (digits.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const char pair[3] = {digits[i], digits[i + 1], 0};
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

// Splitting by bytes works because a comma or backslash byte does not occur inside a multi-byte
// UTF-8 character. Blanks are kept, unlike in SplitCommas.
std::vector<std::wstring> SplitEscaped(std::string_view text) {
    std::vector<std::wstring> parts;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The character after a backslash is taken as it is, so a\,b stays one text reading a,b. A
        // backslash at the very end has nothing to escape and is kept by the last branch.
        if (c == '\\' && i + 1 < text.size()) {
            current.push_back(text[++i]);
        } else if (c == ',') {
            parts.push_back(Wide(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(Wide(current));
    return parts;
}

std::string Escaped(const std::wstring& text) {
    std::string out;
    for (char c : Utf8(text)) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The prefix goes through fputs, so it is not read as a format. Flushing after each call keeps the
// lines of Out and Err in call order when both go to the same place.
void WriteFormatted(FILE* stream, const char* prefix, const char* format, va_list args) {
    if (prefix) std::fputs(prefix, stream);
    std::vfprintf(stream, format, args);
    std::fflush(stream);
}

}  // namespace

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The first call only measures. As the length is passed explicitly, the count includes no
    // terminating null. An empty text returned earlier because a length of 0 is an error to this
    // function.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {

// Under Wine, a path as a Unix shell gives it ("/tmp/a.qsx") names that Unix file; Wine's
// kernel32 says which Windows path reaches it. Empty when not under Wine or not such a path.
std::wstring UnixPathUnderWine(const std::string& file) {
    // A second slash marks a network path such as //server/share, not a Unix file.
    if (file.size() < 2 || file[0] != '/' || file[1] == '/') return {};
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dosName) return {};
    const QuorvelSettings::HeapBlock<WCHAR> name(dosName(file.c_str()));
    return name ? std::wstring(name.get()) : std::wstring();
}

}  // namespace

std::wstring FullPath(const std::string& file) {
    if (std::wstring unix = UnixPathUnderWine(file); !unix.empty()) return unix;
    const std::wstring wide = Wide(file);
    wchar_t buffer[MAX_PATH * 2];
    // The result is the length without the null if the path fits, the size needed if it does not,
    // and 0 on failure. In the last two cases the path goes on as typed.
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    return n && n < std::size(buffer) ? std::wstring(buffer, n) : wide;
}

// In text mode the C runtime would write each line feed as a carriage return and a line feed, and
// on input it would drop such carriage returns and stop at Ctrl-Z.
void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
}

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormatted(stdout, nullptr, format, args);
    va_end(args);
}

void Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormatted(stderr, "qvctl: ", format, args);
    va_end(args);
}

// Tries the exact name, then the name with the prefix added, and only then the caseless search, so
// an exact name wins even if another differs from it by letter case alone.
int FindSetting(std::string_view typed) {
    const std::wstring name = Wide(typed);
    int id = QuorvelSettings::FindSettingByName(name.c_str());
    if (id < 0 && typed.substr(0, kPrefix.size()) != kPrefix)
        id = QuorvelSettings::FindSettingByName((L"kQvSet_" + name).c_str());
    if (id >= 0) return id;
    // Without regard to letter case, as long as one name alone matches.
    const std::string wanted = Lower(typed);
    int found = -1;
    for (int i = 0; i < kSettingCount; ++i) {
        const std::string candidate = Lower(Utf8(kCatalogue[i].name));
        // The name may match with or without its prefix. substr throws on a name shorter than the
        // prefix, so each catalogue entry needs at least 7 characters.
        if (candidate != wanted && candidate.substr(kPrefix.size()) != wanted) continue;
        // A second match makes the typed name ambiguous, so neither is picked.
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

std::vector<std::string> ClosestSettings(std::string_view typed, size_t limit) {
    const std::string wanted = Lower(StripPrefix(typed));
    // Close enough to be a typing slip: a third of the name, and at least two edits.
    const size_t tolerance = std::max<size_t>(2, wanted.size() / 3);
    std::vector<std::pair<size_t, std::string>> ranked;
    for (int i = 0; i < kSettingCount; ++i) {
        const std::string name = Utf8(kCatalogue[i].name);
        const std::string candidate = Lower(StripPrefix(name));
        size_t distance = EditDistance(wanted, candidate);
        // The start of a longer name, typos included ("BassBost"), counts as close, one edit
        // behind a whole name; so does a fragment from its middle ("FrontLeft").
        if (wanted.size() >= 4 && wanted.size() < candidate.size()) {
            // Compares `wanted` with starts of the candidate, from two characters shorter to two
            // longer. "bassbost" has 8 letters, so lengths 6 to 10 are tried; against "bassboost"
            // at length 9 the distance is 1, which becomes 2 and just meets the tolerance of 2.
            // The minimum of 4 letters keeps the lower bound from wrapping around.
            for (size_t n = wanted.size() - 2; n <= wanted.size() + 2 && n <= candidate.size(); ++n)
                distance = std::min(distance, EditDistance(wanted, candidate.substr(0, n)) + 1);
            // A fragment gets the tolerance at worst, so it stays in the list but behind nearer
            // names.
            if (candidate.find(wanted) != std::string::npos) distance = std::min(distance, tolerance);
        }
        if (distance <= tolerance) ranked.emplace_back(distance, name);
    }
    // Stable, so names at the same distance stay in catalogue order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < ranked.size() && i < limit; ++i) names.push_back(ranked[i].second);
    return names;
}

std::string UnknownSettingMessage(std::string_view typed) {
    std::string message = "unknown setting '" + std::string(typed) + "'";
    const std::vector<std::string> close = ClosestSettings(typed);
    if (close.empty()) return message + " (qvctl list shows every name)";
    message += "; did you mean ";
    for (size_t i = 0; i < close.size(); ++i) {
        if (i) message += i + 1 == close.size() ? " or " : ", ";
        message += close[i];
    }
    return message + "?";
}

std::string UnknownCommandMessage(std::string_view typed, const std::vector<std::string>& commands) {
    const std::string wanted = Lower(typed);
    std::string best;
    // One above the tolerance, since the test below is strict: a 6-letter word allows 2 edits and
    // starts at 3. Of equally near commands the first in the list stays.
    size_t bestDistance = std::max<size_t>(1, wanted.size() / 3) + 1;
    for (const std::string& c : commands) {
        size_t distance = EditDistance(wanted, c);
        // "str" is 4 edits from "streams" but gets 1 as its start, below the initial 2. Only
        // `typed` was lowered, so a capital in a command would count as an edit.
        if (wanted.size() >= 3 && c.rfind(wanted, 0) == 0) distance = std::min<size_t>(distance, 1);  // a prefix
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
        }
    }
    const std::string message = "unknown command '" + std::string(typed) + "'";
    return best.empty() ? message + " (qvctl --help lists the commands)" : message + "; did you mean " + best + "?";
}

// Resets `value` first, so nothing of an earlier value survives. After a failure it may hold the
// elements parsed before the bad one; `why` is written only then.
bool ParseValue(EQuorvelSettingType type, std::string_view text, SettingValue& value, std::string& why) {
    value = SettingValue{};
    value.type = type;
    switch (type) {
        case kQvSetT_Boolean:
            if (ParseBool(text, value.boolean)) return true;
            why = "expected true or false";
            return false;
        case kQvSetT_LongInt:
            if (ParseLong(text, value.integer)) return true;
            why = "expected a 32-bit integer";
            return false;
        case kQvSetT_Float:
            if (ParseFloat(text, value.real)) return true;
            why = "expected a number";
            return false;
        case kQvSetT_FloatArray:
            // Empty text means an empty array. Without this test SplitCommas would give one empty
            // part, which ParseFloat refuses.
            if (Trim(text).empty()) return true;
            for (std::string_view part : SplitCommas(text)) {
                float f = 0;
                if (!ParseFloat(part, f)) {
                    why = "expected numbers separated by commas, not '" + std::string(part) + "'";
                    return false;
                }
                value.reals.push_back(f);
            }
            return true;
        case kQvSetT_FloatCoupleArray:
            if (Trim(text).empty()) return true;
            for (std::string_view part : SplitCommas(text)) {
                // Splits at the first colon, so "1:2:3" leaves "2:3" for the second number, which
                // ParseFloat refuses.
                const size_t colon = part.find(':');
                FltCouple couple{};
                if (colon == std::string_view::npos || !ParseFloat(part.substr(0, colon), couple.fVal1) ||
                    !ParseFloat(part.substr(colon + 1), couple.fVal2)) {
                    why = "expected a:b couples separated by commas, not '" + std::string(part) + "'";
                    return false;
                }
                value.couples.push_back(couple);
            }
            return true;
        case kQvSetT_ShortStringArray:
            value.strings = SplitEscaped(text);
            // size() counts UTF-16 units, so a character stored as a surrogate pair counts twice
            // towards the limit.
            for (const std::wstring& s : value.strings)
                if (s.size() > 511) {
                    why = "each text holds at most 511 characters";
                    return false;
                }
            return true;
        case kQvSetT_ByteArray: {
            const std::string_view body = Trim(text);
            // "0X01" is also Base64 text (three other bytes): a prefix in capitals still means hex.
            const bool hexWord = Lower(body.substr(0, 4)) == "hex:";
            const bool hex = hexWord || Lower(body.substr(0, 2)) == "0x";
            if (hex && ParseHex(body.substr(hexWord ? 4 : 2), value.bytes)) return true;
            // The prefix "base64:" is matched in lower case only.
            if (!hex && Base64Decode(body.substr(0, 7) == "base64:" ? body.substr(7) : body, value.bytes)) return true;
            why = hex ? "expected pairs of hexadecimal digits after hex:" : "expected Base64 text, or hex:<digits>";
            return false;
        }
        case kQvSetT_String:
            why = "String settings are kept by the streams themselves; the interface neither reads nor writes them";
            return false;
        default:
            why = "unknown setting type";
            return false;
    }
}

// The shortest text from 6 significant digits on (the plain %g form) that reads back as
// the same float; 9 digits always do.
std::string FormatFloat(float value) {
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        // One third gives 0.333333 and 0.3333333 at 6 and 7 digits, which read back as other
        // floats; 0.33333334 at 8 is the first that matches. A NaN equals nothing, so the loop
        // ends with the 9-digit text.
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

// Joins with the same commas and colons at which ParseValue splits. An empty array gives empty
// text, and so does a type without a text form.
std::string FormatValue(const SettingValue& value) {
    std::string out;
    switch (value.type) {
        case kQvSetT_Boolean: return value.boolean ? "true" : "false";
        case kQvSetT_LongInt: return std::to_string(value.integer);
        case kQvSetT_Float: return FormatFloat(value.real);
        case kQvSetT_FloatArray:
            for (size_t i = 0; i < value.reals.size(); ++i) out += (i ? "," : "") + FormatFloat(value.reals[i]);
            return out;
        case kQvSetT_FloatCoupleArray:
            for (size_t i = 0; i < value.couples.size(); ++i)
                out += (i ? "," : "") + FormatFloat(value.couples[i].fVal1) + ":" + FormatFloat(value.couples[i].fVal2);
            return out;
        case kQvSetT_ShortStringArray:
            for (size_t i = 0; i < value.strings.size(); ++i) out += (i ? "," : "") + Escaped(value.strings[i]);
            return out;
        case kQvSetT_ByteArray: return Base64Encode(value.bytes);
        default: return "";
    }
}

namespace {
// A character's position is its 6-bit value.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// The component's own encoder, so that qvctl prints byte arrays as settings files hold them.
std::string Base64Encode(const std::vector<uint8_t>& bytes) {
    size_t length = 0;
    // Base64Length gives the size `out` must have before Base64EncodeInto writes into it.
    if (!QuorvelSettings::Files::Base64Length(bytes.size(), length)) return {};
    std::string out(length, '\0');
    QuorvelSettings::Files::Base64EncodeInto(bytes.data(), bytes.size(), out.data());
    return out;
}

// Stricter than the component's decoder, which reads settings files leniently: text a user
// types is refused unless it is Base64 throughout, so a typo is reported, not read as zeros.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4) return false;
    uint32_t bits = 0;
    int held = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding only at the end, at most two characters.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '=')) return false;
            ++padding;
            continue;
        }
        const char* at = std::strchr(kBase64Alphabet, c);
        // strchr also finds the alphabet's terminating null, so a null character needs its own
        // test.
        if (!c || !at) return false;
        // Bits gather at the low end and leave as a byte once 8 are held; the cast cuts off older
        // bits above them. "AQI=" gives the values 0, 16 and 8: after the second, 16 >> 4 is byte
        // 1, and after the third, 1032 >> 2 is 258, whose low 8 bits are byte 2.
        bits = (bits << 6) | static_cast<uint32_t>(at - kBase64Alphabet);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return padding <= 2;
}

std::string TypeText(EQuorvelSettingType type) { return Utf8(QuorvelSettings::TypeName(type)); }

// Compares in any letter case and takes "long" and "bool" as extra words. `type` is left alone
// when nothing matches.
bool ParseTypeName(std::string_view text, EQuorvelSettingType& type) {
    const std::string wanted = Lower(text);
    for (int t = 0; t < kQvSetT_NumTypes; ++t) {
        const std::string name = Lower(TypeText(static_cast<EQuorvelSettingType>(t)));
        if (wanted == name || (wanted == "long" && t == kQvSetT_LongInt) || (wanted == "bool" && t == kQvSetT_Boolean)) {
            type = static_cast<EQuorvelSettingType>(t);
            return true;
        }
    }
    return false;
}

}  // namespace qvctl
