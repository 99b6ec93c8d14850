// The registry object's typed reads and writes against the real registry:
// value names, registry types and bytes, the bank fallback, result mapping, containers.
#include <windows.h>

#include <cmath>
#include <cstring>

#include "store/registry_object.h"
#include "store_fixture.h"

using namespace QuorvelSettings;
using namespace storetest;

namespace {

// Store() and Scratch() stand for the same key: a test writes through the one and looks at the raw
// values through the other, or plants raw values and reads them back through the store.
class RegistryObject : public StoreTest {};

// The count starts at a value no test expects, so a query that fails cannot pass for a key without
// values.
DWORD ValueCount(HKEY key) {
    DWORD values = 0xdeadbeef;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    return values;
}

// ---- encodings ----

TEST_F(RegistryObject, BoolIsADwordOneOrZero) {
    ASSERT_EQ(Store().WriteBool(kQvSet_RenderBatchWriteState, true), kResult_NoError);
    RawValue v = QueryRaw(Scratch(), L"kQvSet_RenderBatchWriteState");
    ASSERT_TRUE(v.exists());
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    // Preset to the opposite of what was written, so the read has to store its result for the
    // check to hold.
    bool b = false;
    EXPECT_EQ(Store().ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_NoError);
    EXPECT_TRUE(b);

    ASSERT_EQ(Store().WriteBool(kQvSet_RenderBatchWriteState, false), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_RenderBatchWriteState").bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    b = true;
    EXPECT_EQ(Store().ReadBool(kQvSet_RenderBatchWriteState, b, true), kResult_NoError);
    EXPECT_FALSE(b);
    // A scalar is a single registry value; the companion value with the Count suffix belongs to
    // arrays and strings.
    EXPECT_FALSE(QueryRaw(Scratch(), L"kQvSet_RenderBatchWriteStateCount").exists());

    // Any non-zero DWORD reads as true.
    SetDword(Scratch(), L"kQvSet_RenderBatchWriteState", 0x100);
    EXPECT_EQ(Store().ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_NoError);
    EXPECT_TRUE(b);
}

TEST_F(RegistryObject, LongIsALittleEndianSignedDword) {
    // -5 as a 32-bit two's complement number is 0xFFFFFFFB, stored with its lowest byte first: fb
    // ff ff ff.
    ASSERT_EQ(Store().WriteLong(kQvSet_ReverbFilterId, -5), kResult_NoError);
    RawValue v = QueryRaw(Scratch(), L"kQvSet_ReverbFilterId");
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{0xfb, 0xff, 0xff, 0xff}));
    long l = 0xdead;
    EXPECT_EQ(Store().ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(l, -5);
}

// 1.5 has sign 0, exponent 127 and fraction 0.5, which gives 0x3FC00000. -2.5 is -1.25 * 2, so it
// has the sign bit, exponent 128 and fraction 0.25, which gives 0xC0200000. The second pattern is
// planted raw, so the read is checked without help from the write.
TEST_F(RegistryObject, FloatIsItsIeeeBitPatternInADword) {
    ASSERT_EQ(Store().WriteFloat(kQvSet_SourceGainDB, 1.5f), kResult_NoError);
    RawValue v = QueryRaw(Scratch(), L"kQvSet_SourceGainDB");
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.dword(), 0x3FC00000u);
    float f = 0;
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, 1.5f);

    SetDword(Scratch(), L"kQvSet_SourceGainDB", 0xC0200000u);  // -2.5
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -2.5f);
}

// Two ways of counting meet here. The container's count leaves the terminator out, the stored
// Count includes it: "ab" is passed as 2, stored as 3 and takes 6 bytes. A read turns the stored 3
// back into 2.
TEST_F(RegistryObject, StringHasCountWithTerminatorAndUtf16Bytes) {
    wchar_t text[] = L"ab";
    ASSERT_EQ(Store().WriteString(kQvSet_SavedApplicationName, {text, 2}), kResult_NoError);
    RawValue count = QueryRaw(Scratch(), L"kQvSet_SavedApplicationNameCount");
    EXPECT_EQ(count.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(count.dword(), 3u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_SavedApplicationName");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.bytes, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));

    // Asking for the length: null data, then a capacity of 1.
    TcharArray probe{nullptr, 0};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, probe), kResult_OutOfBounds);
    EXPECT_EQ(probe.count, 2u);
    // The block has one character more than the capacity given, because a string capacity does not
    // include the terminator that a read may write after it.
    wchar_t small[2] = {L'#', L'#'};
    TcharArray tooSmall{small, 1};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, tooSmall), kResult_OutOfBounds);
    EXPECT_EQ(tooSmall.count, 2u);
    EXPECT_EQ(small[0], L'#');  // nothing copied

    wchar_t room[4] = {L'#', L'#', L'#', L'#'};
    // A capacity of 2 allows a read to write three characters, room[0] to room[2]. The fourth is
    // there only to show a write that goes too far.
    TcharArray fits{room, 2};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, fits), kResult_NoError);
    EXPECT_EQ(fits.count, 2u);
    EXPECT_STREQ(room, L"ab");
    EXPECT_EQ(room[3], L'#');  // never past count + 1 characters
}

TEST_F(RegistryObject, StringWithoutTerminatorInItsBlockIsStoredTerminated) {
    wchar_t block[3] = {L'a', L'b', L'c'};  // count 2: 'c' sits where the terminator belongs
    // Copying count + 1 characters straight from the block would store 'c' as the last character,
    // so the terminator has to come from the store itself.
    ASSERT_EQ(Store().WriteString(kQvSet_SavedApplicationName, {block, 2}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_SavedApplicationName").bytes, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(block[2], L'c');  // the caller's block is not touched
}

TEST_F(RegistryObject, EmptyStringIsOneZeroCharacterWithCountOne) {
    // Null data is accepted as long as the count is 0; with a count above 0 the same call is
    // refused with kResult_NullPointer.
    ASSERT_EQ(Store().WriteString(kQvSet_SavedApplicationName, {nullptr, 0}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_SavedApplicationNameCount").dword(), 1u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_SavedApplicationName");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.bytes, (std::vector<uint8_t>{0, 0}));

    // An empty string with a real block must leave the same Count and bytes as the null one above.
    wchar_t empty[] = L"";
    ASSERT_EQ(Store().WriteString(kQvSet_StreamApplicationName, {empty, 0}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_StreamApplicationNameCount").dword(), 1u);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_StreamApplicationName").bytes, (std::vector<uint8_t>{0, 0}));

    wchar_t room[2] = {L'#', L'#'};
    TcharArray read{room, 1};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, read), kResult_NoError);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(room[0], L'\0');
}

// Unlike a string, an array has no terminator, so empty means Count 0 and no bytes. The data value
// must still exist: were it missing, a read would turn to the bank instead of answering an empty
// array.
TEST_F(RegistryObject, EmptyArrayIsAZeroLengthBinaryWithCountZero) {
    ASSERT_EQ(Store().WriteByteArray(kQvSet_ApplicationContextGUID, {nullptr, 0}), kResult_NoError);
    RawValue count = QueryRaw(Scratch(), L"kQvSet_ApplicationContextGUIDCount");
    EXPECT_EQ(count.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(count.dword(), 0u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_ApplicationContextGUID");
    ASSERT_TRUE(data.exists());
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_TRUE(data.bytes.empty());

    uint8_t room[4] = {7, 7, 7, 7};
    ByteArray read{room, 4};
    EXPECT_EQ(Store().ReadByteArray(kQvSet_ApplicationContextGUID, read), kResult_NoError);
    EXPECT_EQ(read.count, 0u);
    ByteArray nullData{nullptr, 4};
    // The stored array is empty and nothing would be copied, yet a null block with a capacity that
    // suffices is still refused.
    EXPECT_EQ(Store().ReadByteArray(kQvSet_ApplicationContextGUID, nullData), kResult_NullPointer);
}

TEST_F(RegistryObject, FloatArrayBytesAndCount) {
    float values[3] = {1.0f, -2.0f, 0.5f};
    ASSERT_EQ(Store().WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {values, 3}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount").dword(), 3u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_PulsegridGainBiquadCoef");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    // Each float is four bytes with the lowest first: 1.0 is 0x3F800000, -2.0 is 0xC0000000 and
    // 0.5 is 0x3F000000. That makes 12 bytes for a Count of 3.
    EXPECT_EQ(data.bytes, (std::vector<uint8_t>{0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0, 0, 0, 0, 0x3f}));

    float room[4] = {9, 9, 9, 9};
    FloatArray small{room, 2};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, small), kResult_OutOfBounds);
    EXPECT_EQ(small.count, 3u);
    // The 9 put there beforehand is still in place: a read that answers kResult_OutOfBounds
    // reports the needed count but copies nothing here.
    EXPECT_EQ(room[0], 9.0f);
    // The capacity matches the stored count, so the missing block is what gets reported. To ask
    // for the length, a caller passes a capacity that is too small, such as null data with 0, and
    // gets kResult_OutOfBounds with the count.
    FloatArray nullData{nullptr, 3};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, nullData), kResult_NullPointer);
    FloatArray fits{room, 3};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, fits), kResult_NoError);
    EXPECT_EQ(fits.count, 3u);
    EXPECT_EQ(room[0], 1.0f);
    EXPECT_EQ(room[1], -2.0f);
    EXPECT_EQ(room[2], 0.5f);
    // One element past the capacity of 3, so it must keep its old value.
    EXPECT_EQ(room[3], 9.0f);
    FloatArray roomy{room, 4};  // a larger capacity gets the stored count
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, roomy), kResult_NoError);
    EXPECT_EQ(roomy.count, 3u);
}

// Count is in couples, not in floats: 2 couples of two 4-byte floats take 16 bytes, with `first`
// directly before `second`.
TEST_F(RegistryObject, FloatCoupleArrayBytesAndCount) {
    FloatCouple couples[2] = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    ASSERT_EQ(Store().WriteFloatCoupleArray(kQvSet_PulsegridBloc1Bars, {couples, 2}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_PulsegridBloc1BarsCount").dword(), 2u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_PulsegridBloc1Bars");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.bytes, (std::vector<uint8_t>{0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40}));
    FloatCouple room[2] = {};
    FloatCoupleArray read{room, 2};
    EXPECT_EQ(Store().ReadFloatCoupleArray(kQvSet_PulsegridBloc1Bars, read), kResult_NoError);
    EXPECT_EQ(room[1].second, 4.0f);
}

TEST_F(RegistryObject, ShortStringArrayIsWrittenEvenWhenTheBankRefusesIt) {
    // Slots are stored at their full size, including what follows the text, so they are zeroed
    // first to give the unused part a known content.
    ShortStringSlot slots[2] = {};
    std::wcscpy(slots[0].text, L"Speakers");
    std::wcscpy(slots[1].text, L"Headphones");
    // kQvSet_OutputDeviceNames is not supported: the registry value is written, the bank says 26.
    EXPECT_EQ(Store().WriteShortStringArray(kQvSet_OutputDeviceNames, {slots, 2}), kResult_NotSupported);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_OutputDeviceNamesCount").dword(), 2u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_OutputDeviceNames");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    // Two slots of 1024 bytes each, or 512 UTF-16 characters per slot. The second slot therefore
    // starts at byte 1024, and the comparison below covers all of it, not just the text.
    ASSERT_EQ(data.bytes.size(), 2048u);
    EXPECT_EQ(std::memcmp(data.bytes.data() + 1024, slots[1].text, 1024), 0);

    ShortStringSlot room[2] = {};
    ShortStringArray read{room, 2};
    // The bank refused the setting, so this success can only come from the registry value.
    EXPECT_EQ(Store().ReadShortStringArray(kQvSet_OutputDeviceNames, read), kResult_NoError);
    EXPECT_STREQ(room[1].text, L"Headphones");
}

TEST_F(RegistryObject, ByteArrayBytesAndCount) {
    uint8_t guid[16];
    // Sixteen different bytes, 0xa0 to 0xaf, so that a swapped or shifted byte would show.
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(0xa0 + i);
    ASSERT_EQ(Store().WriteByteArray(kQvSet_ApplicationContextGUID, {guid, 16}), kResult_NoError);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_ApplicationContextGUIDCount").dword(), 16u);
    RawValue data = QueryRaw(Scratch(), L"kQvSet_ApplicationContextGUID");
    EXPECT_EQ(data.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.bytes, std::vector<uint8_t>(guid, guid + 16));
}

// ---- bank fallback ----

TEST_F(RegistryObject, NeverWrittenSettingsReadAsCatalogueDefaults) {
    // The presets differ from the defaults expected below, so a read that succeeds without storing
    // a value would be noticed.
    float f = 0xdead;
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -3.0f);
    long l = 0xdead;
    EXPECT_EQ(Store().ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(l, 1);
    bool b = false;
    EXPECT_EQ(Store().ReadBool(kQvSet_QuorvelCaptureState, b, kUnusedReadFlag), kResult_NoError);
    EXPECT_TRUE(b);
    // Unsupported settings are refused by the bank.
    EXPECT_EQ(Store().ReadBool(kQvSet_EQState, b, kUnusedReadFlag), kResult_NotSupported);
}

TEST_F(RegistryObject, DeletedValueReadsTheLastValueWrittenThroughTheSameObject) {
    ASSERT_EQ(Store().WriteFloat(kQvSet_SourceGainDB, 2.5f), kResult_NoError);
    // Deleted directly in the registry, past the store, so the object's bank still holds 2.5.
    DeleteValue(Scratch(), L"kQvSet_SourceGainDB");
    float f = 0;
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, 2.5f);

    // Another object on the same key has its own bank: the catalogue default.
    CQuorvelSettingsIOBaseRegistry other(Scratch());
    EXPECT_EQ(other.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NoError);
    EXPECT_EQ(f, -3.0f);
}

// With Count in place, missing data is treated like a missing scalar: the bank answers with both
// the elements and their number. The capacity of 4 comes back as 2.
TEST_F(RegistryObject, ArrayWithCountButNoDataReadsTheBank) {
    float values[2] = {4.0f, 5.0f};
    ASSERT_EQ(Store().WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {values, 2}), kResult_NoError);
    DeleteValue(Scratch(), L"kQvSet_PulsegridGainBiquadCoef");
    float room[4] = {};
    FloatArray read{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, read), kResult_NoError);
    EXPECT_EQ(read.count, 2u);
    EXPECT_EQ(room[1], 5.0f);
}

TEST_F(RegistryObject, MissingCountIsNotFoundEvenWhenTheBankHoldsAValue) {
    float values[2] = {4.0f, 5.0f};
    ASSERT_EQ(Store().WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {values, 2}), kResult_NoError);
    // Only Count goes; the data value and the bank's copy both stay. Count is what an array or
    // string read needs first, so neither of them is used.
    DeleteValue(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount");
    float room[4] = {};
    FloatArray read{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, read), kResult_NotFound);
    // The count is still the caller's capacity. Only a successful read or kResult_OutOfBounds puts
    // a length there, so after other results it must not be taken for one.
    EXPECT_EQ(read.count, 4u);

    wchar_t text[] = L"name";
    ASSERT_EQ(Store().WriteString(kQvSet_SavedApplicationName, {text, 4}), kResult_NoError);
    DeleteValue(Scratch(), L"kQvSet_SavedApplicationNameCount");
    wchar_t out[8] = {};
    // Capacity 7 for a block of 8 characters, which leaves room for the terminator.
    TcharArray str{out, 7};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, str), kResult_NotFound);

    // A never-written array: no Count, no fallback.
    uint8_t bytes[16];
    ByteArray guid{bytes, 16};
    EXPECT_EQ(Store().ReadByteArray(kQvSet_ApplicationContextGUID, guid), kResult_NotFound);
}

// ---- wrong registry types ----

TEST_F(RegistryObject, WrongRegistryTypes) {
    // A 4-byte REG_SZ ("1" and its terminator): the right size, the wrong type. (A longer
    // one is ERROR_MORE_DATA and reads as 5; Wine adds a missing terminator when it reads.)
    const wchar_t sz[] = L"1";
    SetRaw(Scratch(), L"kQvSet_ReverbFilterId", REG_SZ, sz, sizeof(sz));
    long l = 0;
    EXPECT_EQ(Store().ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_InvalidParameter);

    // Four bytes, the size of a DWORD, so nothing but the type can be the reason for the refusal.
    const uint32_t four = 1;
    SetRaw(Scratch(), L"kQvSet_RenderBatchWriteState", REG_BINARY, &four, 4);
    bool b = false;
    EXPECT_EQ(Store().ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_InvalidParameter);

    // Eight bytes do not fit the four of a scalar read. The first value below also has the wrong
    // type, but the size decides: ERROR_MORE_DATA is mapped to kResult_CannotWrite, where a wrong
    // type alone gives kResult_InvalidParameter.
    const uint8_t eight[8] = {1};
    SetRaw(Scratch(), L"kQvSet_QuorvelCaptureState", REG_BINARY, eight, 8);
    EXPECT_EQ(Store().ReadBool(kQvSet_QuorvelCaptureState, b, kUnusedReadFlag), kResult_CannotWrite);
    SetRaw(Scratch(), L"kQvSet_SourceGainDB", REG_DWORD, eight, 8);  // longer than 4 bytes, right type
    float f = 0;
    EXPECT_EQ(Store().ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_CannotWrite);

    // Arrays: Count not REG_DWORD, data not REG_BINARY.
    SetRaw(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount", REG_BINARY, &four, 4);
    float room[4];
    FloatArray arr{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, arr), kResult_InvalidParameter);
    // Count is made valid again first, so the next refusal can only come from the type of the
    // data.
    SetDword(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount", 1);
    SetDword(Scratch(), L"kQvSet_PulsegridGainBiquadCoef", 0x3f800000);
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, arr), kResult_InvalidParameter);

    // Strings: only Count is checked; data of another type reads like REG_BINARY.
    SetDword(Scratch(), L"kQvSet_SavedApplicationNameCount", 3);
    const wchar_t hi[] = L"hi";
    SetRaw(Scratch(), L"kQvSet_SavedApplicationName", REG_SZ, hi, sizeof(hi));
    wchar_t out[4] = {};
    TcharArray str{out, 3};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, str), kResult_NoError);
    EXPECT_EQ(str.count, 2u);
    EXPECT_STREQ(out, L"hi");
    // "3" with its terminator is four bytes, as long as a DWORD, so the read fails on the type of
    // Count and not on its size.
    const wchar_t three[] = L"3";
    SetRaw(Scratch(), L"kQvSet_SavedApplicationNameCount", REG_SZ, three, sizeof(three));
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, str), kResult_InvalidParameter);
}

// ---- Count and data disagree: never read or write past a buffer ----
// A writer stopped between "<name>Count" and the data leaves them from different writes;
// the data then decides the length, so a reader always gets one whole written value.

TEST_F(RegistryObject, CountLargerThanTheDataReadsTheDataWhole) {
    // Two floats are 8 bytes, while Count below claims 4 elements. The read has to take 8 / 4 = 2
    // as the length.
    const float two[2] = {1.0f, 2.0f};
    SetDword(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount", 4);
    SetRaw(Scratch(), L"kQvSet_PulsegridGainBiquadCoef", REG_BINARY, two, sizeof(two));
    float room[6] = {9, 9, 9, 9, 9, 9};
    // The capacity has to cover the claimed 4 elements even though only 2 are there, since a Count
    // above the capacity is answered with kResult_OutOfBounds.
    FloatArray read{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, read), kResult_NoError);
    EXPECT_EQ(read.count, 2u);
    EXPECT_EQ(room[0], 1.0f);
    EXPECT_EQ(room[1], 2.0f);
    EXPECT_EQ(room[2], 9.0f);  // past the data: untouched
    EXPECT_EQ(room[4], 9.0f);

    // A huge Count only asks for room.
    SetDword(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount", 0xFFFFFFFFu);
    FloatArray small{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, small), kResult_OutOfBounds);
    // The count is compared as a 64-bit number: the largest DWORD comes back unchanged, neither
    // cut nor turned negative. A caller must not take it as proof that so much data exists.
    EXPECT_EQ(small.count, 0xFFFFFFFFull);

    // Strings: a Count of 10 over "ab" reads "ab", terminated within the caller's block.
    SetDword(Scratch(), L"kQvSet_SavedApplicationNameCount", 10);
    const wchar_t ab[] = L"ab";
    SetRaw(Scratch(), L"kQvSet_SavedApplicationName", REG_BINARY, ab, sizeof(ab));
    // A Count of 10 includes the terminator, so a capacity of 9 is just enough and the read may
    // use text[0] to text[9]. text[10] is the first character it must leave alone.
    wchar_t text[12];
    std::fill(std::begin(text), std::end(text), L'#');
    TcharArray str{text, 9};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, str), kResult_NoError);
    EXPECT_EQ(str.count, 2u);
    EXPECT_STREQ(text, L"ab");
    EXPECT_EQ(text[10], L'#');

    // A Count of 0 (no writer makes one) beside "ab": the data decides as well.
    SetDword(Scratch(), L"kQvSet_SavedApplicationNameCount", 0);
    // Filled again, so the "ab" of the previous read cannot make the next check pass.
    std::fill(std::begin(text), std::end(text), L'#');
    TcharArray zero{text, 9};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, zero), kResult_NoError);
    EXPECT_EQ(zero.count, 2u);
    EXPECT_STREQ(text, L"ab");
    // ... and beside no characters at all, the empty string.
    SetRaw(Scratch(), L"kQvSet_SavedApplicationName", REG_BINARY, nullptr, 0);
    // The data value exists with no bytes, not even a terminator, so the read has to write the
    // terminating zero itself.
    TcharArray none{text, 9};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, none), kResult_NoError);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(text[0], L'\0');
}

TEST_F(RegistryObject, DataLongerThanItsCountTellsItsLength) {
    const float four[4] = {1, 2, 3, 4};
    // Count claims 1 element while the data holds 16 bytes, which are 4 floats.
    SetDword(Scratch(), L"kQvSet_PulsegridGainBiquadCoefCount", 1);
    SetRaw(Scratch(), L"kQvSet_PulsegridGainBiquadCoef", REG_BINARY, four, sizeof(four));
    float room[4] = {9, 9, 9, 9};
    // A capacity of 2 satisfies the Count of 1 but not the data, so the length can come only from
    // the size of the data: 16 / 4 = 4. A caller that grew its block by Count alone would never
    // get the value.
    FloatArray tight{room, 2};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, tight), kResult_OutOfBounds);
    EXPECT_EQ(tight.count, 4u) << "the data's own length";
    // First element past the capacity of 2. What the refused read leaves in room[0] and room[1] is
    // not checked.
    EXPECT_EQ(room[2], 9.0f);
    FloatArray read{room, 4};
    EXPECT_EQ(Store().ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, read), kResult_NoError);
    EXPECT_EQ(read.count, 4u);
    EXPECT_EQ(room[3], 4.0f);

    // Strings: the reported size tells the length.
    SetDword(Scratch(), L"kQvSet_SavedApplicationNameCount", 2);
    const wchar_t longer[] = L"abcdefghi";  // 10 characters with the terminator
    SetRaw(Scratch(), L"kQvSet_SavedApplicationName", REG_BINARY, longer, sizeof(longer));
    wchar_t text[12];
    std::fill(std::begin(text), std::end(text), L'#');
    // Count 2 stands for one character and its terminator, so a capacity of 3 passes that check.
    // The data has 20 bytes, or 10 characters, and without the terminator 9 are reported.
    TcharArray str{text, 3};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, str), kResult_OutOfBounds);
    EXPECT_EQ(str.count, 9u);
    // Capacity 3 and the terminator cover text[0] to text[3], so this is the first character
    // outside.
    EXPECT_EQ(text[4], L'#');
    TcharArray whole{text, 9};
    EXPECT_EQ(Store().ReadString(kQvSet_SavedApplicationName, whole), kResult_NoError);
    EXPECT_EQ(whole.count, 9u);
    EXPECT_STREQ(text, L"abcdefghi");
}

// ---- identifiers, null key, refused and deleted keys ----

TEST_F(RegistryObject, IdentifiersOutsideTheCatalogueTouchNothing) {
    // -1 and 218 are the nearest identifiers on either side of the valid range 0 to 217, and 1000
    // lies far outside it.
    for (int bad : {-1, 218, 1000}) {
        SCOPED_TRACE(bad);
        const EQuorvelSetting s = S(bad);
        float values[1] = {1};
        wchar_t text[] = L"x";
        bool b;
        long l;
        float f;
        EXPECT_EQ(Store().WriteBool(s, true), kResult_InvalidParameter);
        EXPECT_EQ(Store().WriteLong(s, 1), kResult_InvalidParameter);
        EXPECT_EQ(Store().WriteFloat(s, 1), kResult_InvalidParameter);
        EXPECT_EQ(Store().WriteFloatArray(s, {values, 1}), kResult_InvalidParameter);
        EXPECT_EQ(Store().WriteString(s, {text, 1}), kResult_InvalidParameter);
        EXPECT_EQ(Store().ReadBool(s, b, kUnusedReadFlag), kResult_InvalidParameter);
        EXPECT_EQ(Store().ReadLong(s, l, kUnusedReadFlag), kResult_InvalidParameter);
        EXPECT_EQ(Store().ReadFloat(s, f, kUnusedReadFlag), kResult_InvalidParameter);
        FloatArray fa{values, 1};
        EXPECT_EQ(Store().ReadFloatArray(s, fa), kResult_InvalidParameter);
        TcharArray ta{text, 1};
        EXPECT_EQ(Store().ReadString(s, ta), kResult_InvalidParameter);
        // The change-flag functions take a setting too and must refuse it in the same way, before
        // it is used as a position among the flags.
        EXPECT_EQ(Store().ClearModified(s), kResult_InvalidParameter);
        EXPECT_EQ(Store().SetModified(s, true), kResult_InvalidParameter);
    }
    // Counted once after all identifiers: neither a value, nor a Count, nor a change-flag value
    // may have been created by the refused calls.
    EXPECT_EQ(ValueCount(Scratch()), 0u);
}

// Runs without the scratch fixture, because no key is opened. Operations that need the key answer
// kResult_NullPointer, while those further down that can do without it still succeed.
TEST(RegistryObjectNullKey, AnswersNullPointerWithoutTouchingTheRegistry) {
    CQuorvelSettingsIOBaseRegistry store(nullptr);
    float values[1] = {1};
    wchar_t text[] = L"x";
    uint8_t bytes[1] = {1};
    bool b;
    long l;
    float f;
    // WriteBool answers kResult_NullPointer for a null key like every other operation.
    EXPECT_EQ(store.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_NullPointer);
    EXPECT_EQ(store.WriteLong(kQvSet_ReverbFilterId, 1), kResult_NullPointer);
    EXPECT_EQ(store.WriteFloat(kQvSet_SourceGainDB, 1), kResult_NullPointer);
    EXPECT_EQ(store.WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {values, 1}), kResult_NullPointer);
    EXPECT_EQ(store.WriteString(kQvSet_SavedApplicationName, {text, 1}), kResult_NullPointer);
    EXPECT_EQ(store.WriteByteArray(kQvSet_ApplicationContextGUID, {bytes, 1}), kResult_NullPointer);
    EXPECT_EQ(store.ReadBool(kQvSet_RenderBatchWriteState, b, kUnusedReadFlag), kResult_NullPointer);
    EXPECT_EQ(store.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NullPointer);
    EXPECT_EQ(store.ReadFloat(kQvSet_SourceGainDB, f, kUnusedReadFlag), kResult_NullPointer);
    FloatArray fa{values, 1};
    EXPECT_EQ(store.ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, fa), kResult_NullPointer);
    TcharArray ta{text, 1};
    EXPECT_EQ(store.ReadString(kQvSet_SavedApplicationName, ta), kResult_NullPointer);
    EXPECT_EQ(store.ClearModified(kQvSet_RenderBatchWriteState), kResult_NullPointer);
    // From here on the calls succeed without a key. The search for a modified setting is answered
    // from the bank, which every object has for itself.
    EXPECT_EQ(store.NoOperation(), kResult_NoError);
    EQuorvelSetting first = S(0);
    EXPECT_EQ(store.FindFirstModified(kQvSetD_Render, kQvSetC_Control, first), kResult_NoError);
    EXPECT_EQ(first, kQvSet_RenderBatchWriteState);  // the fresh bank flags every supported setting
    EXPECT_EQ(store.ResetModifiedFlags(), kResult_NoError);
    // Success here does not mean that a watcher runs: without a key there is nothing to watch, and
    // HasChangeWatcher tells the two apart.
    EXPECT_EQ(store.StartChangeWatcher(), kResult_NoError);
    EXPECT_FALSE(store.HasChangeWatcher());
}

TEST_F(RegistryObject, RefusedWritesAreMappedAndChangeNothing) {
    // A second handle to the scratch key with read rights only. The key itself stays writable
    // through Scratch(), so the refusals come from this handle's rights.
    UniqueHkey readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScratchPath, 0, KEY_READ | KEY_WOW64_64KEY, readOnly.put()),
              ERROR_SUCCESS);
    CQuorvelSettingsIOBaseRegistry store(readOnly.get());
    // WriteBool reports the refusal instead of answering success.
    EXPECT_EQ(store.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_CannotWrite);
    EXPECT_EQ(store.WriteLong(kQvSet_ReverbFilterId, 7), kResult_CannotWrite);
    EXPECT_EQ(store.WriteFloat(kQvSet_SourceGainDB, 1), kResult_CannotWrite);
    wchar_t text[] = L"x";
    EXPECT_EQ(store.WriteString(kQvSet_SavedApplicationName, {text, 1}), kResult_CannotWrite);
    // Counted through the other handle. It also shows that the string write did not leave a Count
    // without its data.
    EXPECT_EQ(ValueCount(Scratch()), 0u);
    // The bank was not written either.
    long l = 0;
    // A read finds no raised flag, so it writes nothing and answers the bank's value.
    EXPECT_EQ(store.ReadLong(kQvSet_ReverbFilterId, l, kUnusedReadFlag), kResult_NoError);
    // The catalogue default and not the 7 tried above: the bank takes a value only after the
    // registry has accepted it, so a refused write cannot come back in a later read.
    EXPECT_EQ(l, 1);
}

TEST_F(RegistryObject, DeletedKey) {
    UniqueHkey doomed = CreateSubKey(Scratch(), L"Doomed");
    CQuorvelSettingsIOBaseRegistry store(doomed.get());
    ASSERT_EQ(store.WriteLong(kQvSet_SavedTimeStamp, 42), kResult_NoError);
    // The store's handle stays open, but the key behind it is gone. Registry calls through it now
    // fail with ERROR_KEY_DELETED, which is mapped to kResult_Unavailable.
    ASSERT_EQ(RegDeleteKeyW(Scratch(), L"Doomed"), ERROR_SUCCESS);
    EXPECT_EQ(store.WriteLong(kQvSet_SavedTimeStamp, 43), kResult_Unavailable);
    EXPECT_EQ(store.WriteBool(kQvSet_RenderBatchWriteState, true), kResult_Unavailable);
    long l = 0;
    EXPECT_EQ(store.ReadLong(kQvSet_SavedTimeStamp, l, kUnusedReadFlag), kResult_NoError);  // the bank answers
    // 42 was accepted before the key went; 43 was refused and must not have reached the bank.
    EXPECT_EQ(l, 42);
    float room[2];
    FloatArray fa{room, 2};
    // An array read fails at its Count and does not turn to the bank. The result is
    // kResult_Unavailable and not kResult_NotFound, so a caller can tell a deleted key from a
    // missing value.
    EXPECT_EQ(store.ReadFloatArray(kQvSet_PulsegridGainBiquadCoef, fa), kResult_Unavailable);
}

TEST_F(RegistryObject, BankRefusalAfterTheRegistryWrite) {
    // The registry is written first and the bank second, and a refusal by the bank does not undo
    // the first step. An error result from a write therefore does not prove that the registry is
    // unchanged.
    EXPECT_EQ(Store().WriteBool(kQvSet_EQState, true), kResult_NotSupported);
    EXPECT_EQ(QueryRaw(Scratch(), L"kQvSet_EQState").dword(), 1u);
    bool b = false;
    // The same setting reads as kResult_NotSupported when it was never written, because then the
    // bank has to answer.
    EXPECT_EQ(Store().ReadBool(kQvSet_EQState, b, kUnusedReadFlag), kResult_NoError);  // from the registry
    EXPECT_TRUE(b);
}

// The pointer is checked before Count is stored. Otherwise a refused write would leave a Count of
// 3, or of 4 for the string, beside missing or older data.
TEST_F(RegistryObject, NullDataWithACountIsRefusedBeforeAnythingIsWritten) {
    EXPECT_EQ(Store().WriteFloatArray(kQvSet_PulsegridGainBiquadCoef, {nullptr, 3}), kResult_NullPointer);
    EXPECT_EQ(Store().WriteString(kQvSet_SavedApplicationName, {nullptr, 3}), kResult_NullPointer);
    EXPECT_EQ(ValueCount(Scratch()), 0u);
}

}  // namespace
