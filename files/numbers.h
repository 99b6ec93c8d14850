// Numbers of settings files: the reader's "%lf" conversion of attribute text, and the text
// the writer gives a float so that this conversion reads the same float back.
#pragma once

#include <cstddef>

namespace QuorvelSettings::Files {

// "%lf" on attribute text: leading white space skipped, the longest valid prefix converted,
// the rest ignored; no number gives 0. Decimal text is converted exactly (correctly rounded).
// `text` is zero-terminated, `size` its length.
double ReadNumber(const char* text, size_t size);

constexpr size_t kFloatTextSize = 32;

// The text of a finite float that ReadNumber, narrowed to float, reads back as the same
// float (the sign of zero included). It is the "%g" text (six significant digits, the
// shorter of fixed and exponent notation, two exponent digits at least) whenever that text
// reads back so, which keeps the bytes of files written with "%g" wherever they were
// exact; otherwise the shortest text that reads back so. Returns `buffer`, zero-terminated.
// A non-finite value gives "nan", "inf" or "-inf", which ReadNumber does not read back.
const char* FloatText(float value, char (&buffer)[kFloatTextSize]);

}  // namespace QuorvelSettings::Files
