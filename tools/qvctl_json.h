// JSON text for qvctl's --json output: escaped strings, finite numbers, setting values and
// refusals. Each command prints one JSON document (watch: one object per line).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "qvctl_text.h"

namespace qvctl::json {

std::string String(std::string_view utf8);
std::string String(std::wstring_view text);
std::string Number(float value);  // the digits that read back the same float; null when not finite
std::string Bool(bool value);
std::string Array(const std::vector<std::string>& items);  // items are JSON already

// A setting value in its type's JSON form: true/false, a number, an array of numbers,
// an array of [first, second] pairs, an array of strings, or bytes as a Base64 string.
std::string Value(const SettingValue& value);

// {"call": ..., "hresult": "0x8000FFFF", "code": -2147418113, "description": ...}
// `reason`: the control's own description of the failure (its error object), when it gave one.
std::string Refusal(const std::string& call, HRESULT hr, bool positiveIsResult = false, const std::string& reason = {});

// Members are added in order; values are JSON already.
class Object {
public:
    Object& Raw(std::string_view key, const std::string& json);
    Object& Text(std::string_view key, std::string_view utf8) { return Raw(key, String(utf8)); }
    Object& Int(std::string_view key, long long value) { return Raw(key, std::to_string(value)); }
    Object& Flag(std::string_view key, bool value) { return Raw(key, Bool(value)); }
    std::string str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

}  // namespace qvctl::json
