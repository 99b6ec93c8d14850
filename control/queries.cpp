// Questions about what is playing and recording: stream counts, meters and channel masks,
// the applications of the streams, the visualiser bars, the output devices that the virtual
// audio device service publishes in its stream instance, and the device code names.
//
// Every walk refreshes the instance list, then visits the instances in list order under the
// object lock and reads what each one publishes in its own key.
#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>

#include "control/app_name.h"
#include "control/client_arrays.h"
#include "control/com_object.h"
#include "control/control.h"
#include "control/error_info.h"
#include "files/devices.h"

namespace QuorvelSettings {
namespace {

using Instances = std::vector<std::unique_ptr<CQuorvelSettingsStreamRegistry>>;

// Capacity of the working buffer of the bar query, in couples.
constexpr uint64_t kBarsCapacity = 257;
// UpdateOutputDeviceNames: how often and how far apart the service's answer is looked for.
constexpr int kUpdatePolls = 40;
constexpr DWORD kUpdatePollIntervalMs = 100;

EResult ReadDevice(CQuorvelSettingsStreamRegistry& stream, long& device) {
    return stream.ReadLong(kQvSet_StreamQuorvelSettingsDevice, device, kUnusedReadFlag);
}

EResult ReadVisible(CQuorvelSettingsStreamRegistry& stream, bool& visible) {
    return stream.ReadBool(kQvSet_StreamVisibility, visible, kUnusedReadFlag);
}

// The application a query asks about: a null BSTR is the empty name. Compared exactly.
class WantedName {
public:
    explicit WantedName(BSTR name) : text_(name ? name : L""), length_(SysStringLen(name)) {}
    bool Matches(const std::wstring& name) const {
        return name.size() == length_ && std::wmemcmp(name.data(), text_, length_) == 0;
    }

private:
    const wchar_t* text_;
    size_t length_;
};

// The stream's application name equals `wanted`: kResult_NoError (with `matches`),
// kResult_OutOfMemory when a larger buffer could not be had. A stream whose name cannot be
// read matches no name.
EResult NameMatches(CQuorvelSettingsStreamRegistry& stream, const WantedName& wanted, bool& matches) {
    std::wstring name;
    const EResult r = ReadApplicationName(stream, name, 1);
    if (r == kResult_OutOfMemory) return r;
    matches = r == kResult_NoError && wanted.Matches(name);
    return kResult_NoError;
}

// The full path of the stream's executable, the buffer grown once when it is too small.
EResult ReadFullPath(CQuorvelSettingsStreamRegistry& stream, std::wstring& path) {
    return ReadGrownText([&](TcharArray& t) { return stream.ReadString(kQvSet_StreamFullPathFileName, t); }, path, 1);
}

// Visible streams of one direction, optionally of one application. The first failing
// device or visibility read ends the count.
HRESULT CountVisibleStreams(const Instances& instances, EQuorvelSettingDevice direction, const WantedName* app,
                            LONG& count) {
    LONG n = 0;
    for (const auto& stream : instances) {
        long device = 0;
        if (ReadDevice(*stream, device) != kResult_NoError) break;
        if (device != direction) continue;
        bool visible = false;
        if (ReadVisible(*stream, visible) != kResult_NoError) break;
        if (!visible) continue;
        if (app) {
            bool matches = false;
            if (NameMatches(*stream, *app, matches) != kResult_NoError) return E_OUTOFMEMORY;
            if (!matches) continue;
        }
        ++n;
    }
    count = n;
    return S_OK;
}

// Largest value of `setting` over the render streams, visible or not, optionally of one
// application, starting from `value`. The first failing device or value read ends the walk.
template <typename T>
HRESULT LargestRenderValue(const Instances& instances, EQuorvelSetting setting, const WantedName* app, T& value) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, long>);
    // The store reads any REG_DWORD as the type asked for; a setting of another type would
    // be taken for a value, so it counts as unreadable from the start.
    constexpr EQuorvelSettingType type = std::is_same_v<T, float> ? kQvSetT_Float : kQvSetT_LongInt;
    if (kCatalogue[setting].type != type) return S_OK;
    T largest = value;
    for (const auto& stream : instances) {
        long device = 0;
        if (ReadDevice(*stream, device) != kResult_NoError) break;
        if (device != kQvSetD_Render) continue;
        if (app) {
            bool matches = false;
            if (NameMatches(*stream, *app, matches) != kResult_NoError) return E_OUTOFMEMORY;
            if (!matches) continue;
        }
        T read{};
        EResult r;
        if constexpr (std::is_same_v<T, float>)
            r = stream->ReadFloat(setting, read, kUnusedReadFlag);
        else
            r = stream->ReadLong(setting, read, kUnusedReadFlag);
        if (r != kResult_NoError) break;
        largest = std::max(largest, read);
    }
    value = largest;
    return S_OK;
}

// Replaces element `index` of a locked VT_BSTR array by a new BSTR of `text`.
HRESULT PutString(BSTR* strings, uint64_t index, const std::wstring& text) {
    UniqueBstr fresh(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!fresh) return E_OUTOFMEMORY;
    UniqueBstr replaced(std::exchange(strings[index], fresh.release()));
    return S_OK;
}

// A stream registered without an application name has no name value (kResult_NotFound) or
// an empty one.
bool IsNameless(EResult nameRead, const std::wstring& name) {
    return nameRead == kResult_NotFound || (nameRead == kResult_NoError && name.empty());
}

// The names of the visible streams of one direction, in list order. A list longer than the
// record's capacity ends with E_POINTER and a count one above the capacity.
HRESULT ListApplicationNames(const Instances& instances, EQuorvelSettingDevice direction, BShortStringArray& names,
                             BSTR* strings) {
    const uint64_t capacity = static_cast<uint64_t>(names.nCount);
    uint64_t listed = 0;
    HRESULT hr = S_OK;
    for (const auto& stream : instances) {
        long device = 0;
        if (ReadDevice(*stream, device) != kResult_NoError) {
            hr = E_UNEXPECTED;
            break;
        }
        if (device != direction) continue;
        bool visible = false;
        if (ReadVisible(*stream, visible) != kResult_NoError) {
            hr = E_UNEXPECTED;
            break;
        }
        if (!visible) continue;
        std::wstring name;
        const EResult r = ReadApplicationName(*stream, name, 1);
        if (r == kResult_OutOfMemory) {
            hr = E_OUTOFMEMORY;
            break;
        }
        if (IsNameless(r, name)) continue;  // a list of names has no entry for it
        const uint64_t position = listed++;
        if (r != kResult_NoError) {
            hr = E_UNEXPECTED;
            break;
        }
        if (position >= capacity) {
            hr = E_POINTER;
            break;
        }
        hr = PutString(strings, position, name);
        if (FAILED(hr)) {
            --listed;
            break;
        }
    }
    names.nCount = ClampToLong(listed);
    return hr;
}

// The names of a record of the service (output devices, endpoints, types, cards), or none.
HRESULT ReadServiceNames(CQuorvelSettingsStreamRegistry* service, EQuorvelSetting setting, BShortStringArray& names) {
    if (!service) {
        names.nCount = 0;
        return S_FALSE;
    }
    const uint64_t capacity = static_cast<uint64_t>(names.nCount);
    HeapBlock<ShortStringSlot> slots;
    if (!slots.allocate(capacity)) return E_OUTOFMEMORY;
    ShortStringArray read{slots.get(), capacity};
    if (service->ReadShortStringArray(setting, read) != kResult_NoError) return E_UNEXPECTED;
    const uint64_t delivered = std::min(read.count, capacity);
    const HRESULT hr = PutStringsIntoArray(names.aBString, slots.get(), delivered);
    if (FAILED(hr)) return hr;
    names.nCount = static_cast<LONG>(delivered);
    return S_OK;
}

HRESULT CheckNameRecord(const BShortStringArray& names) {
    return CheckClientArray(names.aBString, names.nCount, VT_BSTR);
}

}  // namespace

// ---- counts -----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetNumberOfRenderStream(LONG* lNumberOfStream) {
    return ControlCall([&]() -> HRESULT {
        if (!lNumberOfStream) return E_POINTER;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        return CountVisibleStreams(instances_, kQvSetD_Render, nullptr, *lNumberOfStream);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetNumberOfCaptureStream(LONG* lNumberOfStream) {
    return ControlCall([&]() -> HRESULT {
        if (!lNumberOfStream) return E_POINTER;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        return CountVisibleStreams(instances_, kQvSetD_Capture, nullptr, *lNumberOfStream);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetNumberOfRenderStreamPerApp(BSTR bstrApplicationName,
                                                                                LONG* lNumberOfStream) {
    return ControlCall([&]() -> HRESULT {
        if (!lNumberOfStream) return E_POINTER;
        if (HasEmbeddedNul(bstrApplicationName)) return E_INVALIDARG;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        const WantedName app(bstrApplicationName);
        CriticalSectionLock lock(objectLock_);
        return CountVisibleStreams(instances_, kQvSetD_Render, &app, *lNumberOfStream);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetNumberOfCaptureStreamPerApp(BSTR bstrApplicationName,
                                                                                 LONG* lNumberOfStream) {
    return ControlCall([&]() -> HRESULT {
        if (!lNumberOfStream) return E_POINTER;
        if (HasEmbeddedNul(bstrApplicationName)) return E_INVALIDARG;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        const WantedName app(bstrApplicationName);
        CriticalSectionLock lock(objectLock_);
        return CountVisibleStreams(instances_, kQvSetD_Capture, &app, *lNumberOfStream);
    });
}

// ---- meters and masks -------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetVUMeterEnergy(EQuorvelSetting EAudioChannel, float* pfEnergy) {
    return ControlCall([&]() -> HRESULT {
        if (!pfEnergy) return E_POINTER;
        if (!IsValidSetting(EAudioChannel)) return E_INVALIDARG;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        float energy = vuMeterMinimum_;
        const HRESULT hr = LargestRenderValue(instances_, EAudioChannel, nullptr, energy);
        if (SUCCEEDED(hr)) *pfEnergy = energy;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetVUMeterEnergyPerApp(BSTR bstrApplicationName,
                                                                         EQuorvelSetting EAudioChannel, float* pfEnergy) {
    return ControlCall([&]() -> HRESULT {
        if (!pfEnergy) return E_POINTER;
        if (!IsValidSetting(EAudioChannel)) return E_INVALIDARG;
        if (HasEmbeddedNul(bstrApplicationName)) return E_INVALIDARG;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        const WantedName app(bstrApplicationName);
        CriticalSectionLock lock(objectLock_);
        float energy = vuMeterMinimum_;
        const HRESULT hr = LargestRenderValue(instances_, EAudioChannel, &app, energy);
        if (SUCCEEDED(hr)) *pfEnergy = energy;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetSourceAudioMask(LONG* plChannelMask) {
    return ControlCall([&]() -> HRESULT {
        if (!plChannelMask) return E_POINTER;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        long mask = 0;
        const HRESULT hr = LargestRenderValue(instances_, kQvSet_SourceAudioMask, nullptr, mask);
        if (SUCCEEDED(hr)) *plChannelMask = mask;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetSourceAudioMaskPerApp(BSTR bstrApplicationName,
                                                                           LONG* plChannelMask) {
    return ControlCall([&]() -> HRESULT {
        if (!plChannelMask) return E_POINTER;
        if (HasEmbeddedNul(bstrApplicationName)) return E_INVALIDARG;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        const WantedName app(bstrApplicationName);
        CriticalSectionLock lock(objectLock_);
        long mask = 0;
        const HRESULT hr = LargestRenderValue(instances_, kQvSet_SourceAudioMask, &app, mask);
        if (SUCCEEDED(hr)) *plChannelMask = mask;
        return hr;
    });
}

// ---- application lists -------------------------------------------------------------------

// The application names of the visible streams of one direction.
HRESULT CQuorvelSettingsCOMCtrl::ListApplications(EQuorvelSettingDevice device, BShortStringArray* pbstrString) {
    return ControlCall([&]() -> HRESULT {
        if (!pbstrString) return E_POINTER;
        HRESULT hr = CheckNameRecord(*pbstrString);
        if (FAILED(hr)) return hr;
        SafeArrayAccess access(pbstrString->aBString);
        if (pbstrString->aBString && FAILED(access.result())) {
            pbstrString->nCount = 0;
            return access.result();
        }
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        return ListApplicationNames(instances_, device, *pbstrString, access.data<BSTR>());
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetListOfRenderApplicationName(BShortStringArray* pbstrString) {
    return ListApplications(kQvSetD_Render, pbstrString);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetListOfCaptureApplicationName(BShortStringArray* pbstrString) {
    return ListApplications(kQvSetD_Capture, pbstrString);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetListOfRenderApplicationFullName(BShortStringArray* pbstrShortNames,
                                                                                     BShortStringArray* pbstrFullNames) {
    return ControlCall([&]() -> HRESULT {
        if (!pbstrShortNames || !pbstrFullNames) return E_POINTER;
        HRESULT hr = CheckNameRecord(*pbstrShortNames);
        if (SUCCEEDED(hr)) hr = CheckNameRecord(*pbstrFullNames);
        if (FAILED(hr)) return hr;
        // One array passed as both records would be locked twice and written twice per stream.
        if (pbstrShortNames->aBString && pbstrShortNames->aBString == pbstrFullNames->aBString) return E_INVALIDARG;
        SafeArrayAccess shortAccess(pbstrShortNames->aBString);
        SafeArrayAccess fullAccess(pbstrFullNames->aBString);
        if (pbstrShortNames->aBString && FAILED(shortAccess.result())) return shortAccess.result();
        if (pbstrFullNames->aBString && FAILED(fullAccess.result())) return fullAccess.result();
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;

        const uint64_t shortCapacity = static_cast<uint64_t>(pbstrShortNames->nCount);
        const uint64_t fullCapacity = static_cast<uint64_t>(pbstrFullNames->nCount);
        BSTR* shortStrings = shortAccess.data<BSTR>();
        BSTR* fullStrings = fullAccess.data<BSTR>();
        uint64_t listed = 0;
        hr = S_OK;
        CriticalSectionLock lock(objectLock_);
        // Here a stream that cannot be read is skipped rather than ending the list.
        for (const auto& stream : instances_) {
            long device = 0;
            bool visible = false;
            if (ReadDevice(*stream, device) != kResult_NoError || device != kQvSetD_Render) continue;
            if (ReadVisible(*stream, visible) != kResult_NoError || !visible) continue;
            std::wstring name, path;
            const EResult nameRead = ReadApplicationName(*stream, name, 1);
            const EResult pathRead = ReadFullPath(*stream, path);
            if (nameRead == kResult_OutOfMemory || pathRead == kResult_OutOfMemory) {
                hr = E_OUTOFMEMORY;
                break;
            }
            if (IsNameless(nameRead, name)) continue;
            if (listed >= shortCapacity || listed >= fullCapacity) {
                hr = E_POINTER;
                break;
            }
            if (nameRead != kResult_NoError || pathRead != kResult_NoError) continue;
            UniqueBstr shortName(SysAllocStringLen(name.data(), static_cast<UINT>(name.size())));
            UniqueBstr fullName(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
            if (!shortName || !fullName) {
                hr = E_OUTOFMEMORY;
                break;
            }
            UniqueBstr oldShort(std::exchange(shortStrings[listed], shortName.release()));
            UniqueBstr oldFull(std::exchange(fullStrings[listed], fullName.release()));
            ++listed;
        }
        pbstrShortNames->nCount = ClampToLong(listed);
        pbstrFullNames->nCount = ClampToLong(listed);
        return hr;
    });
}

// ---- visualiser bars ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetPulsegridBars(EQuorvelSetting eSetting, FltCoupleArray* fCplArray) {
    return ControlCall([&]() -> HRESULT {
        if (!fCplArray) return E_POINTER;
        if (!IsValidSetting(eSetting)) return E_INVALIDARG;
        HRESULT hr = CheckClientArray(fCplArray->afCouples, fCplArray->nCount, VT_RECORD);
        if (FAILED(hr)) return hr;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;

        const uint64_t count = static_cast<uint64_t>(fCplArray->nCount);
        SafeArrayAccess access(fCplArray->afCouples);
        if (count > 0 && FAILED(access.result())) return access.result();
        FloatCouple* bars = access.data<FloatCouple>();  // FltCouple: fVal1, fVal2
        for (uint64_t i = 0; i < count; ++i) bars[i] = FloatCouple{0.0f, 0.0f};

        CriticalSectionLock lock(objectLock_);
        if (!barsBuffer_ && !barsBuffer_.allocate(kBarsCapacity)) return E_OUTOFMEMORY;
        // A setting of another type is not read: its bytes would be taken for couples.
        if (kCatalogue[eSetting].type != kQvSetT_FloatCoupleArray) return S_OK;
        for (const auto& stream : instances_) {
            FloatCoupleArray read{barsBuffer_.get(), kBarsCapacity};
            if (stream->ReadFloatCoupleArray(eSetting, read) != kResult_NoError) continue;
            const uint64_t k = std::min({read.count, kBarsCapacity, count});
            for (uint64_t i = 0; i < k; ++i) {
                bars[i].first = std::max(bars[i].first, barsBuffer_[i].first);
                bars[i].second = std::max(bars[i].second, barsBuffer_[i].second);
            }
        }
        return S_OK;
    });
}

// ---- output devices of the virtual audio device service ----------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceId(LONG* pnOutputDeviceId) {
    return ControlCall([&]() -> HRESULT {
        if (!pnOutputDeviceId) return E_POINTER;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        long id = 0;
        if (CQuorvelSettingsStreamRegistry* service = FindVadInstance()) {
            if (service->ReadLong(kQvSet_OutputDeviceId, id, kUnusedReadFlag) != kResult_NoError) id = 0;
        }
        *pnOutputDeviceId = id;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetOutputDeviceId(LONG nOutputDeviceId) {
    return Self()->SetLongSetting(kQvSet_OutputDeviceId, nOutputDeviceId);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceCount(LONG* pnOutputDeviceCount) {
    return ControlCall([&]() -> HRESULT {
        if (!pnOutputDeviceCount) return E_POINTER;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        CQuorvelSettingsStreamRegistry* service = FindVadInstance();
        if (!service) {
            *pnOutputDeviceCount = 0;
            return S_FALSE;
        }
        long count = 0;
        if (service->ReadLong(kQvSet_OutputDeviceCount, count, kUnusedReadFlag) != kResult_NoError) count = 0;
        *pnOutputDeviceCount = count;
        return S_OK;
    });
}

// The four name lists the service publishes: the same checks and the same read.
HRESULT CQuorvelSettingsCOMCtrl::GetServiceNames(EQuorvelSetting setting, BShortStringArray* record) {
    return ControlCall([&]() -> HRESULT {
        if (!record) return E_ACCESSDENIED;
        const HRESULT hr = CheckNameRecord(*record);
        if (FAILED(hr)) return hr;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        CriticalSectionLock lock(objectLock_);
        return ReadServiceNames(FindVadInstance(), setting, *record);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceNames(BShortStringArray* pbstrOutputDeviceNames) {
    return GetServiceNames(kQvSet_OutputDeviceNames, pbstrOutputDeviceNames);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceEndpointNames(BShortStringArray* pbstrOutputDeviceEndpointNames) {
    return GetServiceNames(kQvSet_OutputDeviceEndpointNames, pbstrOutputDeviceEndpointNames);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceEndpointTypes(BShortStringArray* pbstrOutputDeviceEndpointTypes) {
    return GetServiceNames(kQvSet_OutputDeviceEndpointTypes, pbstrOutputDeviceEndpointTypes);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetOutputDeviceCardNames(BShortStringArray* pbstrOutputDeviceCardNames) {
    return GetServiceNames(kQvSet_OutputDeviceCardNames, pbstrOutputDeviceCardNames);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::UpdateOutputDeviceNames(BShortStringArray* pbstrOutputDeviceNames) {
    return ControlCall([&]() -> HRESULT {
        if (!pbstrOutputDeviceNames) return E_ACCESSDENIED;
        const HRESULT hr = CheckNameRecord(*pbstrOutputDeviceNames);
        if (FAILED(hr)) return hr;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;
        {
            CriticalSectionLock lock(objectLock_);
            CQuorvelSettingsStreamRegistry* service = FindVadInstance();
            if (!service) return ReadServiceNames(nullptr, kQvSet_OutputDeviceNames, *pbstrOutputDeviceNames);
            service->WriteBool(kQvSet_UpdateOutputDeviceNames, true);
        }
        // The service clears the flag once it has published the names again. The lock is
        // not held while waiting, and the service is looked up afresh in every round: it
        // may have gone meanwhile.
        for (int poll = 0; poll < kUpdatePolls; ++poll) {
            RefreshInstances();  // while monitoring the monitor thread keeps the list
            bool pending = true;
            {
                CriticalSectionLock lock(objectLock_);
                CQuorvelSettingsStreamRegistry* service = FindVadInstance();
                if (!service) break;
                bool flag = true;
                if (service->ReadBool(kQvSet_UpdateOutputDeviceNames, flag, kUnusedReadFlag) == kResult_NoError)
                    pending = flag;
            }
            Sleep(kUpdatePollIntervalMs);
            if (!pending) break;
        }
        CriticalSectionLock lock(objectLock_);
        return ReadServiceNames(FindVadInstance(), kQvSet_OutputDeviceNames, *pbstrOutputDeviceNames);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetVADAsDefaultDevice(VARIANT_BOOL bVADDefault) {
    return Self()->SetBoolSetting(kQvSet_VADAsDefaultDevice, bVADDefault);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetVADAsDefaultDevice(VARIANT_BOOL* pbVADDefault) {
    return ControlCall([&]() -> HRESULT {
        if (!pbVADDefault) return E_POINTER;
        RefreshInstances();  // a list that cannot be refreshed is looked at as it is
        CriticalSectionLock lock(objectLock_);
        CQuorvelSettingsStreamRegistry* service = FindVadInstance();
        if (!service) return S_FALSE;
        bool isDefault = false;
        if (service->ReadBool(kQvSet_VADAsDefaultDevice, isDefault, kUnusedReadFlag) != kResult_NoError)
            return E_UNEXPECTED;
        *pbVADDefault = isDefault ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// ---- device code names ---------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetDeviceCodeName(LONG lDeviceId, BSTR* strDeviceUID) {
    return ControlCall([&]() -> HRESULT {
        if (!strDeviceUID) return E_POINTER;
        *strDeviceUID = nullptr;
        const wchar_t* codeName = DeviceCodeName(lDeviceId);
        if (!codeName) return E_INVALIDARG;  // the table has entries 0 and 1 only
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        BSTR text = SysAllocString(codeName);
        if (!text) return E_OUTOFMEMORY;
        *strDeviceUID = text;
        return S_OK;
    });
}

}  // namespace QuorvelSettings
