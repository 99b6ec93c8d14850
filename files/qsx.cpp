// QSX settings files: the document writer and reader on TinyXML, and the file-level save
// and read.
#include "files/qsx.h"

#include <windows.h>

#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "files/base64.h"
#include "files/file_io.h"
#include "files/numbers.h"
#include "files/text.h"
#include "files/xml_scan.h"
#include "model/handles.h"

namespace QuorvelSettings {
namespace {

constexpr char kRootName[] = "ZORPGSettings";
constexpr char kComment[] = " Settings for ZORPG";
constexpr char kSettingsName[] = "Settings";
constexpr char kElemName[] = "Elem";
constexpr char kValueName[] = "Value";
constexpr char kCountName[] = "Count";

// A cell's array or string block is a block of the process heap, as HeapBlock holds them.
// Frees the cell's block; the cell is left empty.
void FreeBlock(SettingValue& cell) {
    const HeapBlock<uint8_t> old(static_cast<uint8_t*>(cell.array.data));
    cell.array = {nullptr, 0};
}

// Hands `block` of `count` elements to the cell, whose old block is freed.
template <typename T>
void GiveBlock(SettingValue& cell, HeapBlock<T>& block, uint64_t count) {
    FreeBlock(cell);
    cell.array = {block.release(), count};
}

// ---- Setting names as document text ------------------------------------------------------

struct NameTable {
    std::array<std::string, kSettingCount> names;  // UTF-8 element name of each setting
    std::unordered_map<std::string_view, int> ids;

    NameTable() {
        ids.reserve(kSettingCount * 2);
        for (int i = 0; i < kSettingCount; ++i) {
            const wchar_t* wide = kCatalogue[i].name;
            Files::AppendUtf8(wide, std::wcslen(wide), names[i]);
            ids.emplace(names[i], i);
        }
    }
    int Find(const std::string& name) const {
        const auto it = ids.find(name);
        return it == ids.end() ? -1 : it->second;
    }
};

const NameTable& Names() {
    static const NameTable table;  // built once; C++ guarantees a thread-safe first use
    return table;
}

// ---- Writing ------------------------------------------------------------------------------

// The element of one setting with its text attribute "Value".
TiXmlElement* TextElement(const std::string& name, const std::string& value) {
    auto* element = new TiXmlElement(name);
    element->SetAttribute(std::string(kValueName), value);
    return element;
}

// The element of one setting with its number attribute "Value".
TiXmlElement* FloatElement(const std::string& name, float value) {
    char buffer[Files::kFloatTextSize];
    auto* element = new TiXmlElement(name);
    element->SetAttribute(kValueName, Files::FloatText(value, buffer));
    return element;
}

bool FloatArraysEqual(const ArrayCell& a, const ArrayCell& b) {
    if (a.count != b.count) return false;
    if (a.data == b.data) return true;
    if (!a.data || !b.data) return a.count == 0;
    const auto* x = static_cast<const float*>(a.data);
    const auto* y = static_cast<const float*>(b.data);
    for (uint64_t j = 0; j < a.count; ++j)
        if (!(x[j] == y[j])) return false;  // floating-point comparison: NaN differs
    return true;
}

bool AllFinite(const ArrayCell& a) {
    const auto* x = static_cast<const float*>(a.data);
    for (uint64_t j = 0; x && j < a.count; ++j)
        if (!std::isfinite(x[j])) return false;
    return true;
}

// Appends the element of setting `i` to `settings`, or nothing for a value that files
// leave out (the cases below).
EResult WriteSetting(const CSettingsBank& bank, int i, TiXmlElement& settings) {
    const SettingTraits& t = bank.Traits(i);
    const SettingValue& v = bank.Value(i);
    const std::string& name = Names().names[i];
    switch (t.type) {
        case kQvSetT_Boolean:
            if (v.raw[0] != t.def.raw[0]) {
                auto* element = new TiXmlElement(name);
                element->SetAttribute(kValueName, v.raw[0] ? "1" : "0");  // "%g" of 1.0 and 0.0
                settings.LinkEndChild(element);
            }
            break;
        case kQvSetT_LongInt:
            if (v.l != t.def.l) {
                char buffer[64];  // "%li"
                *std::to_chars(buffer, buffer + sizeof(buffer) - 1, v.l).ptr = '\0';
                auto* element = new TiXmlElement(name);
                element->SetAttribute(kValueName, buffer);
                settings.LinkEndChild(element);
            }
            break;
        // A float that is not finite is not written: the reader refuses such a value, and
        // one bad value must not make the whole file unreadable. It loads as its default.
        case kQvSetT_Float:
            if (!(v.f == t.def.f) && std::isfinite(v.f)) settings.LinkEndChild(FloatElement(name, v.f));
            break;
        case kQvSetT_FloatArray:
            if (!FloatArraysEqual(v.array, t.def.array) && AllFinite(v.array)) {
                char count[24];  // the exact count, which "%g" rounded to six digits
                *std::to_chars(count, count + sizeof(count) - 1, v.array.count).ptr = '\0';
                auto* element = new TiXmlElement(name);
                element->SetAttribute(kCountName, count);
                const auto* data = static_cast<const float*>(v.array.data);
                for (uint64_t j = 0; data && j < v.array.count; ++j) element->LinkEndChild(FloatElement(kElemName, data[j]));
                settings.LinkEndChild(element);
            }
            break;
        case kQvSetT_String:
            if (v.array.count && v.array.data) {
                std::string text;
                Files::AppendUtf8(static_cast<const wchar_t*>(v.array.data), static_cast<size_t>(v.array.count), text);
                settings.LinkEndChild(TextElement(name, text));
            }
            break;
        case kQvSetT_ByteArray:
            if (i != kQvSet_3DDatabase && v.array.count && v.array.data) {
                size_t length;
                if (!Files::Base64Length(v.array.count, length)) return kResult_OutOfMemory;
                std::string text(length, '\0');
                Files::Base64EncodeInto(static_cast<const uint8_t*>(v.array.data), v.array.count, text.data());
                settings.LinkEndChild(TextElement(name, text));
            }
            break;
        default:  // FloatCoupleArray, ShortStringArray: never written
            break;
    }
    return kResult_NoError;
}

// ---- Reading ------------------------------------------------------------------------------

// "%lf" on attribute text (see Files::ReadNumber); no attribute gives 0.
double ReadDouble(const std::string* text) { return text ? Files::ReadNumber(text->c_str(), text->size()) : 0.0; }

// "%li" on attribute text: leading white space skipped, the longest valid prefix converted,
// the rest ignored; no number gives 0.
long ReadLong(const std::string* text) {
    if (!text) return 0;
    char* end = nullptr;
    const long l = std::strtol(text->c_str(), &end, 0);
    return end == text->c_str() ? 0 : l;
}

const std::string* Attribute(const TiXmlElement& element, const char* name) {
    return element.Attribute(std::string(name));
}

bool IsAscii(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Replaces the array or string cell by a new block holding `count` elements of `bytes`
// bytes in all (for a string: count characters and a terminating zero), copied from
// `source`, or zero without one.
bool ReplaceBlock(SettingValue& cell, const void* source, size_t bytes, uint64_t count) {
    HeapBlock<uint8_t> block;
    if (!block.allocate(bytes)) return false;  // zeroed
    if (source && bytes) std::memcpy(block.get(), source, bytes);
    GiveBlock(cell, block, count);
    return true;
}

// The value of an absent array or string setting: a new copy of its default.
bool CopyDefault(const SettingTraits& t, SettingValue& cell) {
    const uint64_t count = t.def.array.count;
    const uint64_t bytes = t.type == kQvSetT_String ? (count + 1) * 2 : count * ElementSize(t.type);
    if (t.type == kQvSetT_String && !t.def.array.data) {
        if (!ReplaceBlock(cell, nullptr, 2, 0)) return false;
        return true;
    }
    return ReplaceBlock(cell, t.def.array.data, static_cast<size_t>(bytes), count);
}

// Float array from "Count" and its "Elem" children.
EResult ReadFloatArray(const TiXmlElement& element, SettingValue& cell) {
    const double wanted = ReadDouble(Attribute(element, kCountName));
    const TiXmlElement* first = element.FirstChildElement(kElemName);
    if (!first) return kResult_NoError;  // no "Elem": the value stays as it is

    // A count whose size in bytes cannot be represented (negative and NaN included) is an
    // allocation failure.
    constexpr double kLimit = 18446744073709551616.0 / sizeof(float);  // 2^64 / 4
    if (!(wanted >= 0.0) || !(wanted < kLimit) || wanted >= double(SIZE_MAX / sizeof(float))) {
        FreeBlock(cell);
        return kResult_OutOfMemory;
    }
    const uint64_t count = static_cast<uint64_t>(wanted);
    // Entries without an "Elem" (or with an "Elem" without "Value") are 0. A new block comes
    // zeroed from the heap, so a large "Count" with few "Elem" touches no more memory than
    // those entries need; a kept block is cleared beyond them.
    bool zeroed = false;
    if (!cell.array.data || cell.array.count < count) {
        FreeBlock(cell);
        HeapBlock<float> block;
        if (!block.allocate(count)) return kResult_OutOfMemory;
        GiveBlock(cell, block, 0);
        zeroed = true;
    }
    cell.array.count = count;
    auto* data = static_cast<float*>(cell.array.data);
    uint64_t j = 0;
    for (const TiXmlElement* e = first; e && j < count; e = e->NextSiblingElement(kElemName)) {
        const float f = static_cast<float>(ReadDouble(Attribute(*e, kValueName)));
        if (!std::isfinite(f)) return kResult_CannotRead;
        data[j++] = f;
    }
    if (j < count && !zeroed) std::memset(data + j, 0, static_cast<size_t>((count - j) * sizeof(float)));
    return kResult_NoError;
}

EResult ReadSetting(CSettingsBank& bank, int i, const TiXmlElement* element) {
    const SettingTraits& t = bank.Traits(i);
    SettingValue& cell = bank.Value(i);
    switch (t.type) {
        case kQvSetT_Boolean:
            if (!element) {
                cell = t.def;
            } else {
                const double d = ReadDouble(Attribute(*element, kValueName));
                cell = SettingValue{};
                cell.b = d != 0.0;  // NaN counts as true
            }
            return kResult_NoError;
        case kQvSetT_LongInt:
            if (!element) {
                cell = t.def;
            } else {
                cell = SettingValue{};
                cell.l = ReadLong(Attribute(*element, kValueName));
            }
            return kResult_NoError;
        case kQvSetT_Float:
            if (!element) {
                cell = t.def;
            } else {
                const float f = static_cast<float>(ReadDouble(Attribute(*element, kValueName)));
                if (!std::isfinite(f)) return kResult_CannotRead;
                cell = SettingValue{};
                cell.f = f;
            }
            return kResult_NoError;
        case kQvSetT_FloatArray:
            if (!element) return CopyDefault(t, cell) ? kResult_NoError : kResult_OutOfMemory;
            return ReadFloatArray(*element, cell);
        case kQvSetT_String: {
            if (!element) return CopyDefault(t, cell) ? kResult_NoError : kResult_OutOfMemory;
            const std::string* value = Attribute(*element, kValueName);
            HeapBlock<wchar_t> block;
            uint64_t count = 0;
            if (!Files::DecodeToHeap(value ? value->data() : "", value ? value->size() : 0, block, count))
                return kResult_OutOfMemory;
            GiveBlock(cell, block, count);
            return kResult_NoError;
        }
        case kQvSetT_ByteArray: {
            if (i == kQvSet_3DDatabase) return kResult_NoError;
            if (!element) return CopyDefault(t, cell) ? kResult_NoError : kResult_OutOfMemory;
            const std::string* value = Attribute(*element, kValueName);
            const char* chars = value ? value->data() : "";
            const size_t size = value ? value->size() : 0;
            HeapBlock<uint8_t> block;
            uint64_t count = 0;
            EResult r;
            if (IsAscii(chars, size)) {
                // ASCII text has the same characters in its UTF-16 form: decode it directly.
                r = Files::Base64Decode(chars, size, block, count);
            } else {
                // Other text is decoded from its UTF-16 form: the multiple-of-four check
                // counts UTF-16 units, not bytes.
                HeapBlock<wchar_t> wide;
                uint64_t length = 0;
                if (!Files::DecodeToHeap(chars, size, wide, length)) return kResult_OutOfMemory;
                r = Files::Base64Decode(wide.get(), static_cast<size_t>(length), block, count);
            }
            if (r != kResult_NoError) return r;
            GiveBlock(cell, block, count);
            return kResult_NoError;
        }
        default:  // FloatCoupleArray, ShortStringArray
            return kResult_NoError;
    }
}

}  // namespace

// ---- Interface ----------------------------------------------------------------------------

EResult WriteQsxDocument(const CSettingsBank& bank, SettingSelection selection, HeapBlock<char>& text) {
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* root = new TiXmlElement(kRootName);
    document.LinkEndChild(root);
    root->LinkEndChild(new TiXmlComment(kComment));
    auto* settings = new TiXmlElement(kSettingsName);
    root->LinkEndChild(settings);

    for (int i = 0; i < kSettingCount; ++i) {
        if (!selection.test(i) || !bank.Traits(i).supported) continue;
        const EResult r = WriteSetting(bank, i, *settings);
        if (r != kResult_NoError) return r;
    }

    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    const std::string& printed = printer.Str();
    HeapBlock<char> out;
    if (!out.allocateUninitialized(printed.size() + 1)) return kResult_OutOfMemory;
    std::memcpy(out.get(), printed.c_str(), printed.size() + 1);
    text = std::move(out);
    return kResult_NoError;
}

namespace {

EResult Refuse(QsxProblem* problem, EResult r, int line, std::wstring what) {
    if (problem) *problem = QsxProblem{line, std::move(what)};
    return r;
}

// Why a setting's value was refused, by the reader's answer.
const wchar_t* ValueProblem(EResult r) {
    switch (r) {
        case kResult_CannotRead: return L"a value is not a finite float";
        case kResult_InvalidParameter: return L"the value is no Base64 text (its length is not a multiple of 4)";
        case kResult_OutOfMemory: return L"the value does not fit in memory";
        default: return ResultMessage(r);
    }
}

}  // namespace

EResult ReadQsxDocument(CSettingsBank& bank, const char* text, SettingSelection selection, QsxProblem* problem) {
    if (!text || !*text) return Refuse(problem, kResult_CannotRead, 0, L"the document is empty");

    // Older files carry one byte per character: when the text is not UTF-8, read it so.
    std::string converted;
    const size_t length = std::strlen(text);
    if (!Files::IsUtf8(text, length)) {
        converted = Files::Latin1ToUtf8(text, length);
        text = converted.c_str();
    }
    if (Files::XmlRefusal refusal; !Files::XmlWithinLimits(text, Files::kMaxXmlDepth, Files::kMaxXmlAttributes, &refusal)) {
        const int line = 1 + static_cast<int>(std::count(text, text + refusal.offset, '\n'));
        return Refuse(problem, kResult_CannotRead, line,
                      refusal.kind == Files::XmlRefusal::kTooDeep            ? L"elements nest deeper than 256 levels"
                      : refusal.kind == Files::XmlRefusal::kTooManyAttributes ? L"an element has more than 16 attributes"
                                                                              : L"an element's markup is malformed");
    }

    TiXmlDocument document;
    document.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        const char* desc = document.ErrorDesc();  // TinyXML's texts are ASCII
        return Refuse(problem, kResult_CannotRead, document.ErrorRow(),
                      L"the XML does not parse: " + std::wstring(desc, desc + std::strlen(desc)));
    }
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) return Refuse(problem, kResult_CannotRead, 0, L"the document has no element");
    // Every lookup by name takes elements only: a comment's or a text's value is its text,
    // so "<!--Settings-->" would otherwise stand for the "Settings" element.
    const TiXmlElement* settings = root->FirstChildElement(kSettingsName);

    // The first child element of "Settings" of each setting name, found in one pass.
    std::array<const TiXmlElement*, kSettingCount> found{};
    if (settings) {
        const NameTable& names = Names();
        for (const TiXmlElement* e = settings->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const int id = names.Find(e->ValueStr());
            if (id >= 0 && !found[id]) found[id] = e;
        }
    }

    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = bank.Traits(i);
        if (!selection.test(i) || t.cls != kQvSetC_Control || !t.supported) continue;
        const EResult r = ReadSetting(bank, i, found[i]);
        if (r != kResult_NoError)
            return Refuse(problem, r, found[i] ? found[i]->Row() : 0, std::wstring(t.name) + L": " + ValueProblem(r));
    }
    return kResult_NoError;
}

EResult SaveQsxFile(const CSettingsBank& bank, const wchar_t* path, SettingSelection selection) {
    if (!path || !*path) return kResult_CannotOpen;
    selection &= ~NonTransferableSettings();
    HeapBlock<char> document;
    const EResult r = WriteQsxDocument(bank, selection, document);
    if (r != kResult_NoError) return r;
    const char* text = document.get();

    // The bytes a text-mode stream writes: every "\n" as CR LF, then the terminating zero.
    const size_t length = std::strlen(text);
    size_t lines = 0;
    for (const char* p = text; (p = std::strchr(p, '\n')); ++p) ++lines;
    std::string bytes;
    bytes.reserve(length + lines + 1);
    for (const char* p = text;;) {
        const char* nl = std::strchr(p, '\n');
        if (!nl) {
            bytes.append(p);
            break;
        }
        bytes.append(p, nl);
        bytes.append("\r\n", 2);
        p = nl + 1;
    }
    bytes.push_back('\0');
    const EResult written = Files::ReplaceFileContent(path, bytes.data(), bytes.size());
    if (written == kResult_NoError) return written;
    const unsigned long systemError = GetLastError();
    // Not the path: what a client passes stays out of the debugger output.
    return ReportError(L"SaveQsxFile", written, L"the settings file cannot be written (system error %lu)", systemError);
}

EResult ReadQsxFile(const wchar_t* path, SettingSelection selection, CSettingsBank& bank) {
    constexpr const wchar_t* kReporter = L"ReadQsxFile";
    const wchar_t* shown = path ? path : L"";
    HeapBlock<char> bytes;
    size_t size = 0;
    const EResult r = Files::ReadWholeFile(path, bytes, size);
    if (r != kResult_NoError) {
        const unsigned long systemError = GetLastError();
        return ReportError(kReporter, r, L"%ls: the file cannot be %ls (system error %lu)", shown,
                           r == kResult_CannotOpen ? L"opened" : L"read", systemError);
    }
    if (!size) return ReportError(kReporter, kResult_CannotRead, L"%ls: the file is empty", shown);
    selection &= ~NonTransferableSettings();
    QsxProblem problem;
    const EResult read = ReadQsxDocument(bank, bytes.get(), selection, &problem);
    if (read == kResult_NoError) return read;
    if (problem.line > 0)
        return ReportError(kReporter, read, L"%ls:%d: %ls", shown, problem.line, problem.what.c_str());
    return ReportError(kReporter, read, L"%ls: %ls", shown, problem.what.c_str());
}

}  // namespace QuorvelSettings
