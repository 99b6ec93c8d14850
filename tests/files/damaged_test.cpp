// Damaged and hostile settings files: every one loads without a crash and answers a clear
// failure or the value the format gives.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "files/text.h"
#include "files/xml_scan.h"
#include "every_setting.h"
#include "helpers.h"

using namespace QuorvelSettings;
using namespace qvfiles;

namespace {

// Saves a bank in which every setting was changed and returns the file's bytes, including the zero
// byte that ends it. Tests that edit or append to the text have to drop that byte first.
std::string FullFile() {
    CSettingsBank bank;
    ChangeEverySetting(bank);
    ScratchFolder folder;
    const std::wstring path = folder.File(L"full.qsx");
    EXPECT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    return ReadBytes(path);
}

// Values of every readable setting, as comparable bytes.
std::string Snapshot(const CSettingsBank& bank) {
    std::string s;
    for (int i = 0; i < kSettingCount; ++i) {
        const SettingTraits& t = bank.Traits(i);
        if (!t.supported) continue;
        const SettingValue& v = bank.Value(i);
        if (!IsArrayType(t.type)) {
            // Scalars are compared by their four raw bytes, so even a change from 0.0 to -0.0
            // would show.
            s.append(reinterpret_cast<const char*>(v.raw), 4);
        } else if (v.array.data) {
            // A string's count is in UTF-16 units of two bytes; the other arrays take their
            // element size from the type.
            const uint64_t n = t.type == kQvSetT_String ? v.array.count * 2 : v.array.count * ElementSize(t.type);
            s.append(static_cast<const char*>(v.array.data), static_cast<size_t>(n));
        }
        // The separator marks where a value ends, so an empty array followed by data does not look
        // the same as data followed by an empty array.
        s += '|';
    }
    return s;
}

// Passes a bare pointer, so the reader sees the text up to its first zero byte and not the length
// of the string.
EResult ReadText(const std::string& text, CSettingsBank& bank) {
    return ReadQsxDocument(bank, text.c_str(), AllSettings());
}

// The element nesting of a parsed document, measured without recursion.
size_t TreeDepth(const TiXmlNode* root) {
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            // Only elements add a level; text and comments take their parent's depth. With the
            // document itself at 0, <a><b/></a> gives 2.
            const size_t d = depth + (c->ToElement() ? 1 : 0);
            deepest = std::max(deepest, d);
            stack.push_back({c, d});
        }
    }
    return deepest;
}

// The most attributes on one element of a parsed document.
size_t MostAttributes(const TiXmlNode* root) {
    size_t most = 0;
    std::vector<const TiXmlNode*> stack{root};
    while (!stack.empty()) {
        const TiXmlNode* node = stack.back();
        stack.pop_back();
        if (const TiXmlElement* e = node->ToElement()) {
            size_t n = 0;
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++n;
            most = std::max(most, n);
        }
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) stack.push_back(c);
    }
    return most;
}

}  // namespace

TEST(Damaged, CutAtEveryByteOffset) {
    const std::string file = FullFile();
    ASSERT_GT(file.size(), 4000u);
    // One past the root's end tag. Any shorter cut leaves the root open and must be refused; from
    // here on all settings are present, and what follows the tag must not matter.
    const size_t end = file.find("</ZORPGSettings>") + std::strlen("</ZORPGSettings>");
    CSettingsBank whole;
    ASSERT_EQ(ReadText(file, whole), kResult_NoError);
    const std::string expected = Snapshot(whole);

    for (size_t n = 0; n <= file.size(); ++n) {
        // A fresh bank for each cut, so that values from an earlier, longer or shorter read cannot
        // make the snapshot match.
        CSettingsBank bank;
        const std::string cut = file.substr(0, n);
        const EResult r = ReadText(cut, bank);
        if (n < end) {
            ASSERT_EQ(r, kResult_CannotRead) << "cut at " << n;
        } else {
            ASSERT_EQ(r, kResult_NoError) << "cut at " << n;
            ASSERT_EQ(Snapshot(bank), expected) << "cut at " << n;
        }
    }
}

TEST(Damaged, CutFilesThroughReadQsxFile) {
    const std::string file = FullFile();
    ScratchFolder folder;
    const std::wstring path = folder.File(L"cut.qsx");
    // Starts with an empty file. The failure expected below holds as long as no multiple of 331
    // falls at or past the root's end tag, which depends on the length of the saved file.
    for (size_t n = 0; n <= file.size(); n += 331) {
        WriteBytes(path, file.substr(0, n));
        CSettingsBank bank;
        const std::string before = Snapshot(bank);
        const EResult r = ReadQsxFile(path.c_str(), AllSettings(), bank);
        EXPECT_EQ(r, kResult_CannotRead) << n;
        (void)before;
    }
    WriteBytes(path, file.substr(0, file.size() - 1));  // without the final zero byte
    CSettingsBank a, b;
    EXPECT_EQ(ReadQsxFile(path.c_str(), AllSettings(), a), kResult_NoError);
    EXPECT_EQ(ReadText(file, b), kResult_NoError);
    EXPECT_EQ(Snapshot(a), Snapshot(b));
}

TEST(Damaged, WrongAttributeTypes) {
    CSettingsBank bank;
    // Text that is no number reads as zero and does not fail the load: one bad value must not cost
    // the user the rest of the file. A string setting takes "42" as plain text.
    ASSERT_EQ(ReadText(Wrap("<kQvSet_SourceGainDB Value=\"minus six\"/><kQvSet_VolumeBoostState Value=\"true\"/>"
                            "<kQvSet_ReverbId Value=\"2.9e3\"/><kQvSet_GainDBFrontLeft Value=\"1e-999\"/>"
                            "<kQvSet_PulsegridGainBiquadCoef Count=\"three\"><Elem Value=\"1\"/></kQvSet_PulsegridGainBiquadCoef>"
                            "<kQvSet_PulsegridBloc1BiquadCoef Count=\"2\"><Elem Value=\"x\"/><Elem Value=\"&lt;\"/></kQvSet_PulsegridBloc1BiquadCoef>"
                            "<kQvSet_SavedApplicationName Value=\"42\"/>"),
                       bank),
              kResult_NoError);
    EXPECT_EQ(GetFloat(bank, kQvSet_SourceGainDB), 0.0f);
    EXPECT_FALSE(GetBool(bank, kQvSet_VolumeBoostState));
    // An integer is read up to the first character that is not a digit, so 2.9e3 gives 2 and not
    // 2900.
    EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 2);
    EXPECT_EQ(GetFloat(bank, kQvSet_GainDBFrontLeft), 0.0f);  // beyond the range, toward zero
    // The count "three" reads as zero, and the array follows the count: the Elem that is present
    // is not taken.
    EXPECT_TRUE(GetFloats(bank, kQvSet_PulsegridGainBiquadCoef).empty());
    EXPECT_EQ(GetFloats(bank, kQvSet_PulsegridBloc1BiquadCoef), (std::vector<float>{0, 0}));
    EXPECT_EQ(GetText(bank, kQvSet_SavedApplicationName), L"42");
}

TEST(Damaged, DuplicateAttributeIsASyntaxError) {
    CSettingsBank bank;
    EXPECT_EQ(ReadText(Wrap("<kQvSet_ReverbId Value=\"1\" Value=\"2\"/>"), bank), kResult_CannotRead);
}

TEST(Damaged, ImpossibleCounts) {
    // These counts fail the load, unlike a word, which reads as zero. "-0.5" is in the list
    // because cutting off its fraction first would turn it into a harmless zero; the sign has to
    // be seen before that.
    for (const char* count : {"1e30", "NaN", "-1", "1e308", "-0.5"}) {
        CSettingsBank bank;
        EXPECT_EQ(ReadText(Wrap(std::string("<kQvSet_PulsegridGainBiquadCoef Count=\"") + count +
                                "\"><Elem Value=\"1\"/></kQvSet_PulsegridGainBiquadCoef>"),
                           bank),
                  kResult_OutOfMemory)
            << count;
    }
}

TEST(Damaged, CountTooLargeForMemoryFailsCleanly) {
    CSettingsBank bank;
    // 4e15 floats: representable in bytes, but no heap has them.
    EXPECT_EQ(ReadText(Wrap("<kQvSet_PulsegridGainBiquadCoef Count=\"1e15\"><Elem Value=\"1\"/>"
                            "</kQvSet_PulsegridGainBiquadCoef>"),
                       bank),
              kResult_OutOfMemory);
    // After the failed allocation the setting holds no block, so nothing can take the requested
    // count for real data.
    EXPECT_EQ(bank.Value(kQvSet_PulsegridGainBiquadCoef).array.data, nullptr);
}

TEST(Damaged, DeepNesting) {
    // 255 levels plus the root and Settings make 257, the first depth past the limit of 256. The
    // larger numbers are depths at which a recursive parser would be likely to exhaust its stack.
    for (size_t levels : {200000u, 5000u, 255u}) {
        std::string inner;
        for (size_t i = 0; i < levels; ++i) inner += "<a>";
        for (size_t i = 0; i < levels; ++i) inner += "</a>";
        CSettingsBank bank;
        EXPECT_EQ(ReadText(Wrap(inner), bank), kResult_CannotRead) << levels;  // root + Settings + levels > 256
    }
    {
        std::string inner;  // exactly the limit: root, Settings and 254 levels
        for (int i = 0; i < 254; ++i) inner += "<a>";
        for (int i = 0; i < 254; ++i) inner += "</a>";
        CSettingsBank bank;
        // The setting stands after the nested elements, back at the third level, so reading it
        // also shows that closed elements no longer count.
        EXPECT_EQ(ReadText(Wrap(inner + "<kQvSet_ReverbId Value=\"3\"/>"), bank), kResult_NoError);
        EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 3);
    }
    {   // never closed, 10 MB of it
        std::string open;
        open.reserve(10 << 20);
        while (open.size() < (10u << 20)) open += "<a b='c'>";
        CSettingsBank bank;
        EXPECT_EQ(ReadText(open, bank), kResult_CannotRead);
    }
}

TEST(Damaged, MarkupInsideValuesAndCommentsIsNotNesting) {
    // 100000 start tags, far above the nesting limit, placed in turn in a comment, an attribute
    // value and a CDATA section. A scan that counted every "<" would refuse the document.
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "<a>";
    CSettingsBank bank;
    ASSERT_EQ(ReadText(Wrap("<!--" + many + "--><kQvSet_SavedApplicationName Value='" + many + "'/><![CDATA[" + many +
                            "]]><kQvSet_ReverbId Value=\"8\"/>"),
                       bank),
              kResult_NoError);
    EXPECT_EQ(GetText(bank, kQvSet_SavedApplicationName).size(), many.size());
    EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 8);
}

// TinyXML checks each attribute against all earlier ones of its element: without a bound, a
// few megabytes of attributes on one element take minutes (bench/files measures the worst
// case). An element with more attributes than a settings file puts on one is refused before
// parsing, wherever it stands, and the bank keeps what it held; up to the bound, documents of
// any size read as usual.
TEST(Damaged, ManyAttributesOnOneElement) {
    // Numbers the names a0, a1 and so on, because a repeated name is a syntax error and would
    // produce the expected failure for the wrong reason.
    auto attributes = [](size_t count, const char* value = "''") {
        std::string s;
        for (size_t i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=" + value;
        return s;
    };
    // The cases count an element's own attributes too: Value plus limit - 1 others is exactly the
    // limit, Value plus limit is one more. Elements without a Value need limit + 1 to exceed it.
    const size_t limit = Files::kMaxXmlAttributes;
    struct Case {
        const char* name;
        std::string text;
        EResult expected;
    } cases[] = {
        {"the limit on a setting", Wrap("<kQvSet_ReverbId Value=\"3\"" + attributes(limit - 1) + "/>"), kResult_NoError},
        {"one more", Wrap("<kQvSet_ReverbId Value=\"3\"" + attributes(limit) + "/>"), kResult_CannotRead},
        {"one more, bare values", Wrap("<kQvSet_ReverbId Value=3" + attributes(limit, "x") + " />"), kResult_CannotRead},
        {"one more on an Elem",
         Wrap("<kQvSet_PulsegridGainBiquadCoef Count=\"1\"><Elem Value=\"1\"" + attributes(limit) +
              "/></kQvSet_PulsegridGainBiquadCoef>"),
         kResult_CannotRead},
        {"one more on the root", "<ZORPGSettings" + attributes(limit + 1) + "><Settings/></ZORPGSettings>",
         kResult_CannotRead},
        {"one more on an element with content", Wrap("<x" + attributes(limit + 1) + "></x>"), kResult_CannotRead},
        {"one more after the setting", Wrap("<kQvSet_ReverbId Value=\"3\"/><x" + attributes(limit + 1) + "/>"),
         kResult_CannotRead},
        {"a megabyte of elements at the limit",
         Wrap([&] {
             // The bound applies to each element, not to the document: a megabyte of elements that
             // each sit at the limit must still load.
             const std::string element = "<x" + attributes(limit) + "/>";
             std::string s;
             while (s.size() < (1u << 20)) s += element;
             return s + "<kQvSet_ReverbId Value=\"3\"/>";
         }()),
         kResult_NoError},
    };
    for (const Case& c : cases) {
        CSettingsBank bank;
        // 9 differs from both the default 0 and the 3 in the files, so a refused document that was
        // partly applied, or that reset the bank, shows in the snapshot.
        SetLong(bank, kQvSet_ReverbId, 9);
        const std::string before = Snapshot(bank);
        EXPECT_EQ(ReadText(c.text, bank), c.expected) << c.name;
        if (c.expected == kResult_NoError) {
            EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 3) << c.name;
        } else {
            // EXPECT_TRUE on the comparison keeps the raw bytes of two whole snapshots out of the
            // failure message.
            EXPECT_TRUE(Snapshot(bank) == before) << c.name << ": the bank changed";
        }
    }
}

TEST(Damaged, TenMegabyteValues) {
    const std::string big(10 << 20, 'x');
    CSettingsBank bank;
    ASSERT_EQ(ReadText(Wrap("<kQvSet_SavedApplicationName Value=\"" + big + "\"/><kQvSet_ApplicationContextGUID Value=\"" +
                            std::string(10 << 20, 'A') + "\"/>"),
                       bank),
              kResult_NoError);
    EXPECT_EQ(GetText(bank, kQvSet_SavedApplicationName).size(), big.size());
    // Four Base64 characters carry three bytes, so 10485760 characters give 7864320 bytes.
    EXPECT_EQ(GetBytes(bank, kQvSet_ApplicationContextGUID).size(), (10u << 20) / 4 * 3);

    // The time limit is loose enough for a slow machine but catches number parsing whose cost
    // grows with the square of the length.
    const auto start = std::chrono::steady_clock::now();
    CSettingsBank numbers;
    ASSERT_EQ(ReadText(Wrap("<kQvSet_SourceGainDB Value=\"0." + std::string(10 << 20, '0') + "1\"/><kQvSet_ReverbId Value=\"" +
                            std::string(10 << 20, '7') + "\"/>"),
                       numbers),
              kResult_NoError);
    // The single 1 stands more than ten million places after the point, far below the smallest
    // float, so the value is zero. The long row of sevens stops at the largest 32-bit integer.
    EXPECT_EQ(GetFloat(numbers, kQvSet_SourceGainDB), 0.0f);
    EXPECT_EQ(GetLong(numbers, kQvSet_ReverbId), 2147483647);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Damaged, InvalidUtf8) {
    const char* cases[] = {
        "<kQvSet_SavedApplicationName Value=\"\xFF\xFE\xC0\x80\xED\xA0\"/>",
        "<kQvSet_SavedApplicationName Value=\"\xE0\"/><kQvSet_ReverbId Value=\"6\"/>",
        "<kQvSet_Saved\xE9pplicationName Value=\"x\"/><kQvSet_ReverbId Value=\"6\"/>",
        "<\xF0\x9F kQvSet_ReverbId Value=\"6\"/>",
    };
    // Text that is not valid UTF-8 is taken byte by byte, each byte becoming the character with
    // the same code: 0x80 gives U+0080, not the euro sign of code page 1252. In the third case the
    // damaged element name matches no setting, so the string stays empty. A null entry means that
    // either outcome is accepted.
    const wchar_t* expected[] = {L"\u00ff\u00fe\u00c0\u0080\u00ed\u00a0", L"\u00e0", L"", nullptr};
    for (size_t i = 0; i < std::size(cases); ++i) {
        CSettingsBank bank;
        const EResult r = ReadText(Wrap(cases[i]), bank);
        if (expected[i]) {
            ASSERT_EQ(r, kResult_NoError) << i;
            EXPECT_EQ(GetText(bank, kQvSet_SavedApplicationName), expected[i]) << i;
            // The first case holds no ReverbId. In the others it proves that a broken sequence did
            // not swallow the quote or tag after it.
            if (i > 0) {
                EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 6) << i;
            }
        } else {
            EXPECT_TRUE(r == kResult_NoError || r == kResult_CannotRead) << i;
        }
    }
}

TEST(Damaged, NoRootElement) {
    // None of these texts yields a root element. Some, such as a lone comment, are sound markup,
    // so the reader has to check for the root and not just for a parse error.
    for (const char* text : {"", " \r\n\t", "<?xml version=\"1.0\" ?>", "<!-- only a comment -->", "just text",
                             "\xEF\xBB\xBF", "<?xml version=\"1.0\" ?><!--c-->", "</ZORPGSettings>", "<", "<>",
                             "<?xml version=", "<![CDATA[x]]>"}) {
        CSettingsBank bank;
        EXPECT_EQ(ReadText(text, bank), kResult_CannotRead) << text;
    }
}

TEST(Damaged, RootWithoutSettings) {
    CSettingsBank bank;
    SetLong(bank, kQvSet_ReverbId, 4);
    // A root without Settings counts as a valid file that holds no settings. The load succeeds and
    // replaces the 4, whereas a refused document leaves the bank alone.
    EXPECT_EQ(ReadText("<ZORPGSettings><Other/></ZORPGSettings>", bank), kResult_NoError);
    EXPECT_EQ(GetLong(bank, kQvSet_ReverbId), 0);  // absent: default
}

TEST(Damaged, EmbeddedZeroEndsTheText) {
    std::string text = Wrap("<kQvSet_ReverbId Value=\"3\"/>");
    // The length is given explicitly because a plain "\0" literal would convert to an empty
    // string. The zero falls behind the opening tags, so the reader sees a document whose root is
    // never closed.
    text.insert(text.find("<kQvSet"), std::string("\0", 1));
    CSettingsBank bank;
    EXPECT_EQ(ReadQsxDocument(bank, text.c_str(), AllSettings()), kResult_CannotRead);
}

// Random damage to a valid file: bytes replaced, markup inserted, pieces cut out. The scan
// that guards TinyXML's recursion and its attribute checks must agree with TinyXML on every
// document it accepts.
TEST(Damaged, RandomMutationsAndScanAgreement) {
    // Without the final zero byte, pieces inserted at the end stay visible to the parser.
    const std::string file = FullFile().substr(0, FullFile().size() - 1);
    // A fixed seed makes every run apply the same edits, so a failing round can be repeated.
    std::mt19937 random(20240611);
    const char* pieces[] = {"<", ">", "/>", "\"", "'", "&", "&#x", ";", "<!--", "-->", "<![CDATA[", "]]>", "<?xml ",
                            "?>", "</", "=", " ", "\xC3", "\xA9", "\xEF\xBB\xBF", "<a>", "</a>", "<Elem Value='1'>",
                            " a='1'", " b=2", " c=\"3\""};
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = file;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                // Replacement bytes run from 1 to 255: a zero would end the text there and turn
                // the edit into a plain cut. The position may equal the size, which insert and
                // erase accept but indexing for a write does not.
                case 0: if (at < text.size()) text[at] = static_cast<char>(random() % 255 + 1); break;
                case 1: text.insert(at, pieces[random() % std::size(pieces)]); break;
                default: text.erase(at, std::min<size_t>(random() % 40, text.size() - at)); break;
            }
        }
        CSettingsBank bank;
        const EResult r = ReadText(text, bank);
        // Damage inside Base64 text can leave a length that is not a multiple of four, and damage
        // inside a Count an impossible number, so more than CannotRead is allowed.
        ASSERT_TRUE(r == kResult_NoError || r == kResult_CannotRead || r == kResult_InvalidParameter ||
                    r == kResult_OutOfMemory)
            << r;

        std::string utf8 = text;
        // The tree below is parsed as UTF-8, so text in any other encoding is left out of the
        // comparison.
        if (!Files::IsUtf8(utf8.data(), utf8.size())) continue;
        TiXmlDocument doc;
        doc.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
        // Agreement is required only where TinyXML builds a tree with a root; on broken markup
        // there is no reliable depth to compare with.
        if (doc.Error() || !doc.FirstChildElement()) continue;
        ++accepted;
        // The scan counts the elements open with content, where TinyXML recurses: all
        // levels of the tree, or all but an empty-element leaf at the bottom.
        const size_t depth = TreeDepth(&doc);
        EXPECT_TRUE(Files::XmlWithinLimits(utf8.c_str(), depth, SIZE_MAX)) << utf8;
        if (depth >= 2) {
            // For <a><b><c/></b></a> the depth is 3 but the scan counts 2, so a limit of 2 may
            // pass and 1 must fail. With content in c it counts 3. The guard keeps the unsigned
            // subtraction from wrapping to a huge limit.
            EXPECT_FALSE(Files::XmlWithinLimits(utf8.c_str(), depth - 2, SIZE_MAX)) << utf8;
        }
        // It counts the attributes of every element as TinyXML does.
        const size_t most = MostAttributes(&doc);
        // Attributes have no such slack: the exact maximum must pass and one less must fail.
        EXPECT_TRUE(Files::XmlWithinLimits(utf8.c_str(), SIZE_MAX, most)) << utf8;
        if (most >= 1) {
            EXPECT_FALSE(Files::XmlWithinLimits(utf8.c_str(), SIZE_MAX, most - 1)) << utf8;
        }
    }
    // Guards against an empty success, in which the edits broke nearly every document and hardly
    // anything was compared.
    EXPECT_GT(accepted, 100);
}

namespace {
// Carries the text to the thread and the result back. The result starts as an error, so a thread
// that never stored one fails the test.
struct StackRun {
    std::string text;
    EResult result = kResult_GenericError;
};
DWORD WINAPI ReadOnSmallStack(void* p) {
    auto* run = static_cast<StackRun*>(p);
    // The bank lives on the small stack too, as it would for a caller that loads settings on such
    // a thread.
    CSettingsBank bank;
    run->result = ReadQsxDocument(bank, run->text.c_str(), AllSettings());
    return 0;
}
}  // namespace

// The deepest document the reader accepts parses (and is destroyed) on a small thread
// stack: the nesting limit keeps TinyXML's recursion far from any thread's stack size.
TEST(Damaged, DeepestAcceptedDocumentFitsASmallStack) {
    StackRun run;
    std::string inner;
    for (int i = 0; i < 254; ++i) inner += "<a b='c'>";
    for (int i = 0; i < 254; ++i) inner += "</a>";
    run.text = Wrap(inner);
    // The flag makes 256 KB the reserved size of the stack. Without it the number would be the
    // initial commit, and the thread would get at least the executable's default reserve, which
    // would prove little.
    HANDLE thread = CreateThread(nullptr, 256 * 1024, ReadOnSmallStack, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread works on run, a local of this test, so the result is read after the wait has
    // confirmed that the thread ended.
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(run.result, kResult_NoError);
}
