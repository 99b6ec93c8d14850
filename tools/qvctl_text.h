// qvctl's words: UTF-8 output, setting names and file paths typed by a user, and setting
// values as text.
// Nothing here talks to the component; the catalogue gives names and types.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelSettingsIPC.h"

namespace qvctl {

std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view text);

// The full Windows path of a file as a user typed it: relative, absolute, or (under Wine) a
// Unix absolute path, which names that Unix file.
std::wstring FullPath(const std::string& file);

// Standard output and error carry UTF-8 with bare line feeds.
void PrepareStandardStreams();

// The console's output code page, switched for the lifetime of the object (the console is
// shared with the shell that started us, so it gets its own back).
class ConsoleOutputCodePage {
public:
    explicit ConsoleOutputCodePage(UINT codePage) : saved_(GetConsoleOutputCP()) {
        if (saved_) SetConsoleOutputCP(codePage);
    }
    ~ConsoleOutputCodePage() {
        if (saved_) SetConsoleOutputCP(saved_);
    }
    ConsoleOutputCodePage(const ConsoleOutputCodePage&) = delete;
    ConsoleOutputCodePage& operator=(const ConsoleOutputCodePage&) = delete;

private:
    UINT saved_;  // 0 without a console
};
void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));  // prefixed "qvctl: "

// The identifier of a setting typed by a user: the storage name, with or without its
// "kQvSet_" prefix, exactly or else without regard to letter case when only one name
// matches so; -1 when there is none.
int FindSetting(std::string_view typed);

// Up to `limit` storage names closest to `typed` (edit distance, letter case ignored),
// nearest first; empty when nothing is reasonably close.
std::vector<std::string> ClosestSettings(std::string_view typed, size_t limit = 3);

// "unknown setting 'x'; did you mean a, b or c?" (or a pointer to `qvctl list`).
std::string UnknownSettingMessage(std::string_view typed);

// "unknown command 'x'; did you mean a?" among `commands` (or a pointer to qvctl --help).
std::string UnknownCommandMessage(std::string_view typed, const std::vector<std::string>& commands);

// The value of one setting in the form of its catalogue type.
struct SettingValue {
    EQuorvelSettingType type = kQvSetT_Boolean;
    bool boolean = false;
    long integer = 0;
    float real = 0;
    std::vector<float> reals;
    std::vector<FltCouple> couples;
    std::vector<std::wstring> strings;
    std::vector<uint8_t> bytes;
};

// Parses `text` as a value of `type`:
//   Boolean          true/false (also 1/0, on/off, yes/no)
//   LongInt          a 32-bit integer, decimal or 0x hexadecimal
//   Float            a number
//   FloatArray       numbers separated by commas
//   FloatCoupleArray a:b couples separated by commas
//   ShortStringArray texts separated by commas (a backslash escapes a comma or a backslash)
//   ByteArray        Base64, or hexadecimal after "hex:" or "0x"
// String settings have no value form: the interface reads and writes no strings.
// On failure `why` says what was expected.
bool ParseValue(EQuorvelSettingType type, std::string_view text, SettingValue& value, std::string& why);

// The text form ParseValue reads back (byte arrays in Base64).
std::string FormatValue(const SettingValue& value);

std::string FormatFloat(float value);
std::string Base64Encode(const std::vector<uint8_t>& bytes);
bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes);

// The catalogue's type names, and the type a user names ("float", "FloatArray", ...).
std::string TypeText(EQuorvelSettingType type);
bool ParseTypeName(std::string_view text, EQuorvelSettingType& type);

}  // namespace qvctl
