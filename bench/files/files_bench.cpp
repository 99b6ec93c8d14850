// Settings files: save and load of a bank with every supported setting changed from its
// default, against the floor of TinyXML building, printing and parsing the same document.
//
//   Document level:  WriteQsxDocument vs TinyXML build + print of the same tree;
//                    ReadQsxDocument  vs TinyXML parse of the same text.
//   File level:      SaveQsxFile (document, CR LF, temporary file, flush, rename) and
//                    ReadQsxFile (whole-file read, document) against the same floors, and
//                    against the bare file operations they are made of.
//   Hostile documents: the worst cases of TinyXML's attribute checks, against a parse of
//                    a harmless document of the same size.
//
// On a shared machine compare the "_min" rows of a run with repetitions:
//   files_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <windows.h>
#include <aclapi.h>

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "files/file_io.h"
#include "files/qsx.h"
#include "files/xml_scan.h"
#include "tests/files/every_setting.h"

using namespace QuorvelSettings;

namespace {

// The fastest repetition: on a shared machine the least disturbed one is the best estimate.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const CSettingsBank& Bank() {
    static CSettingsBank* bank = [] {
        auto* b = new CSettingsBank;
        qvfiles::ChangeEverySetting(*b);
        return b;
    }();
    return *bank;
}

SettingSelection All() { return SettingSelection().set(); }

const std::string& Text() {
    static const std::string text = [] {
        HeapBlock<char> t;
        WriteQsxDocument(Bank(), All(), t);
        return std::string(t.get());
    }();
    return text;
}

// The tree of the document as plain data, so that the floor builds it with TinyXML alone.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Node> children;
    // The attribute's number where a plain writer sets it with TinyXML's double setter
    // (Boolean and Float values, float-array counts and entries); NaN marks a text attribute.
    std::vector<double> numbers;
};
const Node& Tree() {
    static const Node tree = [] {
        TiXmlDocument doc;
        doc.Parse(Text().c_str(), nullptr, TIXML_ENCODING_UTF8);
        Node settings{"Settings", {}, {}, {}};
        const TiXmlNode* s = doc.FirstChildElement()->FirstChild("Settings");
        auto convert = [](const TiXmlElement* e, auto& self) -> Node {
            Node n{e->ValueStr(), {}, {}, {}};
            std::wstring wide(n.name.begin(), n.name.end());
            const int id = FindSettingByName(wide.c_str());
            const bool numeric = n.name == "Elem" ||
                                 (id >= 0 && (kCatalogue[id].type == kQvSetT_Boolean || kCatalogue[id].type == kQvSetT_Float ||
                                              kCatalogue[id].type == kQvSetT_FloatArray));
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
                n.attributes.push_back({a->NameTStr(), a->ValueStr()});
                n.numbers.push_back(numeric ? a->DoubleValue() : std::nan(""));
            }
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) n.children.push_back(self(c, self));
            return n;
        };
        for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) settings.children.push_back(convert(c, convert));
        return settings;
    }();
    return tree;
}

// The tree built with TinyXML alone: from the finished attribute texts (`withDoubles`
// false), or with TinyXML's double setter ("%g") wherever the plain writer uses it.
TiXmlElement* Build(const Node& n, bool withDoubles) {
    auto* e = new TiXmlElement(n.name);
    for (size_t i = 0; i < n.attributes.size(); ++i) {
        if (withDoubles && !std::isnan(n.numbers[i]))
            e->SetDoubleAttribute(n.attributes[i].first.c_str(), n.numbers[i]);
        else
            e->SetAttribute(n.attributes[i].first, n.attributes[i].second);
    }
    for (const Node& c : n.children) e->LinkEndChild(Build(c, withDoubles));
    return e;
}

std::wstring TempPath(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

// ---- Document level ----

void WriteDocumentOnce() {
    HeapBlock<char> text;
    WriteQsxDocument(Bank(), All(), text);
    benchmark::DoNotOptimize(text.get());
}

void BM_WriteQsxDocument(benchmark::State& state) {
    for (auto _ : state) WriteDocumentOnce();
    state.SetBytesProcessed(state.iterations() * Text().size());
}
BENCHMARK(BM_WriteQsxDocument)->ComputeStatistics("min", Min);

// The document as TinyXML alone builds and prints it.
std::string BuildAndPrintOnce(const Node& tree, bool withDoubles) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* root = new TiXmlElement("ZORPGSettings");
    doc.LinkEndChild(root);
    root->LinkEndChild(new TiXmlComment(" Settings for ZORPG"));
    root->LinkEndChild(Build(tree, withDoubles));
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return printer.Str();
}

void BuildAndPrint(benchmark::State& state, bool withDoubles) {
    const Node& tree = Tree();
    for (auto _ : state) benchmark::DoNotOptimize(BuildAndPrintOnce(tree, withDoubles).data());
    state.SetBytesProcessed(state.iterations() * Text().size());
}

// The strictest floor: every attribute text ready, TinyXML only builds and prints.
void BM_Floor_TinyXmlBuildAndPrint(benchmark::State& state) { BuildAndPrint(state, false); }
BENCHMARK(BM_Floor_TinyXmlBuildAndPrint)->ComputeStatistics("min", Min);

// The floor as a plain TinyXML writer would write it: numbers through TinyXML's double setter ("%g").
void BM_Floor_TinyXmlBuildWithDoubleSetterAndPrint(benchmark::State& state) { BuildAndPrint(state, true); }
BENCHMARK(BM_Floor_TinyXmlBuildWithDoubleSetterAndPrint)->ComputeStatistics("min", Min);

void BM_Floor_TinyXmlPrintOnly(benchmark::State& state) {
    TiXmlDocument doc;
    doc.Parse(Text().c_str(), nullptr, TIXML_ENCODING_UTF8);
    for (auto _ : state) {
        TiXmlPrinter printer;
        printer.SetIndent("    ");
        printer.SetLineBreak("\n");
        doc.Accept(&printer);
        benchmark::DoNotOptimize(printer.Str().data());
    }
}
BENCHMARK(BM_Floor_TinyXmlPrintOnly)->ComputeStatistics("min", Min);

void BM_ReadQsxDocument(benchmark::State& state) {
    CSettingsBank bank;
    for (auto _ : state) benchmark::DoNotOptimize(ReadQsxDocument(bank, Text().c_str(), All()));
    state.SetBytesProcessed(state.iterations() * Text().size());
}
BENCHMARK(BM_ReadQsxDocument)->ComputeStatistics("min", Min);

void ParseOnce(const char* text) {
    TiXmlDocument doc;
    doc.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    benchmark::DoNotOptimize(doc.FirstChild());
}

void BM_Floor_TinyXmlParse(benchmark::State& state) {
    for (auto _ : state) ParseOnce(Text().c_str());
    state.SetBytesProcessed(state.iterations() * Text().size());
}
BENCHMARK(BM_Floor_TinyXmlParse)->ComputeStatistics("min", Min);

// ---- Hostile documents ----
// TinyXML checks each attribute against all earlier ones of its element, which costs time
// quadratic in their number; the reader refuses an element with more attributes than a
// settings file carries before parsing. Goal: every 10 MB document is read or refused
// within 1 s. Rows (the argument):
//   0, 1  one element with 20,000 or 160,000 attributes (0.8 s and 56 s without the bound);
//   2     10 MB of attributes on one element (over 250 s without the bound);
//   3     10 MB of elements with the most attributes accepted, which is read;
//   4     one element with the most attributes accepted, 10 MB of names that differ only
//         at their end, the dearest duplicate check the bound leaves;
//   5     10 MB of empty elements without attributes, the most nodes a document can have.
// The floors: TinyXML parsing a harmless document of the same size, one value holding all
// of its bytes; and for the documents that are read, TinyXML parsing the document itself.

std::string Attributes(size_t count) {
    std::string s;
    char name[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof(name), " a%06zu=''", i);
        s += name;
    }
    return s;
}

std::string Wrapped(const std::string& inner) {
    return "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <Settings>\n" + inner + "\n    </Settings>\n</ZORPGSettings>\n";
}

constexpr size_t kTenMegabytes = 10u << 20;

const std::string& HostileText(int64_t kind) {
    static std::map<int64_t, std::string> texts;
    std::string& text = texts[kind];
    if (!text.empty()) return text;
    const std::string setting = "<kQvSet_ReverbId Value=\"3\"";
    switch (kind) {
        case 0: text = Wrapped(setting + Attributes(20000) + "/>"); break;
        case 1: text = Wrapped(setting + Attributes(160000) + "/>"); break;
        case 2: text = Wrapped(setting + Attributes(kTenMegabytes / 11) + "/>"); break;  // 11 bytes each
        case 3: {
            const std::string element = "<x" + Attributes(Files::kMaxXmlAttributes) + "/>";
            std::string inner;
            while (inner.size() < kTenMegabytes) inner += element;
            text = Wrapped(inner + setting + "/>");
            break;
        }
        case 5: {
            std::string inner;
            while (inner.size() < kTenMegabytes) inner += "<x/>";
            text = Wrapped(inner + setting + "/>");
            break;
        }
        default: {
            const std::string prefix(kTenMegabytes / Files::kMaxXmlAttributes, 'n');
            std::string element = "<x";
            char tail[32];
            for (size_t i = 0; i < Files::kMaxXmlAttributes; ++i) {
                std::snprintf(tail, sizeof(tail), "%02zu=''", i);
                element += " " + prefix + tail;
            }
            text = Wrapped(element + "/>" + setting + "/>");
            break;
        }
    }
    return text;
}

void BM_ReadHostileDocument(benchmark::State& state) {
    const std::string& text = HostileText(state.range(0));
    EResult r = kResult_NoError;
    for (auto _ : state) {
        CSettingsBank bank;
        benchmark::DoNotOptimize(r = ReadQsxDocument(bank, text.c_str(), All()));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["refused"] = r == kResult_CannotRead;
}
BENCHMARK(BM_ReadHostileDocument)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Min);

void BM_Floor_TinyXmlParseOneValue(benchmark::State& state) {
    const std::string text =
        Wrapped("<kQvSet_SavedApplicationName Value=\"" + std::string(HostileText(state.range(0)).size(), 'x') + "\"/>");
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(doc.FirstChild());
    }
}
BENCHMARK(BM_Floor_TinyXmlParseOneValue)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Min);

void BM_Floor_TinyXmlParseHostile(benchmark::State& state) {
    const std::string& text = HostileText(state.range(0));
    for (auto _ : state) {
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        benchmark::DoNotOptimize(doc.FirstChild());
    }
}
BENCHMARK(BM_Floor_TinyXmlParseHostile)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Min);

// ---- File level ----

void BM_SaveQsxFile(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_bench_save.qsx");
    for (auto _ : state) benchmark::DoNotOptimize(SaveQsxFile(Bank(), path.c_str(), All()));
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_SaveQsxFile)->UseRealTime()->ComputeStatistics("min", Min);

// The bare file operations of a save: create, write, flush, rename over the old file.
void BM_Floor_WriteFlushRename(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_bench_raw.qsx"), temp = path + L".tmp";
    const std::string& bytes = Text();
    for (auto _ : state) {
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        FlushFileBuffers(h);
        CloseHandle(h);
        MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_Floor_WriteFlushRename)->UseRealTime()->ComputeStatistics("min", Min);

// The calls an atomic replace that keeps the old file's security cannot avoid: the old
// file's attributes and DACL by name, a side file created with that DACL, its bytes, flushed
// and closed, and one rename over the old file.
void SecureReplaceOnce(const std::wstring& path, const std::wstring& temp, const std::string& bytes) {
    benchmark::DoNotOptimize(GetFileAttributesW(path.c_str()));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    FlushFileBuffers(h);
    CloseHandle(h);
    LocalFree(sd);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void CreateEmptyFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(h);
}

void BM_Floor_SecureReplace(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_bench_secure.qsx"), temp = path + L".tmp";
    CreateEmptyFile(path);
    for (auto _ : state) SecureReplaceOnce(path, temp, Text());
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_Floor_SecureReplace)->UseRealTime()->ComputeStatistics("min", Min);

void BM_ReadQsxFile(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_bench_read.qsx");
    SaveQsxFile(Bank(), path.c_str(), All());
    CSettingsBank bank;
    for (auto _ : state) benchmark::DoNotOptimize(ReadQsxFile(path.c_str(), All(), bank));
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_ReadQsxFile)->UseRealTime()->ComputeStatistics("min", Min);

// Opens, reads and closes the file.
HeapBlock<char> ReadWholeFileOnce(const std::wstring& path) {
    HeapBlock<char> bytes;
    size_t size = 0;
    Files::ReadWholeFile(path.c_str(), bytes, size);
    return bytes;
}

// The bare file operations of a load: open, read the whole file, close.
void BM_Floor_ReadWholeFile(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_bench_rawread.qsx");
    SaveQsxFile(Bank(), path.c_str(), All());
    for (auto _ : state) benchmark::DoNotOptimize(ReadWholeFileOnce(path).get());
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_Floor_ReadWholeFile)->UseRealTime()->ComputeStatistics("min", Min);

// ---- Side by side ----
// The goal rows: each operation and its floor alternate in one loop (bench/paired.h), so a
// drift of this shared machine between two benchmarks does not show as a ratio.

void BM_Pair_WriteQsxDocument(benchmark::State& state) {
    const Node& tree = Tree();
    qvbench::Paired(
        state, [](int64_t) { WriteDocumentOnce(); },
        [&](int64_t) { benchmark::DoNotOptimize(BuildAndPrintOnce(tree, false).data()); });
}
BENCHMARK(BM_Pair_WriteQsxDocument);

void BM_Pair_ReadQsxDocument(benchmark::State& state) {
    CSettingsBank bank;
    qvbench::Paired(
        state, [&](int64_t) { benchmark::DoNotOptimize(ReadQsxDocument(bank, Text().c_str(), All())); },
        [&](int64_t) { ParseOnce(Text().c_str()); });
}
BENCHMARK(BM_Pair_ReadQsxDocument);

// The floor prints the document with TinyXML and writes it by an atomic replace that keeps
// the old file's DACL, into a file of its own.
void BM_Pair_SaveQsxFile(benchmark::State& state) {
    const Node& tree = Tree();
    const std::wstring path = TempPath(L"qv_pair_save.qsx");
    const std::wstring floorPath = TempPath(L"qv_pair_secure.qsx"), floorTemp = floorPath + L".tmp";
    SaveQsxFile(Bank(), path.c_str(), All());
    CreateEmptyFile(floorPath);
    qvbench::Paired(
        state, [&](int64_t) { benchmark::DoNotOptimize(SaveQsxFile(Bank(), path.c_str(), All())); },
        [&](int64_t) { SecureReplaceOnce(floorPath, floorTemp, BuildAndPrintOnce(tree, false)); });
    DeleteFileW(path.c_str());
    DeleteFileW(floorPath.c_str());
}
BENCHMARK(BM_Pair_SaveQsxFile);

// The floor reads the same file whole and parses its bytes with TinyXML.
void BM_Pair_ReadQsxFile(benchmark::State& state) {
    const std::wstring path = TempPath(L"qv_pair_read.qsx");
    SaveQsxFile(Bank(), path.c_str(), All());
    CSettingsBank bank;
    qvbench::Paired(
        state, [&](int64_t) { benchmark::DoNotOptimize(ReadQsxFile(path.c_str(), All(), bank)); },
        [&](int64_t) {
            const HeapBlock<char> bytes = ReadWholeFileOnce(path);
            if (bytes) ParseOnce(bytes.get());
        });
    DeleteFileW(path.c_str());
}
BENCHMARK(BM_Pair_ReadQsxFile);

}  // namespace

BENCHMARK_MAIN();
