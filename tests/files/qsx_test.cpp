// QSX documents: the example file byte for byte, the per-type writing and reading rules,
// numbers, Base64 and text outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "files/numbers.h"
#include "helpers.h"

using namespace QuorvelSettings;
using namespace qvfiles;

namespace {

// The example file, line by line (each followed by CR LF), then a zero byte.
std::string ExampleFile() {
    const char* lines[] = {
        "<?xml version=\"1.0\" ?>",
        "<ZORPGSettings>",
        "    <!-- Settings for ZORPG-->",
        "    <Settings>",
        "        <kQvSet_ApplicationContextGUID Value=\"AAAAAAAAAAAAAAAAAAAAAA==\" />",
        "        <kQvSet_SavedApplicationName Value=\"game.exe\" />",
        "        <kQvSet_VolumeBoostState Value=\"1\" />",
        "        <kQvSet_SourceGainDB Value=\"-6\" />",
        "        <kQvSet_ReverbId Value=\"2\" />",
        "        <kQvSet_PulsegridGainBiquadCoef Count=\"3\">",
        "            <Elem Value=\"1\" />",
        "            <Elem Value=\"0.5\" />",
        "            <Elem Value=\"-0.25\" />",
        "        </kQvSet_PulsegridGainBiquadCoef>",
        "    </Settings>",
        "</ZORPGSettings>",
    };
    std::string s;
    for (const char* line : lines) s += std::string(line) + "\r\n";
    // Has to be push_back: appending the literal "\0" would add nothing, as a C string ends at its
    // first zero.
    s.push_back('\0');
    return s;
}

// Sets five of the six settings in ExampleFile. The context GUID is left alone, because the writer
// prints it even at its default.
void FillExample(CSettingsBank& bank) {
    SetText(bank, kQvSet_SavedApplicationName, L"game.exe");
    SetBool(bank, kQvSet_VolumeBoostState, true);
    SetFloat(bank, kQvSet_SourceGainDB, -6.0f);
    SetLong(bank, kQvSet_ReverbId, 2);
    SetFloats(bank, kQvSet_PulsegridGainBiquadCoef, {1.0f, 0.5f, -0.25f});
}

// The lines of the "Settings" element's children in a printed document.
std::vector<std::string> SettingLines(const std::string& doc) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a line feed is not returned; the writer ends its documents with one.
    for (size_t nl; (nl = doc.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = doc.substr(start, nl - start);
        // Eight spaces and "<" mark the third level. "Elem" lines are indented by twelve and fall
        // out, but the closing tag of a float array matches too, so an array gives two lines.
        if (line.rfind("        <", 0) == 0) lines.push_back(line.substr(8));
    }
    return lines;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

EResult Read(CSettingsBank& bank, const std::string& doc, const SettingSelection& selection = AllSettings()) {
    return ReadQsxDocument(bank, doc.c_str(), selection);
}

// For comparisons where == is too weak: it takes -0.0 and 0.0 for equal, although they differ in
// the sign bit.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

TEST(QsxWrite, ExampleFileByteForByte) {
    CSettingsBank bank;
    FillExample(bank);
    ScratchFolder folder;
    const std::wstring path = folder.File(L"example.qsx");
    ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    // The line ends and the final zero belong to the file alone: SaveQsxFile adds them, whereas
    // the text from Document has plain line feeds.
    EXPECT_EQ(ReadBytes(path), ExampleFile());
}

TEST(QsxWrite, DefaultsGiveOnlyTheContextGuid) {
    CSettingsBank bank;
    // Byte arrays are written without a comparison with their default, so this one appears in an
    // untouched bank. Its 16 bytes make 24 Base64 characters, the last two of them padding.
    const std::vector<std::string> lines = SettingLines(Document(bank));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<kQvSet_ApplicationContextGUID Value=\"AAAAAAAAAAAAAAAAAAAAAA==\" />");
}

TEST(QsxWrite, EmptySelectionPrintsAnEmptySettingsTag) {
    CSettingsBank bank;
    FillExample(bank);
    // The root and its comment stay even when nothing is selected, and "Settings" shrinks to a
    // single tag.
    EXPECT_EQ(Document(bank, SettingSelection()),
              "<?xml version=\"1.0\" ?>\n<ZORPGSettings>\n    <!-- Settings for ZORPG-->\n    <Settings />\n"
              "</ZORPGSettings>\n");
}

TEST(QsxWrite, OnlySelectedSupportedSettingsInIdentifierOrder) {
    CSettingsBank bank;
    FillExample(bank);
    SettingSelection s;
    // Selected in another order than the one expected below, which shows that the output follows
    // the identifiers. kQvSet_EQState is selected as well but gives no line.
    s.set(kQvSet_ReverbId).set(kQvSet_VolumeBoostState).set(kQvSet_EQState);
    const std::vector<std::string> lines = SettingLines(Document(bank, s));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<kQvSet_VolumeBoostState Value=\"1\" />");
    EXPECT_EQ(lines[1], "<kQvSet_ReverbId Value=\"2\" />");
}

TEST(QsxWrite, NegativeZeroEqualsPositiveZero) {
    CSettingsBank bank;
    SetFloat(bank, kQvSet_ReverbGainDB, 0.0f);  // default -0.0
    EXPECT_FALSE(Contains(Document(bank), "kQvSet_ReverbGainDB"));

    CSettingsBank read;
    // Moved off the default first. Otherwise the check below would also pass if the reader skipped
    // absent settings.
    SetFloat(read, kQvSet_ReverbGainDB, 5.0f);
    ASSERT_EQ(Read(read, Document(bank)), kResult_NoError);
    // The sign is lost on the way: the bank held 0.0, which equals the default and is not written,
    // and loading brings back the default's -0.0.
    EXPECT_EQ(Bits(GetFloat(read, kQvSet_ReverbGainDB)), 0x80000000u);  // the default, -0.0
}

// A float that is not finite is never written: the reader refuses it, and one bad value must
// not make a whole profile unreadable. The setting loads back as its default.
TEST(QsxWrite, NonFiniteFloatsAreNotWritten) {
    CSettingsBank bank;
    SetFloat(bank, kQvSet_SourceGainDB, std::nanf(""));
    SetFloat(bank, kQvSet_GainDBFrontLeft, -std::numeric_limits<float>::infinity());
    // One infinite entry keeps the whole array out, its finite 1.0 included, since dropping one
    // entry would shift the others.
    SetFloats(bank, kQvSet_PulsegridGainBiquadCoef, {1.0f, std::numeric_limits<float>::infinity()});
    // A good value after the bad ones, to show that they cost the document nothing but themselves.
    SetLong(bank, kQvSet_ReverbId, 3);
    const std::string doc = Document(bank);
    EXPECT_FALSE(Contains(doc, "kQvSet_SourceGainDB")) << doc;
    EXPECT_FALSE(Contains(doc, "kQvSet_GainDBFrontLeft")) << doc;
    EXPECT_FALSE(Contains(doc, "kQvSet_PulsegridGainBiquadCoef")) << doc;
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 3);
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{0}));  // the default
}

// "%g" kept six digits, so many saved floats came back as other floats. A float is written as
// its "%g" text where that is exact (the bytes of older files stay), else as the shortest
// text that reads back as the same float.
TEST(QsxWrite, FloatsAreWrittenSoThatTheyReadBack) {
    CSettingsBank bank;
    // Six digits would give 0.123457, another float, so the shortest exact text takes over.
    // Likewise 1234567 would become 1.23457e+06.
    SetFloat(bank, kQvSet_SourceGainDB, 0.1234567f);
    SetFloat(bank, kQvSet_GainDBFrontLeft, 1e-05f);
    SetFloat(bank, kQvSet_GainDBFrontRight, 1234567.0f);
    SetFloat(bank, kQvSet_GainDBCenter, std::numeric_limits<float>::max());
    SetFloat(bank, kQvSet_GainDBSubwoofer, 16777217.0f);  // 16777216 as a float
    // Floats between 4 and 8 lie about 4.8e-7 apart. The stored neighbour of this literal has
    // -4.1234565 as its shortest text, so the last digit printed differs from the one typed.
    SetFloat(bank, kQvSet_GainDBRearLeft, -4.1234567f);
    SetFloat(bank, kQvSet_GainDBRearRight, 0.5f);
    const std::string doc = Document(bank);
    for (const char* line : {"<kQvSet_SourceGainDB Value=\"0.1234567\" />", "<kQvSet_GainDBFrontLeft Value=\"1e-05\" />",
                             "<kQvSet_GainDBFrontRight Value=\"1234567\" />", "<kQvSet_GainDBCenter Value=\"3.4028235e+38\" />",
                             "<kQvSet_GainDBSubwoofer Value=\"16777216\" />", "<kQvSet_GainDBRearLeft Value=\"-4.1234565\" />",
                             "<kQvSet_GainDBRearRight Value=\"0.5\" />"})
        EXPECT_TRUE(Contains(doc, line)) << line << "\n" << doc;

    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    // Compares bit patterns, so that a change of sign on a zero or of the last bit would show.
    for (EQuorvelSetting s : {kQvSet_SourceGainDB, kQvSet_GainDBFrontLeft, kQvSet_GainDBFrontRight, kQvSet_GainDBCenter,
                              kQvSet_GainDBSubwoofer, kQvSet_GainDBRearLeft, kQvSet_GainDBRearRight})
        EXPECT_EQ(Bits(GetFloat(read, s)), Bits(GetFloat(bank, s))) << s;
}

TEST(QsxRead, TwoAndThreeDigitExponents) {
    // Leading zeros in the exponent, a capital E, blanks in front and letters behind must all lead
    // to the same float.
    for (const char* text : {"1e-005", "1e-05", "1E-5", "  1e-05xyz"}) {
        CSettingsBank read;
        ASSERT_EQ(Read(read, Wrap(std::string("<kQvSet_SourceGainDB Value=\"") + text + "\" />")), kResult_NoError);
        EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), 1e-05f) << text;
    }
}

// A float value that is not finite once narrowed ("1e39" included) fails the read with
// kResult_CannotRead, as a Float setting and as a float-array entry, wherever it stands; the
// caller then applies nothing. Finite values beside it and a Boolean's "nan" (true) read as
// before.
TEST(QsxRead, NonFiniteFloatsFailTheRead) {
    // The largest float is about 3.4028235e38. "3.5e38" and "1e39" are finite as doubles and
    // become infinite when narrowed, so the check has to follow the narrowing. "1e999" overflows
    // the double already, and 0x1p128 is 2^128, just above the float range.
    for (const char* text : {"nan", "-nan", "inf", "-inf", "infinity", "1e39", "-1e39", "3.5e38", "1e999", "0x1p128"}) {
        SCOPED_TRACE(text);
        const std::string value = std::string("Value=\"") + text + "\"";
        for (const std::string& inner :
             {"<kQvSet_ReverbId Value=\"3\"/><kQvSet_SourceGainDB " + value + "/>",
              "<kQvSet_SourceGainDB " + value + "/><kQvSet_ReverbId Value=\"3\"/>",
              "<kQvSet_PulsegridGainBiquadCoef Count=\"2\"><Elem Value=\"1\"/><Elem " + value +
                  "/></kQvSet_PulsegridGainBiquadCoef>"}) {
            CSettingsBank read;
            EXPECT_EQ(Read(read, Wrap(inner)), kResult_CannotRead) << inner;
        }
    }
    // The accepted side of the limit: both ends of the float range, 1e-50, which narrows to 0 and
    // is finite, and 2^127.
    for (const char* text : {"3.4028235e38", "-3.4028235e38", "1e-50", "0x1p127"}) {
        CSettingsBank read;
        EXPECT_EQ(Read(read, Wrap(std::string("<kQvSet_SourceGainDB Value=\"") + text + "\"/>")), kResult_NoError) << text;
        EXPECT_TRUE(std::isfinite(GetFloat(read, kQvSet_SourceGainDB))) << text;
    }
    CSettingsBank read;
    EXPECT_EQ(Read(read, Wrap("<kQvSet_VolumeBoostState Value=\"nan\"/>")), kResult_NoError);
    EXPECT_TRUE(GetBool(read, kQvSet_VolumeBoostState));
    // Not selected: not read, so not refused.
    SettingSelection others = AllSettings();
    // The selection decides before the value is looked at, so a bad value in a setting the caller
    // did not ask for does no harm.
    others.reset(kQvSet_SourceGainDB);
    EXPECT_EQ(Read(read, Wrap("<kQvSet_SourceGainDB Value=\"inf\"/>"), others), kResult_NoError);
}

// Through the file: the read fails with kResult_CannotRead.
TEST(QsxFileRead, NonFiniteFloatInAFile) {
    ScratchFolder folder;
    const std::wstring path = folder.File(L"inf.qsx");
    // The good setting comes first, so the file is refused although part of it could be read.
    WriteBytes(path, Wrap("<kQvSet_ReverbId Value=\"3\"/><kQvSet_SourceGainDB Value=\"1e39\"/>"));
    CSettingsBank read;
    EXPECT_EQ(ReadQsxFile(path.c_str(), AllSettings(), read), kResult_CannotRead);
}

TEST(QsxWrite, BooleanAndLongRules) {
    CSettingsBank bank;
    SetBool(bank, kQvSet_QuorvelRenderState, false);  // default true
    // Written as a difference because 2147483648 does not fit a 32-bit long, so the plain literal
    // with a minus sign would have another type.
    SetLong(bank, kQvSet_ReverbFilterId, -2147483647 - 1);
    // What counts is the value, not whether the setting was ever assigned.
    SetLong(bank, kQvSet_PulsegridBarCount, 24);  // the default: not written
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "<kQvSet_QuorvelRenderState Value=\"0\" />"));
    EXPECT_TRUE(Contains(doc, "<kQvSet_ReverbFilterId Value=\"-2147483648\" />"));
    EXPECT_FALSE(Contains(doc, "kQvSet_PulsegridBarCount"));
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_FALSE(GetBool(read, kQvSet_QuorvelRenderState));
    EXPECT_EQ(GetLong(read, kQvSet_ReverbFilterId), -2147483647 - 1);
}

TEST(QsxWrite, FloatArrayEqualToDefaultIsNotWritten) {
    CSettingsBank bank;
    // The entries are compared, not the blocks that hold them.
    SetFloats(bank, kQvSet_PulsegridGainBiquadCoef, {0.0f});  // the default, a new block
    EXPECT_FALSE(Contains(Document(bank), "kQvSet_PulsegridGainBiquadCoef"));
    SetFloats(bank, kQvSet_PulsegridGainBiquadCoef, {-0.0f});  // compares equal
    EXPECT_FALSE(Contains(Document(bank), "kQvSet_PulsegridGainBiquadCoef"));
}

TEST(QsxWrite, FloatArrayDifferingInOneEntryIsWrittenWhole) {
    CSettingsBank bank;
    SetFloats(bank, kQvSet_PulsegridBloc1BiquadCoef, {0.25f});
    // Four of the five entries are 0 and still have to be written, because the reader fills an
    // array by position.
    SetFloats(bank, kQvSet_PulsegridBloc2BiquadCoef, {0.0f, 0.0f, 0.0f, 7.0f, 0.0f});
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "<kQvSet_PulsegridBloc1BiquadCoef Count=\"1\">\n            <Elem Value=\"0.25\" />\n"
                              "        </kQvSet_PulsegridBloc1BiquadCoef>"));
    EXPECT_TRUE(Contains(doc, "<kQvSet_PulsegridBloc2BiquadCoef Count=\"5\">\n"
                              "            <Elem Value=\"0\" />\n            <Elem Value=\"0\" />\n"
                              "            <Elem Value=\"0\" />\n            <Elem Value=\"7\" />\n"
                              "            <Elem Value=\"0\" />\n        </kQvSet_PulsegridBloc2BiquadCoef>"));
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridBloc2BiquadCoef), (std::vector<float>{0, 0, 0, 7, 0}));
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridBloc3BiquadCoef), (std::vector<float>{0}));  // absent: default
}

// "%g" rounded a count above 999,999 to six digits: the exact count is written.
TEST(QsxWrite, LargeFloatArrayCountIsExact) {
    CSettingsBank bank;
    // With six digits the count would read 1.23457e+06, that is 1234570, and the array would come
    // back with three extra zeros.
    SetFloats(bank, kQvSet_PulsegridBloc4BiquadCoef, std::vector<float>(1234567, 0.5f));
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "<kQvSet_PulsegridBloc4BiquadCoef Count=\"1234567\">"));
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridBloc4BiquadCoef), std::vector<float>(1234567, 0.5f));
}

TEST(QsxWrite, StringsAndByteArraysWithoutComparison) {
    CSettingsBank bank;
    // The text holds both kinds of quotes. The value is set in single quotes, and both kinds are
    // escaped inside it all the same. Tab and line feed go out as character references, because
    // XML parsers may turn raw ones in an attribute into spaces.
    SetText(bank, kQvSet_SavedFullPathFileName, L"a&b<c>\"d\"'e'\tf\ng");
    SetBytes(bank, kQvSet_ApplicationContextGUID, {});
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "<kQvSet_SavedFullPathFileName Value='a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;&#x09;f&#x0A;g' />"))
        << doc;
    EXPECT_FALSE(Contains(doc, "kQvSet_ApplicationContextGUID"));  // empty: not written
    EXPECT_FALSE(Contains(doc, "kQvSet_SavedApplicationName"));    // empty string: not written
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedFullPathFileName), L"a&b<c>\"d\"'e'\tf\ng");
    // An empty byte array does not survive a round trip: it is not written, and an absent setting
    // takes its default of 16 bytes.
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), std::vector<uint8_t>(16, 0));  // absent: default
}

TEST(QsxWrite, MonitorAndConstantSettingsAreWrittenButNotRead) {
    CSettingsBank bank;
    SetLong(bank, kQvSet_SourceAudioMask, 7);  // Monitor, default 3
    SetText(bank, kQvSet_StreamApplicationName, L"player.exe");
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "<kQvSet_SourceAudioMask Value=\"7\" />"));
    CSettingsBank read;
    // 9 is neither the 7 in the document nor the default 3, so the final check tells "left alone"
    // from both "read" and "reset".
    SetLong(read, kQvSet_SourceAudioMask, 9);
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetLong(read, kQvSet_SourceAudioMask), 9);  // untouched by reading
    EXPECT_EQ(GetText(read, kQvSet_StreamApplicationName), L"");
}

TEST(QsxFile, NonTransferableSettingsNeverWrittenNorRead) {
    CSettingsBank bank;
    SetFloat(bank, kQvSet_ReverbGainFactor, 0.75f);
    SetBool(bank, kQvSet_VolumeBoostState, true);
    ScratchFolder folder;
    const std::wstring path = folder.File(L"nt.qsx");
    // Selecting all settings does not override the rule: the non-transferable ones are left out of
    // the file.
    ASSERT_EQ(SaveQsxFile(bank, path.c_str(), AllSettings()), kResult_NoError);
    const std::string file = ReadBytes(path);
    EXPECT_FALSE(Contains(file, "kQvSet_ReverbGainFactor"));
    EXPECT_TRUE(Contains(file, "kQvSet_VolumeBoostState"));

    // A file that does carry it (and the other non-transferable names) changes nothing.
    WriteBytes(path, Wrap("<kQvSet_ReverbGainFactor Value=\"0.25\" />\n<kQvSet_3DDatabase Value=\"AQID\" />\n"
                          "<kQvSet_BassBoostType Value=\"3\" />"));
    CSettingsBank read;
    // Taken from the fresh bank, so the check holds whatever the default is.
    const float before = GetFloat(read, kQvSet_ReverbGainFactor);
    // WriteBytes stored plain line feeds and no zero byte at the end, so the file reader accepts
    // both forms and not just the one SaveQsxFile makes.
    ASSERT_EQ(ReadQsxFile(path.c_str(), AllSettings(), read), kResult_NoError);
    EXPECT_EQ(GetFloat(read, kQvSet_ReverbGainFactor), before);
    EXPECT_EQ(read.Value(kQvSet_3DDatabase).array.data, nullptr);  // not supported: never filled
}

TEST(QsxRead, ExampleReadsBack) {
    CSettingsBank read;
    const std::string file = ExampleFile();
    // The string has CR LF line ends and its own final zero; the document ends for the reader at
    // that zero.
    ASSERT_EQ(ReadQsxDocument(read, file.c_str(), AllSettings()), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"game.exe");
    EXPECT_TRUE(GetBool(read, kQvSet_VolumeBoostState));
    EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), -6.0f);
    EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 2);
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{1, 0.5f, -0.25f}));
}

TEST(QsxRead, OnlySelectedSettingsAreRead) {
    CSettingsBank read;
    SettingSelection s;
    s.set(kQvSet_ReverbId);
    // 3.0 is neither the -6 in the file nor the default -3. A setting outside the selection keeps
    // its value, while a selected one that is absent is reset, as the next test shows.
    SetFloat(read, kQvSet_SourceGainDB, 3.0f);
    ASSERT_EQ(Read(read, ExampleFile(), s), kResult_NoError);
    EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 2);
    EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), 3.0f);
}

TEST(QsxRead, AbsentSettingsTakeTheirDefaults) {
    CSettingsBank read;
    // One number, one string and one array are moved off their defaults first, so that the reset
    // is visible for different kinds of storage.
    SetFloat(read, kQvSet_SourceGainDB, 3.0f);
    SetText(read, kQvSet_SavedApplicationName, L"x");
    SetFloats(read, kQvSet_PulsegridGainBiquadCoef, {4, 5});
    ASSERT_EQ(Read(read, Wrap("")), kResult_NoError);
    EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), -3.0f);
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"");
    EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{0}));
}

TEST(QsxRead, PresentElementWithoutValue) {
    // An element without Value is not the same as no element: a number reads as 0 and a Boolean as
    // false, even where the default is something else.
    CSettingsBank read;
    SetText(read, kQvSet_SavedApplicationName, L"x");
    ASSERT_EQ(Read(read, Wrap("<kQvSet_QuorvelRenderState />\n<kQvSet_SavedApplicationName />\n"
                              "<kQvSet_SourceGainDB />\n<kQvSet_ReverbFilterId />")),
              kResult_NoError);
    EXPECT_FALSE(GetBool(read, kQvSet_QuorvelRenderState));  // default true
    EXPECT_EQ(GetLong(read, kQvSet_ReverbFilterId), 0);       // default 1
    EXPECT_EQ(GetFloat(read, kQvSet_SourceGainDB), 0.0f);     // default -3
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"");
}

TEST(QsxRead, NumbersAsPrefixes) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {{"12abc", 12}, {"abc", 0}, {"  42", 42}, {"-7.9", -7}, {"", 0}, {"0x10", 16}, {"99999999999", 2147483647}};
    // A number is read from the front as far as it goes. "12abc" gives 12, "-7.9" is cut towards
    // zero to -7, hexadecimal is understood, text without a number gives 0, and a value too large
    // for a long stops at 2147483647.
    for (const Case& c : cases) {
        CSettingsBank read;
        ASSERT_EQ(Read(read, Wrap(std::string("<kQvSet_ReverbId Value=\"") + c.text + "\" />")), kResult_NoError);
        EXPECT_EQ(GetLong(read, kQvSet_ReverbId), c.value) << c.text;
    }
    struct Flag {
        const char* text;
        bool value;
    } flags[] = {{"1", true}, {"0", false}, {"0.0", false}, {"-0", false}, {"2", true}, {"nan", true}, {"yes", false}, {"0.001", true}};
    // A flag is read as a number and is true unless that number is 0. So "0.001" is true, "yes"
    // holds no number and is false, and "nan" is true because it does not compare equal to 0.
    for (const Flag& f : flags) {
        CSettingsBank read;
        ASSERT_EQ(Read(read, Wrap(std::string("<kQvSet_VolumeBoostState Value=\"") + f.text + "\" />")), kResult_NoError);
        EXPECT_EQ(GetBool(read, kQvSet_VolumeBoostState), f.value) << f.text;
    }
}

TEST(QsxRead, OtherRootNameAndSettingsAfterOtherElements) {
    CSettingsBank read;
    // The root is taken whatever its name, and unknown elements in front of "Settings" are passed
    // over.
    ASSERT_EQ(Read(read, "<?xml version=\"1.0\"?><!-- c --><Other><x/><Settings><kQvSet_ReverbId Value=\"5\"/>"
                         "<kQvSet_ReverbId Value=\"6\"/></Settings><Settings><kQvSet_ReverbFilterId Value=\"3\"/></Settings></Other>"),
              kResult_NoError);
    EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 5);        // the first element of a name
    EXPECT_EQ(GetLong(read, kQvSet_ReverbFilterId), 1);  // the second "Settings" is not read
}

// A comment's, a text's or a CDATA section's value is its text: a lookup by name that took
// any node would take "<!--Settings-->" for the "Settings" element and load every setting
// at its default. "Settings", the setting elements and "Elem" are looked up among elements.
TEST(QsxRead, NodesOtherThanElementsAreNeverTakenForANamedElement) {
    const std::string settings =
        "<Settings><kQvSet_ReverbId Value=\"5\"/><kQvSet_PulsegridGainBiquadCoef Count=\"2\"><Elem Value=\"1\"/>"
        "<Elem Value=\"2\"/></kQvSet_PulsegridGainBiquadCoef></Settings>";
    auto root = [](const std::string& inner) { return "<?xml version=\"1.0\" ?><ZORPGSettings>" + inner + "</ZORPGSettings>"; };
    // Despite its name this inserts: `to` goes in front of the first place where `from` stands,
    // and `from` stays. With "Elem" as `to`, the array begins Elem<Elem Value="1"/>. `from` must
    // occur in the text, or std::string::replace throws.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = settings;
        s.replace(s.find(from), from.size(), to + from);
        return root(s);
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a comment before Settings", root("<!--Settings-->" + settings)},
        {"a text before Settings", root("Settings" + settings)},
        {"a CDATA section before Settings", root("<![CDATA[Settings]]>" + settings)},
        {"a comment before the setting", replace("<kQvSet_ReverbId", "<!--kQvSet_ReverbId-->")},
        {"a text before the setting", replace("<kQvSet_ReverbId", "kQvSet_ReverbId")},
        {"a comment before the first Elem", replace("<Elem Value=\"1\"", "<!--Elem-->")},
        {"a text before the first Elem", replace("<Elem Value=\"1\"", "Elem")},
    };
    for (const auto& c : cases) {
        CSettingsBank read;
        // Differs from the 5 in the document, so a lookup that misses the element cannot pass by
        // leaving the old value.
        SetLong(read, kQvSet_ReverbId, 9);
        ASSERT_EQ(Read(read, c.text), kResult_NoError) << c.name;
        EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 5) << c.name;
        // Both entries are checked: an "Elem" lookup that stopped at the inserted node would lose
        // the values or shift them by one.
        EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{1, 2})) << c.name;
    }
}

TEST(QsxRead, FloatArrayRules) {
    {   // no "Elem": the value stays as it was
        CSettingsBank read;
        // Not the default {0}, so the check tells an array left alone from one that was reset.
        // Here a Count of 3 without entries changes nothing.
        SetFloats(read, kQvSet_PulsegridGainBiquadCoef, {4, 5});
        ASSERT_EQ(Read(read, Wrap("<kQvSet_PulsegridGainBiquadCoef Count=\"3\" />")), kResult_NoError);
        EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{4, 5}));
    }
    {   // fewer "Elem" than Count: the rest 0; more: cut at Count; an "Elem" without Value: 0
        CSettingsBank read;
        ASSERT_EQ(Read(read, Wrap("<kQvSet_PulsegridGainBiquadCoef Count=\"4\"><Elem Value=\"1\"/><Elem/><Elem Value=\"3\"/>"
                                  "</kQvSet_PulsegridGainBiquadCoef><kQvSet_PulsegridBloc1BiquadCoef Count=\"1\"><Elem Value=\"1\"/>"
                                  "<Elem Value=\"2\"/></kQvSet_PulsegridBloc1BiquadCoef>")),
                  kResult_NoError);
        // Count decides the length and the elements fill it from the front. An "Elem" without
        // Value uses up its position, so the 3 lands at index 2, and index 3, with no element, is
        // 0.
        EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), (std::vector<float>{1, 0, 3, 0}));
        EXPECT_EQ(GetFloats(read, kQvSet_PulsegridBloc1BiquadCoef), (std::vector<float>{1}));
    }
    {   // no Count: 0 entries
        CSettingsBank read;
        ASSERT_EQ(Read(read, Wrap("<kQvSet_PulsegridGainBiquadCoef><Elem Value=\"1\"/></kQvSet_PulsegridGainBiquadCoef>")),
                  kResult_NoError);
        EXPECT_EQ(GetFloats(read, kQvSet_PulsegridGainBiquadCoef), std::vector<float>());
    }
}

TEST(QsxRead, ImpossibleCountsAreAllocationFailures) {
    // Not a number, infinite, negative or too large. 4.7e18 would fit a 64-bit count, but at 4
    // bytes an entry it needs 1.88e19 bytes, more than 2^64, so the multiplication has to be
    // guarded as well.
    for (const char* count : {"1e30", "nan", "-1", "-inf", "inf", "4.7e18"}) {
        CSettingsBank read;
        SetFloats(read, kQvSet_PulsegridGainBiquadCoef, {4, 5});
        EXPECT_EQ(Read(read, Wrap(std::string("<kQvSet_ReverbId Value=\"5\"/><kQvSet_PulsegridGainBiquadCoef Count=\"") +
                                  count + "\"><Elem Value=\"1\"/></kQvSet_PulsegridGainBiquadCoef>")),
                  kResult_OutOfMemory)
            << count;
        // The old array {4, 5} is gone, and the cell is left empty with pointer and count in
        // agreement. A failed read can therefore cost the bank a value it had.
        EXPECT_EQ(read.Value(kQvSet_PulsegridGainBiquadCoef).array.data, nullptr);
        EXPECT_EQ(read.Value(kQvSet_PulsegridGainBiquadCoef).array.count, 0u);
        // A failed read is not rolled back. A caller that wants all or nothing has to read into a
        // separate bank first.
        EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 5);  // read before it: keeps the file's value
    }
}

TEST(QsxRead, ByteArrayFailureEndsTheRead) {
    CSettingsBank read;
    EXPECT_EQ(Read(read, Wrap("<kQvSet_RenderBatchWriteState Value=\"1\"/><kQvSet_CaptureBatchWriteState Value=\"1\"/>"
                              "<kQvSet_ApplicationContextGUID Value=\"AAAAA\"/><kQvSet_VolumeBoostState Value=\"1\"/>")),
              kResult_InvalidParameter);
    // The bad value has five characters, and Base64 comes in groups of four. The read stops there,
    // and the checks below follow the order of the settings: two before it, the one that failed,
    // and one after it.
    EXPECT_TRUE(GetBool(read, kQvSet_RenderBatchWriteState));   // earlier: the file's values
    EXPECT_TRUE(GetBool(read, kQvSet_CaptureBatchWriteState));
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), std::vector<uint8_t>(16, 0));  // as it was
    EXPECT_FALSE(GetBool(read, kQvSet_VolumeBoostState));       // later: not read
}

TEST(QsxRead, ByteArrayValues) {
    CSettingsBank read;
    ASSERT_EQ(Read(read, Wrap("<kQvSet_ApplicationContextGUID Value=\"AQIDBAU=\"/>")), kResult_NoError);
    // Eight characters with one padding sign stand for 2 * 3 - 1 = 5 bytes.
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(Read(read, Wrap("<kQvSet_ApplicationContextGUID />")), kResult_NoError);  // no Value: empty
    // The same bank still held five bytes from the read before, so this shows that they are
    // cleared.
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), std::vector<uint8_t>());
    // Characters outside the alphabet count 0; the length counts characters, not bytes.
    ASSERT_EQ(Read(read, Wrap("<kQvSet_ApplicationContextGUID Value=\"QQ\xC3\xA9Q\"/>")), kResult_NoError);
    // The accented letter is two bytes but one character, which makes four characters with the
    // values 16, 16, 0 and 16. Their bits 010000 010000 000000 010000 regroup into 0x41, 0x00 and
    // 0x10. Counted in bytes, the length would be five.
    EXPECT_EQ(GetBytes(read, kQvSet_ApplicationContextGUID), (std::vector<uint8_t>{0x41, 0x00, 0x10}));
}

// ---- Text outside ASCII --------------------------------------------------------------------

TEST(QsxText, NonAsciiIsWrittenAsUtf8AndReadBack) {
    CSettingsBank bank;
    // Takes characters of two, three and four bytes in UTF-8. The one outside the first 65536 code
    // points is a surrogate pair in a Windows wide string and must become one four-byte sequence,
    // not two of three bytes.
    const std::wstring text = L"Caf\u00e9 \u2615 \U0001D11E \u00ff";
    SetText(bank, kQvSet_SavedApplicationName, text);
    const std::string doc = Document(bank);
    EXPECT_TRUE(Contains(doc, "Value=\"Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9D\x84\x9E \xC3\xBF\""));
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), text);
}

TEST(QsxText, AnyUtf16TextRoundTrips) {
    CSettingsBank bank;
    // Halves of surrogate pairs standing alone are not valid UTF-16, yet Windows file names may
    // contain them, so they must come through unchanged.
    std::wstring text = L"lone \xD800 high, lone \xDC00 low, zero ";
    // Added by itself, since a literal would end here. The document is handled as a C string on
    // both sides, so the writer cannot put a raw zero byte into it without losing what follows.
    text.push_back(L'\0');
    text += L" end";
    SetText(bank, kQvSet_SavedApplicationName, text);
    CSettingsBank read;
    ASSERT_EQ(Read(read, Document(bank)), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), text);
}

TEST(QsxText, OlderOneBytePerCharacterFilesAreRead) {
    // Bytes that are not UTF-8: each byte is one character. 0xE9 followed by a quote would
    // swallow the quote in TinyXML's UTF-8 parsing; here it must not.
    CSettingsBank read;
    ASSERT_EQ(Read(read, Wrap("<kQvSet_SavedApplicationName Value=\"caf\xE9\"/><kQvSet_SavedFullPathFileName "
                              "Value=\"C:\\Jeux\\\xC9t\xE9\\x.exe\"/><kQvSet_ReverbId Value=\"4\"/>")),
              kResult_NoError);
    // 0xE9 begins a three-byte sequence in UTF-8, but a quote follows it. The bytes are thus not
    // UTF-8, and each one stands for the character of the same number.
    EXPECT_EQ(GetText(read, kQvSet_SavedApplicationName), L"caf\u00e9");
    EXPECT_EQ(GetText(read, kQvSet_SavedFullPathFileName), L"C:\\Jeux\\\u00c9t\u00e9\\x.exe");
    // Proves that the parser found the end of both strings before it and went on to the next
    // element.
    EXPECT_EQ(GetLong(read, kQvSet_ReverbId), 4);
}

TEST(QsxText, AsciiRoundTripsExactly) {
    CSettingsBank bank;
    std::wstring ascii;
    // Includes the quotes, &, < and the control characters, which need escaping to survive in an
    // attribute. Zero is left to the test above.
    for (wchar_t c = 1; c < 128; ++c) ascii.push_back(c);
    SetText(bank, kQvSet_SavedFullPathFileName, ascii);
    CSettingsBank read;
    ASSERT_EQ(Read(read, Document(bank)), kResult_NoError);
    EXPECT_EQ(GetText(read, kQvSet_SavedFullPathFileName), ascii);
}

TEST(QsxText, EntityOutsideUnicodeDecodesBytewise) {
    CSettingsBank read;
    // Unicode ends at 0x10FFFF, so this reference is one past the last code point.
    ASSERT_EQ(Read(read, Wrap("<kQvSet_SavedApplicationName Value=\"a&#x110000;b\"/>")), kResult_NoError);
    const std::wstring text = GetText(read, kQvSet_SavedApplicationName);
    // Just the neighbours are pinned down: a bad reference must not swallow the text around it,
    // and what it turns into is left open.
    EXPECT_EQ(text.front(), L'a');
    EXPECT_EQ(text.back(), L'b');
}

TEST(QsxRead, NullText) {
    CSettingsBank bank;
    // A null document counts as unreadable and gives the same result code as a value that cannot
    // be read.
    EXPECT_EQ(ReadQsxDocument(bank, nullptr, AllSettings()), kResult_CannotRead);
}

// Every float the writer prints reads back as the same float, through the whole document;
// its text is the "%g" text wherever that reads back, and otherwise no longer than needed.
// The hard cases: the extremes, and floats whose shortest text, read as a double and
// narrowed as the reader does, rounds twice to a neighbour (7.038531e-26, found by checking
// all 2^32 floats).
TEST(QsxWrite, EveryFloatReadsBackAsItself) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-5f, 1e-4f, 123456.0f, 999999.0f, 999999.5f, 1e6f, 1e7f,
                                 16777215.0f, 16777216.0f, 16777218.0f, 0.1f, 1.0f / 3.0f, -4.1234567f, 0.1234567f,
                                 std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min()};
    // The bit patterns of 7.038531e-26 and its negative, given as bits so that the compiler's own
    // conversion of a literal plays no part.
    for (uint32_t bits : {0x15ae43fdu, 0x95ae43fdu}) {
        float f;
        std::memcpy(&f, &bits, 4);
        values.push_back(f);
    }
    std::mt19937 random(3);
    while (values.size() < 40000) {
        uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, 4);
        // Random bits spread over all magnitudes, but values of everyday size are rare among them.
        // The next line adds such values, from 0 to 1999.999 in steps of a thousandth.
        if (std::isfinite(f)) values.push_back(f);
        values.push_back(static_cast<float>(random() % 2000000) / 1000.0f);
    }
    CSettingsBank bank;
    // All values go into one array, so a single document and a single read cover them.
    SetFloats(bank, kQvSet_PulsegridGainBiquadCoef, values);
    const std::string doc = Document(bank);
    CSettingsBank read;
    ASSERT_EQ(Read(read, doc), kResult_NoError);
    const std::vector<float> back = GetFloats(read, kQvSet_PulsegridGainBiquadCoef);
    // Must hold before the loop, which uses the same index for both vectors.
    ASSERT_EQ(back.size(), values.size());
    size_t at = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(Bits(back[i]), Bits(values[i])) << values[i];
        // 13 is the length of the searched text up to and including the quote, so `at` points to
        // the number itself. The next search starts from there and finds the following element,
        // which keeps the scan in step with i.
        at = doc.find("<Elem Value=\"", at) + 13;
        const std::string printed = doc.substr(at, doc.find('"', at) - at);
        char g[64], shortest[64];
        std::snprintf(g, sizeof(g), "%g", static_cast<double>(values[i]));
        *std::to_chars(shortest, shortest + 63, values[i]).ptr = '\0';
        // Three cases: "%g" reads back, so it must be used; the shortest text reads back, so it
        // must be used; or neither does, as for the value that rounds twice. Then the text is not
        // prescribed, and the bit comparison above is what counts.
        if (Bits(static_cast<float>(std::strtod(g, nullptr))) == Bits(values[i])) {
            ASSERT_EQ(printed, g);
        } else if (Bits(static_cast<float>(std::strtod(shortest, nullptr))) == Bits(values[i])) {
            ASSERT_EQ(printed, shortest);
        }
    }
}

// Every finite float, one in 1021 of all bit patterns: its text reads back as itself.
TEST(QsxWrite, FloatTextReadsBackAcrossAllFloats) {
    char text[Files::kFloatTextSize];
    uint64_t checked = 0;
    // The counter has 64 bits because a 32-bit one could never reach the limit 2^32 and would wrap
    // around forever. As 1021 is odd, the low bits vary from step to step.
    for (uint64_t b = 0; b < (1ull << 32); b += 1021) {
        const uint32_t bits = static_cast<uint32_t>(b);
        float f;
        std::memcpy(&f, &bits, 4);
        if (!std::isfinite(f)) continue;
        Files::FloatText(f, text);
        // Parsed as a double and then narrowed, the two roundings a number from a file goes
        // through. A direct conversion to float would hide the values that round twice.
        const float back = static_cast<float>(Files::ReadNumber(text, std::strlen(text)));
        ASSERT_EQ(Bits(back), bits) << text;
        ++checked;
    }
    // There are about 4,206,600 steps, and one pattern in 256 is infinite or not a number, which
    // leaves about 4,190,000. The limit catches a loop that ends early or skips too much.
    EXPECT_GT(checked, 4000000u);
}
