/*
 * Builds JSON text by joining strings, with no document tree behind it. String does the escaping,
 * while Array and Object::Raw insert their values unchanged, so whatever reaches them must be JSON
 * already. Value and Refusal are built on these pieces.
 */
#include "qvctl_json.h"

#include <cmath>
#include <cstdio>

#include "qvctl_errors.h"

namespace qvctl::json {

std::string String(std::string_view utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below as control characters; the unsigned copy prevents that.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                } else {
                    out.push_back(c);  // UTF-8 passes through
                }
        }
    }
    return out + "\"";
}

std::string String(std::wstring_view text) { return String(Utf8(text)); }

// JSON has no infinity or NaN, so null stands in for them.
std::string Number(float value) { return std::isfinite(value) ? FormatFloat(value) : "null"; }

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Array(const std::vector<std::string>& items) {
    std::string out = "[";
    // The separator goes before each item but the first, so an empty list gives "[]".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

std::string Value(const SettingValue& value) {
    std::vector<std::string> items;
    switch (value.type) {
        case kQvSetT_Boolean: return Bool(value.boolean);
        case kQvSetT_LongInt: return std::to_string(value.integer);
        case kQvSetT_Float: return Number(value.real);
        case kQvSetT_FloatArray:
            for (float f : value.reals) items.push_back(Number(f));
            return Array(items);
        case kQvSetT_FloatCoupleArray:
            // Each couple becomes an inner array, so (1, 2) and (3, 4) give [[1, 2], [3, 4]].
            for (const FltCouple& c : value.couples) items.push_back(Array({Number(c.fVal1), Number(c.fVal2)}));
            return Array(items);
        case kQvSetT_ShortStringArray:
            for (const std::wstring& s : value.strings) items.push_back(String(s));
            return Array(items);
        case kQvSetT_ByteArray: return String(Base64Encode(value.bytes));
        default: return "null";
    }
}

std::string Refusal(const std::string& call, HRESULT hr, bool positiveIsResult, const std::string& reason) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    Object o;
    o.Text("call", call).Text("hresult", hex).Int("code", static_cast<long>(hr)).Text("description",
                                                                                     DescribeHresult(hr, positiveIsResult));
    // The member is left out when there is no reason, not written as an empty string.
    if (!reason.empty()) o.Text("reason", reason);
    return o.str();
}

// The key is escaped here but the value is not. A non-empty body means a member came before, hence
// the comma. Returning the object lets calls be chained.
Object& Object::Raw(std::string_view key, const std::string& value) {
    if (!body_.empty()) body_ += ", ";
    body_ += String(key) + ": " + value;
    return *this;
}

}  // namespace qvctl::json
