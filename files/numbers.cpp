#include "files/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace QuorvelSettings::Files {
namespace {

// The "%g" text of `value`, as the C runtime prints it, made with std::to_chars, whose
// general format with a precision is defined as printf's.
char* PercentG(double value, char* first, char* last) {
    // Whole numbers below a million print as integers (the common case: states, counts,
    // gains in whole decibels); -0 keeps its sign, as "%g" does.
    if (value > -1e6 && value < 1e6 && value == static_cast<double>(static_cast<long long>(value))) {
        if (std::signbit(value)) *first++ = '-';
        return std::to_chars(first, last, std::llabs(static_cast<long long>(value))).ptr;
    }
    return std::to_chars(first, last, value, std::chars_format::general, 6).ptr;
}

// True when the text from `first` to `end` reads back as `value`; terminates it.
bool ReadsBackAs(char* first, char* end, float value) {
    *end = '\0';
    const float back = static_cast<float>(ReadNumber(first, static_cast<size_t>(end - first)));
    return std::memcmp(&back, &value, sizeof(float)) == 0;
}

}  // namespace

double ReadNumber(const char* text, size_t size) {
    // std::from_chars reads strtod's syntax but for the sign and hexadecimal forms, and is far
    // faster than the C runtime's strtod: use it for the common decimal case, strtod else.
    const char* p = text;
    const char* const end = text + size;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    const bool negative = p < end && *p == '-';
    const char* digits = p + ((p < end && (*p == '-' || *p == '+')) ? 1 : 0);
    const bool hex = end - digits >= 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x';
    if (!hex && digits < end && *digits != '-' && *digits != '+') {
        double d = 0.0;
        const auto r = std::from_chars(digits, end, d, std::chars_format::general);
        if (r.ec == std::errc()) return negative ? -d : d;
        if (r.ec == std::errc::invalid_argument) return 0.0;
        // Out of range: strtod's answer (an infinity or a value rounded toward zero).
    }
    char* stop = nullptr;
    const double d = std::strtod(text, &stop);
    return stop == text ? 0.0 : d;
}

const char* FloatText(float value, char (&buffer)[kFloatTextSize]) {
    char* const last = buffer + kFloatTextSize - 1;
    if (!std::isfinite(value)) {
        std::strcpy(buffer, std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf");
        return buffer;
    }
    char* end = PercentG(static_cast<double>(value), buffer, last);
    if (!ReadsBackAs(buffer, end, value)) {
        // The shortest text that reads back as the float when read as a float. The reader
        // reads a double and narrows it, and that double rounding misses for a few floats
        // (7.038531e-26 is one): those get the shortest text of their exact double, which
        // reads back exactly.
        end = std::to_chars(buffer, last, value).ptr;
        if (!ReadsBackAs(buffer, end, value)) {
            end = std::to_chars(buffer, last, static_cast<double>(value)).ptr;
            *end = '\0';
        }
    }
    return buffer;
}

}  // namespace QuorvelSettings::Files
