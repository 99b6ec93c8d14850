// A strict JSON reader for checking qvctl's --json output: the whole text must be one
// document (RFC 8259 grammar), and the parsed values can be looked into.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // The member `key` of an object; a null value when there is none (or this is no object).
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    bool Has(const std::string& key) const { return members.count(key) != 0; }
};

// Parses `text` (surrounding white space allowed). False, with `error` saying where, when it
// is not exactly one JSON document.
bool ParseJson(std::string_view text, Json& value, std::string& error);

}  // namespace qvtest
