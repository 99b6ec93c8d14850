#include "qvctl_client.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>

#include "model/catalogue.h"
#include "model/layout.h"
#include "store/policy.h"

namespace qvctl {

using QuorvelSettings::kCatalogue;
using QuorvelSettings::SafeArrayAccess;
using QuorvelSettings::UniqueBstr;
using QuorvelSettings::UniqueHkey;
using QuorvelSettings::UniqueSafeArray;

namespace {

// Arrays are offered at these capacities first; a getter that needs more says how much
// (or, for string arrays, is offered a larger one once).
constexpr LONG kFirstCapacity = 64;
constexpr LONG kLargeStringCapacity = 4096;

Outcome Answer(HRESULT hr, const char* call, int setting = -1) {
    Outcome o{hr, call};
    if (setting >= 0) o.call += "(" + Utf8(kCatalogue[setting].name) + ")";
    return o;
}

UniqueSafeArray Vector(VARTYPE type, LONG count) { return UniqueSafeArray(SafeArrayCreateVector(type, 0, count)); }

// A SAFEARRAY of FltCouple records, made by the control itself; when the control cannot
// find its type library, from the registered type library (Wine answers only for the
// library's own locale).
HRESULT CreateCoupleArray(IQuorvelSettingsCOMCtrl* control, LONG count, UniqueSafeArray& array) {
    FltCoupleArray record{nullptr, 0};
    if (SUCCEEDED(control->CreateFltCoupleArrayInstance(count, &record)) && record.afCouples) {
        array.reset(record.afCouples);
        return S_OK;
    }
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_QuorvelSettingsIPCLib, 1, 0, 0x409, &library);
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> info;
    if (FAILED(hr = library->GetTypeInfoOfGuid(QuorvelSettings::kFltCoupleRecordGuid, &info))) return hr;
    ComPtr<IRecordInfo> recordInfo;
    if (FAILED(hr = GetRecordInfoFromTypeInfo(info.Get(), &recordInfo))) return hr;
    SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
    array.reset(SafeArrayCreateEx(VT_RECORD, 1, &bound, recordInfo.Get()));
    return array ? S_OK : E_OUTOFMEMORY;
}

// Copies the first `count` elements of `array`, which holds at least `capacity`.
template <typename T>
HRESULT CopyOut(SAFEARRAY* array, LONG count, LONG capacity, std::vector<T>& out) {
    if (count < 0 || count > capacity) return E_UNEXPECTED;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    const T* data = access.data<T>();
    out.assign(data, data + count);
    return S_OK;
}

template <typename T>
HRESULT CopyIn(SAFEARRAY* array, const std::vector<T>& values) {
    if (values.empty()) return S_OK;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    std::copy(values.begin(), values.end(), access.data<T>());
    return S_OK;
}

HRESULT CopyStringsOut(SAFEARRAY* array, LONG count, LONG capacity, std::vector<std::wstring>& out) {
    if (count < 0 || count > capacity) return E_UNEXPECTED;
    SafeArrayAccess access(array);
    if (FAILED(access.result())) return access.result();
    out.clear();
    for (LONG i = 0; i < count; ++i) {
        const BSTR s = access.data<BSTR>()[i];
        out.emplace_back(s ? s : L"", s ? SysStringLen(s) : 0);
    }
    return S_OK;
}

Outcome ReadFloats(IQuorvelSettingsCOMCtrl* control, int setting, std::vector<float>& out) {
    LONG capacity = kFirstCapacity;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueSafeArray array = Vector(VT_R4, capacity);
        if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
        FltArray record{array.get(), capacity};
        const HRESULT hr = control->GetFltArraySetting(static_cast<EQuorvelSetting>(setting), &record);
        if (hr == TYPE_E_BUFFERTOOSMALL && record.nCount > capacity) {
            capacity = record.nCount;
            continue;
        }
        if (hr != S_OK) return Answer(hr, "GetFltArraySetting", setting);
        return Answer(CopyOut(array.get(), record.nCount, capacity, out), "GetFltArraySetting", setting);
    }
    return Answer(TYPE_E_BUFFERTOOSMALL, "GetFltArraySetting", setting);
}

Outcome ReadCouples(IQuorvelSettingsCOMCtrl* control, int setting, std::vector<FltCouple>& out) {
    LONG capacity = kFirstCapacity;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueSafeArray array;
        HRESULT hr = CreateCoupleArray(control, capacity, array);
        if (FAILED(hr)) return Answer(hr, "CreateFltCoupleArrayInstance");
        FltCoupleArray record{array.get(), capacity};
        hr = control->GetFltCoupleArraySetting(static_cast<EQuorvelSetting>(setting), &record);
        if (hr == TYPE_E_BUFFERTOOSMALL && record.nCount > capacity) {
            capacity = record.nCount;
            continue;
        }
        if (hr != S_OK) return Answer(hr, "GetFltCoupleArraySetting", setting);
        return Answer(CopyOut(array.get(), record.nCount, capacity, out), "GetFltCoupleArraySetting", setting);
    }
    return Answer(TYPE_E_BUFFERTOOSMALL, "GetFltCoupleArraySetting", setting);
}

Outcome ReadStrings(IQuorvelSettingsCOMCtrl* control, int setting, std::vector<std::wstring>& out) {
    // A string getter that finds the array too small does not say how much it needs.
    HRESULT hr = S_OK;
    for (LONG capacity : {kFirstCapacity, kLargeStringCapacity}) {
        UniqueSafeArray array = Vector(VT_BSTR, capacity);
        if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
        BShortStringArray record{array.get(), capacity};
        hr = control->GetStringArraySetting(static_cast<EQuorvelSetting>(setting), &record);
        if (hr == TYPE_E_BUFFERTOOSMALL) continue;
        if (hr != S_OK) break;
        return Answer(CopyStringsOut(array.get(), record.nCount, capacity, out), "GetStringArraySetting", setting);
    }
    return Answer(hr, "GetStringArraySetting", setting);
}

Outcome ReadBytes(IQuorvelSettingsCOMCtrl* control, int setting, std::vector<uint8_t>& out) {
    LONG capacity = 256;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueSafeArray array = Vector(VT_UI1, capacity);
        if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
        ByteSafeArray record{array.get(), capacity};
        const HRESULT hr = control->GetByteArraySetting(static_cast<EQuorvelSetting>(setting), &record);
        if (hr == TYPE_E_BUFFERTOOSMALL && record.nCount > capacity) {
            capacity = record.nCount;
            continue;
        }
        if (hr != S_OK) return Answer(hr, "GetByteArraySetting", setting);
        return Answer(CopyOut(array.get(), record.nCount, capacity, out), "GetByteArraySetting", setting);
    }
    return Answer(TYPE_E_BUFFERTOOSMALL, "GetByteArraySetting", setting);
}

// A string list of the control, given an array of `capacity` BSTRs; grows once when the
// control answers E_POINTER with the count it needs.
template <typename Call>
Outcome ReadList(Call call, const char* name, LONG capacity, std::vector<std::wstring>& names) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueSafeArray array = Vector(VT_BSTR, capacity);
        if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
        BShortStringArray record{array.get(), capacity};
        const HRESULT hr = call(&record);
        if (hr == E_POINTER && record.nCount > capacity) {
            capacity = record.nCount;
            continue;
        }
        if (hr != S_OK) return Answer(hr, name);
        return Answer(CopyStringsOut(array.get(), record.nCount, capacity, names), name);
    }
    return Answer(E_POINTER, name);
}

UniqueSafeArray SettingArray(const std::vector<int>& settings) {
    UniqueSafeArray array = Vector(VT_I4, static_cast<LONG>(settings.size()));
    if (array && !settings.empty()) {
        SafeArrayAccess access(array.get());
        if (FAILED(access.result())) return {};
        std::copy(settings.begin(), settings.end(), access.data<LONG>());
    }
    return array;
}

// A registry value of a stream key, read-only.
bool QueryDword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD type = 0, size = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
}

std::wstring QueryText(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < 2) return {};
    std::wstring text(size / 2, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    text.resize(std::min<size_t>(size / 2, wcsnlen(text.c_str(), text.size())));
    return text;
}

}  // namespace

Outcome CreateControl(const std::wstring& application, ComPtr<IQuorvelSettingsCOMCtrl>& control) {
    HRESULT hr = CoCreateInstance(CLSID_QuorvelSettingsCOMCtrl, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQuorvelSettingsCOMCtrl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return Answer(hr, "CoCreateInstance(QuorvelSettingsCOMCtrl)");
    return application.empty() ? Done() : EnterApplicationContext(control.Get(), application);
}

Outcome EnterApplicationContext(IQuorvelSettingsCOMCtrl* control, const std::wstring& application) {
    UniqueBstr name(SysAllocStringLen(application.data(), static_cast<UINT>(application.size())));
    if (!name) return Answer(E_OUTOFMEMORY, "SysAllocString");
    const HRESULT hr = control->SetApplicationContext(name.get());
    if (hr != S_OK) return {hr, "SetApplicationContext(" + Utf8(application) + ")"};
    return Done();
}

Outcome HasApplicationProfile(IQuorvelSettingsCOMCtrl* control, const std::wstring& application, bool& exists) {
    exists = false;
    std::vector<std::wstring> names;
    const Outcome listed = ListApplicationContexts(control, names);
    // Profile keys are registry keys: their names compare without regard to letter case.
    for (const std::wstring& n : names)
        exists = exists || CompareStringOrdinal(n.c_str(), static_cast<int>(n.size()), application.c_str(),
                                                static_cast<int>(application.size()), TRUE) == CSTR_EQUAL;
    return listed;
}

Outcome ReadSetting(IQuorvelSettingsCOMCtrl* control, int setting, SettingValue& value) {
    const EQuorvelSetting id = static_cast<EQuorvelSetting>(setting);
    value = SettingValue{};
    value.type = kCatalogue[setting].type;
    switch (value.type) {
        case kQvSetT_Boolean: {
            VARIANT_BOOL b = VARIANT_FALSE;
            const HRESULT hr = control->GetBoolSetting(id, &b);
            value.boolean = b == VARIANT_TRUE;
            return Answer(hr, "GetBoolSetting", setting);
        }
        case kQvSetT_LongInt: {
            LONG l = 0;
            const HRESULT hr = control->GetLongSetting(id, &l);
            value.integer = l;
            return Answer(hr, "GetLongSetting", setting);
        }
        case kQvSetT_Float: return Answer(control->GetFloatSetting(id, &value.real), "GetFloatSetting", setting);
        case kQvSetT_FloatArray: return ReadFloats(control, setting, value.reals);
        case kQvSetT_FloatCoupleArray: return ReadCouples(control, setting, value.couples);
        case kQvSetT_ShortStringArray: return ReadStrings(control, setting, value.strings);
        case kQvSetT_ByteArray: return ReadBytes(control, setting, value.bytes);
        default: return Answer(E_NOTIMPL, "no getter for String settings:", setting);
    }
}

Outcome WriteSetting(IQuorvelSettingsCOMCtrl* control, int setting, const SettingValue& value) {
    const EQuorvelSetting id = static_cast<EQuorvelSetting>(setting);
    switch (value.type) {
        case kQvSetT_Boolean:
            return Answer(control->SetBoolSetting(id, value.boolean ? VARIANT_TRUE : VARIANT_FALSE), "SetBoolSetting",
                          setting);
        case kQvSetT_LongInt: return Answer(control->SetLongSetting(id, value.integer), "SetLongSetting", setting);
        case kQvSetT_Float: return Answer(control->SetFloatSetting(id, value.real), "SetFloatSetting", setting);
        case kQvSetT_FloatArray: {
            const LONG n = static_cast<LONG>(value.reals.size());
            UniqueSafeArray array = Vector(VT_R4, n);
            if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
            if (HRESULT hr = CopyIn(array.get(), value.reals); FAILED(hr)) return Answer(hr, "SafeArrayAccessData");
            return Answer(control->SetFltArraySetting(id, FltArray{array.get(), n}), "SetFltArraySetting", setting);
        }
        case kQvSetT_FloatCoupleArray: {
            const LONG n = static_cast<LONG>(value.couples.size());
            UniqueSafeArray array;
            if (HRESULT hr = CreateCoupleArray(control, n, array); FAILED(hr))
                return Answer(hr, "CreateFltCoupleArrayInstance");
            if (HRESULT hr = CopyIn(array.get(), value.couples); FAILED(hr)) return Answer(hr, "SafeArrayAccessData");
            return Answer(control->SetFltCoupleArraySetting(id, FltCoupleArray{array.get(), n}),
                          "SetFltCoupleArraySetting", setting);
        }
        case kQvSetT_ShortStringArray: {
            const LONG n = static_cast<LONG>(value.strings.size());
            UniqueSafeArray array = Vector(VT_BSTR, n);
            if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
            {
                SafeArrayAccess access(array.get());
                if (n && FAILED(access.result())) return Answer(access.result(), "SafeArrayAccessData");
                // The array owns the BSTRs from here on: SafeArrayDestroy frees them.
                for (LONG i = 0; i < n; ++i) {
                    const std::wstring& s = value.strings[i];
                    access.data<BSTR>()[i] = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
                    if (!access.data<BSTR>()[i]) return Answer(E_OUTOFMEMORY, "SysAllocString");
                }
            }
            return Answer(control->SetStringArraySetting(id, BShortStringArray{array.get(), n}),
                          "SetStringArraySetting", setting);
        }
        case kQvSetT_ByteArray: {
            const LONG n = static_cast<LONG>(value.bytes.size());
            UniqueSafeArray array = Vector(VT_UI1, n);
            if (!array) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
            if (HRESULT hr = CopyIn(array.get(), value.bytes); FAILED(hr)) return Answer(hr, "SafeArrayAccessData");
            return Answer(control->SetByteArraySetting(id, ByteSafeArray{array.get(), n}), "SetByteArraySetting",
                          setting);
        }
        default: return Answer(E_NOTIMPL, "no setter for String settings:", setting);
    }
}

Outcome ReadTraits(IQuorvelSettingsCOMCtrl* control, int setting, TraitsText& traits) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    const EQuorvelSetting id = static_cast<EQuorvelSetting>(setting);
    traits = {"-", "-", "-"};
    switch (t.type) {
        case kQvSetT_Boolean: {
            VARIANT_BOOL def = VARIANT_FALSE;
            const HRESULT hr = control->GetBoolTraits(id, &def);
            if (hr == S_OK) traits.def = def == VARIANT_TRUE ? "true" : "false";
            return Answer(hr, "GetBoolTraits", setting);
        }
        case kQvSetT_LongInt: {
            LONG def = 0, min = 0, max = 0;
            const HRESULT hr = control->GetLongTraits(id, &def, &min, &max);
            if (hr == S_OK) traits = {std::to_string(def), std::to_string(min), std::to_string(max)};
            return Answer(hr, "GetLongTraits", setting);
        }
        case kQvSetT_Float: {
            float def = 0, min = 0, max = 0;
            const HRESULT hr = control->GetFloatTraits(id, &def, &min, &max);
            if (hr == S_OK) traits = {FormatFloat(def), FormatFloat(min), FormatFloat(max)};
            return Answer(hr, "GetFloatTraits", setting);
        }
        default: break;
    }
    // Array and string defaults: the catalogue's constant data, shown in full when short.
    if (t.type == kQvSetT_String) {
        traits.def = "\"" + Utf8(std::wstring_view(static_cast<const wchar_t*>(t.def.array.data), t.def.array.count)) + "\"";
        return Done();
    }
    const uint64_t count = t.def.array.count;
    traits.def = count <= 4 ? "[" + FormatValue(CatalogueDefault(setting)) + "]" : "[" + std::to_string(count) + " values]";
    return Done();
}

SettingValue SiteOrCatalogueDefault(int setting) {
    SettingValue def = CatalogueDefault(setting);
    QuorvelSettings::SettingValue site{};
    if (!QuorvelSettings::Policy::SiteDefault(setting, &site)) return def;
    switch (def.type) {
        case kQvSetT_Boolean: def.boolean = site.b; break;
        case kQvSetT_LongInt: def.integer = site.l; break;
        case kQvSetT_Float: def.real = site.f; break;
        default: break;
    }
    return def;
}

SettingValue CatalogueDefault(int setting) {
    const QuorvelSettings::SettingTraits& t = kCatalogue[setting];
    SettingValue def;
    def.type = t.type;
    const uint64_t count = t.def.array.count;
    switch (t.type) {
        case kQvSetT_Boolean: def.boolean = t.def.b; break;
        case kQvSetT_LongInt: def.integer = t.def.l; break;
        case kQvSetT_Float: def.real = t.def.f; break;
        case kQvSetT_FloatArray: {
            const float* data = static_cast<const float*>(t.def.array.data);
            def.reals.assign(data, data + count);
            break;
        }
        case kQvSetT_FloatCoupleArray: {
            const FloatCouple* data = static_cast<const FloatCouple*>(t.def.array.data);
            for (uint64_t i = 0; i < count; ++i) def.couples.push_back(FltCouple{data[i].first, data[i].second});
            break;
        }
        case kQvSetT_ShortStringArray: {
            const ShortStringSlot* data = static_cast<const ShortStringSlot*>(t.def.array.data);
            for (uint64_t i = 0; i < count; ++i)
                def.strings.emplace_back(data[i].text, wcsnlen(data[i].text, kShortStringSlotChars));
            break;
        }
        case kQvSetT_ByteArray: {
            const uint8_t* data = static_cast<const uint8_t*>(t.def.array.data);
            def.bytes.assign(data, data + count);
            break;
        }
        default: break;  // String settings have no value form here
    }
    return def;
}

Outcome ListApplicationContexts(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names) {
    LONG count = 0;
    if (HRESULT hr = control->GetNumberOfApplicationContext(&count); hr != S_OK)
        return Answer(hr, "GetNumberOfApplicationContext");
    return ReadList([&](BShortStringArray* r) { return control->GetListOfApplicationContext(r); },
                    "GetListOfApplicationContext", std::max<LONG>(count, 1), names);
}

Outcome ListRenderApplications(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names) {
    LONG count = 0;
    if (HRESULT hr = control->GetNumberOfRenderStream(&count); hr != S_OK) return Answer(hr, "GetNumberOfRenderStream");
    return ReadList([&](BShortStringArray* r) { return control->GetListOfRenderApplicationName(r); },
                    "GetListOfRenderApplicationName", std::max<LONG>(count, 1), names);
}

Outcome ListCaptureApplications(IQuorvelSettingsCOMCtrl* control, std::vector<std::wstring>& names) {
    LONG count = 0;
    if (HRESULT hr = control->GetNumberOfCaptureStream(&count); hr != S_OK)
        return Answer(hr, "GetNumberOfCaptureStream");
    return ReadList([&](BShortStringArray* r) { return control->GetListOfCaptureApplicationName(r); },
                    "GetListOfCaptureApplicationName", std::max<LONG>(count, 1), names);
}

std::vector<int> AllSettings() {
    std::vector<int> all(QuorvelSettings::kSettingCount);
    for (int i = 0; i < QuorvelSettings::kSettingCount; ++i) all[i] = i;
    return all;
}

Outcome SaveSettingsFile(IQuorvelSettingsCOMCtrl* control, const std::wstring& path, const std::vector<int>& settings) {
    UniqueSafeArray array = SettingArray(settings);
    UniqueBstr file(SysAllocString(path.c_str()));
    if (!array || !file) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
    return Answer(control->SaveParameters(file.get(), array.get()), "SaveParameters");
}

Outcome LoadSettingsFile(IQuorvelSettingsCOMCtrl* control, const std::wstring& path, const std::vector<int>& settings) {
    UniqueSafeArray array = SettingArray(settings);
    UniqueBstr file(SysAllocString(path.c_str()));
    if (!array || !file) return Answer(E_OUTOFMEMORY, "SafeArrayCreateVector");
    return Answer(control->LoadParameters(file.get(), array.get()), "LoadParameters");
}

Outcome ReadPulsegridBars(IQuorvelSettingsCOMCtrl* control, int setting, LONG count, std::vector<FltCouple>& bars) {
    UniqueSafeArray array;
    if (HRESULT hr = CreateCoupleArray(control, count, array); FAILED(hr)) return Answer(hr, "CreateFltCoupleArrayInstance");
    FltCoupleArray record{array.get(), count};
    const HRESULT hr = control->GetPulsegridBars(static_cast<EQuorvelSetting>(setting), &record);
    if (hr != S_OK) return Answer(hr, "GetPulsegridBars", setting);
    return Answer(CopyOut(array.get(), std::min(record.nCount, count), count, bars), "GetPulsegridBars", setting);
}

HRESULT ReadStreamInstances(std::vector<StreamInstance>& streams) {
    streams.clear();
    UniqueHkey instances;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, QuorvelSettings::VisibleInstancesKeyPath(), 0,
                                   KEY_READ | KEY_WOW64_64KEY, instances.put());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;  // no stream has ever registered here
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        status = RegEnumKeyExW(instances.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        UniqueHkey key;
        if (RegOpenKeyExW(instances.get(), name, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
            continue;  // gone between the enumeration and the open
        StreamInstance s;
        s.keyName = name;
        s.number = wcstoul(name, nullptr, 0);
        s.application = QueryText(key.get(), kCatalogue[kQvSet_StreamApplicationName].name);
        s.fullPath = QueryText(key.get(), kCatalogue[kQvSet_StreamFullPathFileName].name);
        DWORD v = 0;
        s.device = QueryDword(key.get(), kCatalogue[kQvSet_StreamQuorvelSettingsDevice].name, v)
                       ? static_cast<long>(v)
                       : kCatalogue[kQvSet_StreamQuorvelSettingsDevice].def.l;
        s.visible = QueryDword(key.get(), kCatalogue[kQvSet_StreamVisibility].name, v) ? v != 0 : false;
        s.sourceMask = QueryDword(key.get(), kCatalogue[kQvSet_SourceAudioMask].name, v)
                           ? static_cast<long>(v)
                           : kCatalogue[kQvSet_SourceAudioMask].def.l;
        for (int c = 0; c < 8; ++c) {
            const int setting = kQvSet_VUMeterEnvergyFL + c;
            s.meters[c] = kCatalogue[setting].def.f;
            if (QueryDword(key.get(), kCatalogue[setting].name, v)) std::memcpy(&s.meters[c], &v, sizeof v);
        }
        streams.push_back(std::move(s));
    }
    std::sort(streams.begin(), streams.end(),
              [](const StreamInstance& a, const StreamInstance& b) { return a.number < b.number; });
    return S_OK;
}

std::string DirectionText(long device) {
    switch (device) {
        case kQvSetD_Render: return "render";
        case kQvSetD_Capture: return "capture";
        case kQvSetD_VADService: return "VAD service";
        default: return std::to_string(device);
    }
}

std::string MaskText(long mask) {
    const char* layout = nullptr;
    switch (mask) {
        case k_STEREO: layout = "stereo"; break;
        case k_QUADRI: layout = "quad"; break;
        case k_5POINT1: layout = "5.1"; break;
        case k_7POINT1: layout = "7.1"; break;
        default: break;
    }
    return layout ? std::to_string(mask) + " (" + layout + ")" : std::to_string(mask);
}

}  // namespace qvctl
