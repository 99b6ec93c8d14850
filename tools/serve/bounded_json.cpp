/*
 * Bounds the JSON that comes in and the text made from JSON going out. ParseRequestJson scans the
 * raw characters before it parses, so a body nested too deep never becomes a value. For messages,
 * AppendExcerpt writes a value piece by piece until a budget is passed, and Clip trims the result.
 * No state is kept between calls.
 */
#include "bounded_json.h"

namespace qvctl::serve {

bool NestsWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so in "a\"[" the escaped quote does
            // not end the string and the bracket is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                // With limit 1, "[[1]]" is refused at its second bracket, where depth becomes 2.
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth) --depth;  // unbalanced text is the parser's to refuse
                break;
            default: break;
        }
    }
    return true;
}

bool ParseRequestJson(std::string_view text, nlohmann::json& value, std::string& why) {
    if (!NestsWithin(text, kJsonDepthLimit)) {
        why = "the request body nests deeper than " + std::to_string(kJsonDepthLimit) + " levels";
        return false;
    }
    value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        why = "the request body is not JSON";
        return false;
    }
    return true;
}

namespace {

// Appends `value` to `out` until `out` holds more than `budget` characters; the recursion
// stops at kJsonDepthLimit whatever the value holds.
void AppendExcerpt(const nlohmann::json& value, size_t depth, size_t budget, std::string& out) {
    if (out.size() > budget) return;
    if (!value.is_structured()) {
        out += value.dump();
        return;
    }
    const bool array = value.is_array();
    if (depth >= kJsonDepthLimit) {
        out += array ? "[...]" : "{...}";
        return;
    }
    out += array ? '[' : '{';
    bool first = true;
    // The loop goes on until the text is longer than the budget, not just equal to it, so Clip can
    // tell that something was left out.
    for (auto it = value.begin(); it != value.end() && out.size() <= budget; ++it) {
        if (!first) out += ',';
        first = false;
        if (!array) out += nlohmann::json(it.key()).dump() + ':';
        AppendExcerpt(it.value(), depth + 1, budget, out);
    }
    out += array ? ']' : '}';
}

}  // namespace

std::string Clip(const std::string& text, size_t maxChars) {
    if (text.size() <= maxChars) return text;
    // For maxChars 80 the cut starts at 77 to leave room for the dots, then moves back over UTF-8
    // continuation bytes (10xxxxxx) to a character's first byte.
    size_t cut = maxChars > 3 ? maxChars - 3 : 0;
    while (cut && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // inside a character
    return text.substr(0, cut) + "...";
}

std::string Excerpt(const nlohmann::json& value, size_t maxChars) {
    std::string text;
    AppendExcerpt(value, 0, maxChars, text);
    return Clip(text, maxChars);
}

}  // namespace qvctl::serve
