// The copies of a registry object's settings: between two keys (a new stream from its
// profile, a hand-over record from a stream) and between a key and a settings file.
#include <memory>
#include <new>

#include "files/qsx.h"
#include "store/policy.h"
#include "store/registry_layout.h"
#include "store/read_growing.h"
#include "store/registry_object.h"

namespace QuorvelSettings {
namespace {

EQuorvelSetting AsSetting(int i) { return static_cast<EQuorvelSetting>(i); }

// One container setting from `read` into `write`: start empty, grow to the reported length
// (at most twice), write on success.
template <typename C, typename Read, typename Write>
EResult CopyContainer(Read read, Write write) {
    C value{nullptr, 0};
    GrownBlock<std::remove_pointer_t<decltype(C::data)>> block;
    const EResult r = ReadGrowing(read, value, block, 2);
    if (r != kResult_NoError) return r;
    return write(value);
}

// Copies one transferable setting between two stores by its type. FloatCoupleArray and
// ShortStringArray are never copied; FloatArray only when `withFloatArrays`.
void CopySetting(CQuorvelSettingsIOBaseRegistry& from, CQuorvelSettingsIOBaseRegistry& to, int i, EQuorvelSettingType type,
                 bool withFloatArrays, DiagnosticText stringTrace) {
    const EQuorvelSetting s = AsSetting(i);
    switch (type) {
        case kQvSetT_Boolean: {
            bool v = false;
            if (from.Read(s, v, FlagUse::Consume) == kResult_NoError) to.WriteBool(s, v);
            break;
        }
        case kQvSetT_LongInt: {
            long v = 0;
            if (from.Read(s, v, FlagUse::Consume) == kResult_NoError) to.WriteLong(s, v);
            break;
        }
        case kQvSetT_Float: {
            float v = 0.0f;
            if (from.Read(s, v, FlagUse::Consume) == kResult_NoError) to.WriteFloat(s, v);
            break;
        }
        case kQvSetT_FloatArray:
            if (!withFloatArrays) break;
            CopyContainer<FloatArray>([&](FloatArray& v) { return from.Read(s, v, FlagUse::Consume); },
                                      [&](FloatArray& v) { return to.WriteFloatArray(s, v); });
            break;
        case kQvSetT_String:
            CopyContainer<TcharArray>([&](TcharArray& v) { return from.Read(s, v, FlagUse::Consume); },
                                      [&](TcharArray& v) {
                                          const EResult r = to.WriteString(s, v);
                                          if (r != kResult_NoError)
                                              Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(stringTrace), i, v.data, r);
                                          return r;
                                      });
            break;
        case kQvSetT_ByteArray:
            CopyContainer<ByteArray>([&](ByteArray& v) { return from.Read(s, v, FlagUse::Consume); },
                                     [&](ByteArray& v) { return to.WriteByteArray(s, v); });
            break;
        default:
            break;  // FloatCoupleArray, ShortStringArray: not copied
    }
}

// The selected transferable settings from one store into another, by the types of the
// catalogue; NonTransferableSettings never go. Single failures are ignored.
void CopySelected(CQuorvelSettingsIOBaseRegistry& from, CQuorvelSettingsIOBaseRegistry& to, SettingSelection selection,
                  bool withFloatArrays, DiagnosticText stringTrace) {
    selection &= ~NonTransferableSettings();
    for (int i = 0; i < kSettingCount; ++i) {
        if (selection.test(i) && IsTransferable(i))
            CopySetting(from, to, i, kCatalogue[i].type, withFloatArrays, stringTrace);
    }
}

}  // namespace

// ---- copies between keys ----

EResult CQuorvelSettingsIOBaseRegistry::LoadParametersFromKey(HKEY source, std::bitset<kSettingCount> selection) {
    std::unique_ptr<CQuorvelSettingsIOBaseRegistry> from(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(source));
    if (!from) return kResult_OutOfMemory;
    CopySelected(*from, *this, selection, true, DiagnosticText::kLoadTextWriteFailed);
    return kResult_NoError;
}

EResult CQuorvelSettingsIOBaseRegistry::LoadAllParametersFromKey(HKEY source) {
    return LoadParametersFromKey(source, std::bitset<kSettingCount>().set());
}

EResult CQuorvelSettingsIOBaseRegistry::SaveParametersToKey(HKEY target, std::bitset<kSettingCount> selection) {
    std::unique_ptr<CQuorvelSettingsIOBaseRegistry> to(new (std::nothrow) CQuorvelSettingsIOBaseRegistry(target));
    if (!to) return kResult_OutOfMemory;
    CopySelected(*this, *to, selection, false, DiagnosticText::kSaveTextWriteFailed);  // FloatArray settings stay behind
    return kResult_NoError;
}

// ---- settings files ----

// A file holds what the key holds: the bank alone knows only the values written through this
// object since it was opened, not those of other processes or of earlier openings. So each
// selected setting is read through the typed reads (a missing scalar falls back to the bank),
// and a setting the key has no readable value of is saved from the bank. These reads consume
// no change flag and so need no flag lock: a save changes nothing in the key.
EResult CQuorvelSettingsIOBaseRegistry::SaveParametersToFile(const wchar_t* path,
                                                             std::bitset<kSettingCount> selection) {
    selection &= ~NonTransferableSettings();
    std::unique_ptr<CSettingsBank> saved(new (std::nothrow) CSettingsBank());
    if (!saved) return kResult_OutOfMemory;
    for (int i = 0; i < kSettingCount; ++i) {
        if (!selection.test(i) || !bank_.Traits(i).supported) continue;
        const EQuorvelSetting s = AsSetting(i);
        auto keep = [&](auto& value) { return saved->RWOperation(s, value, true); };
        auto scalar = [&](auto value) {
            if (Read(s, value, FlagUse::Keep) == kResult_NoError || ReadBank(s, value) == kResult_NoError)
                keep(value);
        };
        auto container = [&](auto empty) {
            using C = decltype(empty);
            auto read = [&](C& value) {
                return Read(s, value, FlagUse::Keep);
            };
            if (CopyContainer<C>(read, keep) != kResult_NoError)
                CopyContainer<C>([&](C& value) { return ReadBank(s, value); }, keep);
        };
        switch (bank_.Traits(i).type) {
            case kQvSetT_Boolean: scalar(false); break;
            case kQvSetT_LongInt: scalar(0L); break;
            case kQvSetT_Float: scalar(0.0f); break;
            case kQvSetT_FloatArray: container(FloatArray{}); break;
            case kQvSetT_String: container(TcharArray{}); break;
            case kQvSetT_ByteArray: container(ByteArray{}); break;
            default: break;  // FloatCoupleArray, ShortStringArray: never written to a file
        }
    }
    return SaveQsxFile(*saved, path, selection);
}

// A load must never lose settings: a null path is refused (kResult_InvalidParameter); a
// file that is missing, unreadable or malformed is returned as the reader's error and
// changes nothing. Only the empty path keeps its
// old meaning: the selected Boolean, LongInt and Float settings go back to their defaults.
EResult CQuorvelSettingsIOBaseRegistry::LoadParametersFromFile(const wchar_t* path,
                                                               std::bitset<kSettingCount> selection) {
    if (!path) return kResult_InvalidParameter;
    selection &= ~NonTransferableSettings();
    std::unique_ptr<CSettingsBank> file(new (std::nothrow) CSettingsBank());
    if (!file) return kResult_OutOfMemory;
    ApplySiteDefaults(*file);  // a reset, or a setting the file leaves out, takes the site default
    if (path[0] != L'\0') {
        const EResult r = ReadQsxFile(path, selection, *file);
        if (r != kResult_NoError) return r;
    }
    for (int i = 0; i < kSettingCount; ++i) {
        if (!selection.test(i)) continue;
        const EQuorvelSetting s = AsSetting(i);
        switch (bank_.Traits(i).type) {
            case kQvSetT_Boolean: {
                bool v = false;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteBool(s, v);
                break;
            }
            case kQvSetT_LongInt: {
                long v = 0;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteLong(s, v);
                break;
            }
            case kQvSetT_Float: {
                float v = 0.0f;
                if (file->RWOperation(s, v, false) == kResult_NoError) WriteFloat(s, v);
                break;
            }
            default:
                break;  // other types: nothing
        }
    }
    return kResult_NoError;
}

}  // namespace QuorvelSettings
