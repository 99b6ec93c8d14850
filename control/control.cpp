// The control object: identity and aggregation, IDispatch through the type library, life
// cycle, the profile and stream-instance bookkeeping, and the application context.
#include "control/control.h"
#include "control/error_info.h"

#include <wrl/client.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>
#include <unordered_set>

#include "control/app_name.h"
#include "control/client_arrays.h"
#include "control/com_object.h"
#include "control/dispatch.h"
#include "control/type_library.h"
#include "store/journal.h"
#include "store/registry_layout.h"

namespace QuorvelSettings {

using Microsoft::WRL::ComPtr;

namespace {

// A key name holds at most 255 characters, and profile listings stop at names of 255.
constexpr size_t kMaxApplicationNameLength = 254;

}  // namespace

// ---- identity ---------------------------------------------------------------------------

HRESULT CQuorvelSettingsCOMCtrl::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands its outer object the non-delegating unknown, nothing else.
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return ComBarrier([&]() -> HRESULT {
        auto* control = new CQuorvelSettingsCOMCtrl(outer);
        // One reference of our own keeps the object alive through FinalConstruct and the
        // QueryInterface below; releasing it destroys the object when the query failed.
        control->inner_.AddRef();
        HRESULT hr = control->FinalConstruct();
        if (SUCCEEDED(hr)) hr = control->inner_.QueryInterface(iid, out);
        control->inner_.Release();
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::InnerUnknown::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQuorvelSettingsObservable) ||
               IsEqualIID(iid, IID_IQuorvelSettingsCOMCtrl)) {
        *out = static_cast<IQuorvelSettingsCOMCtrl*>(owner_);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
        *out = static_cast<ISupportErrorInfo*>(owner_);
    } else {
        return E_NOINTERFACE;
    }
    // Through the interface handed out, so that an aggregated object counts on its outer one.
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::InnerUnknown::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::InnerUnknown::Release() {
    const ULONG left = --refs_;
    if (left == 0) {
        // A reference taken and dropped during the clean-up must not destroy the object twice.
        refs_ = ULONG_MAX / 2;
        owner_->FinalRelease();
        delete owner_;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::QueryInterface(REFIID iid, void** out) {
    return controlling_->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::AddRef() { return controlling_->AddRef(); }

ULONG STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::Release() { return controlling_->Release(); }

// ---- IDispatch --------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return ControlTypeInfo(info);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                                                 DISPID* ids) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    ComPtr<ITypeInfo> info;
    HRESULT hr = ControlTypeInfo(info.GetAddressOf());
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                                          VARIANT* result, EXCEPINFO* excepInfo, UINT* argError) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!params) return E_POINTER;
    ComPtr<ITypeInfo> info;
    HRESULT hr = ControlTypeInfo(info.GetAddressOf());
    if (FAILED(hr)) return hr;
    // Record methods and a script's by-reference variables need more than the library's
    // Invoke carries everywhere (control/dispatch.h). A failed method's reason goes into
    // the exception a script host shows.
    hr = InvokeControlMethod(Self(), info.Get(), id, flags, params, result, excepInfo, argError);
    CarryErrorInfo(hr, excepInfo);
    return hr;
}

// ---- life cycle -------------------------------------------------------------------------

CQuorvelSettingsCOMCtrl::CQuorvelSettingsCOMCtrl(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) {
    LockModule();
}

CQuorvelSettingsCOMCtrl::~CQuorvelSettingsCOMCtrl() { UnlockModule(); }

HRESULT CQuorvelSettingsCOMCtrl::FinalConstruct() {
    // Without the key the control still serves the profiles; every refresh then fails. The
    // root first: created as a mere parent it would keep the DACL it inherits.
    UniqueHkey root, key;
    CreateSecuredKey(HKEY_LOCAL_MACHINE, RootKeyPath(), KeyKind::NonVolatile, root);
    if (CreateSecuredKey(HKEY_LOCAL_MACHINE, VisibleInstancesKeyPath(), KeyKind::NonVolatile, key) == ERROR_SUCCESS) {
        visibleInstancesKey_ = std::move(key);
        streamList_.Watch(visibleInstancesKey_.get(), StreamListCounter());  // without it every refresh looks
    }
    policySubscription_ = Policy::Subscribe(&CQuorvelSettingsCOMCtrl::OnPolicyChanged, this);
    return S_OK;
}

void CQuorvelSettingsCOMCtrl::FinalRelease() {
    policySubscription_.reset();  // no policy callback runs from here on
    // A control released inside a batch ends it: the streams would stay in batch state.
    if (batchOpen_) EndBatchWrite();
    if (monitoring_) StopMonitoring();
    barsBuffer_.reset();

    std::vector<std::unique_ptr<WatcherRecord>> records;
    {
        CriticalSectionLock lock(objectLock_);
        records.swap(watchers_);
    }
    StopWatchers(records);
    {
        CriticalSectionLock lock(objectLock_);
        for (auto& instance : instances_) instance->CloseStream();
        instances_.clear();
    }
    streamList_.Stop();
    visibleInstancesKey_.reset();
    if (applicationProfile_) {
        applicationProfile_->CloseProfile();
        applicationProfile_.reset();
    }
    if (globalProfile_) {
        globalProfile_->CloseProfile();
        globalProfile_.reset();
    }
    globalProfileCreated_ = false;
}

// ---- stores -----------------------------------------------------------------------------

EResult CQuorvelSettingsCOMCtrl::EnsureGlobalProfile() {
    if (globalProfileCreated_.load(std::memory_order_acquire)) return kResult_NoError;
    // Two threads making their first call at once must not both create the store.
    CriticalSectionLock lock(profileLock_);
    if (globalProfileCreated_.load(std::memory_order_relaxed)) return kResult_NoError;
    // The store stays in place even when opening it fails: later calls do not retry, and
    // the operations of a store that is not open fail. Other threads see it only once this
    // first attempt is over, so none of them uses a store that is still being opened.
    globalProfile_ = std::make_unique<CQuorvelSettingsAppProfilRegistry>();
    EResult r = globalProfile_->OpenOrCreateProfile(nullptr);
    if (r == kResult_NoError) r = globalProfile_->GetContextGUID(profileGuid_);
    if (r == kResult_NoError) vuMeterMinimum_ = kCatalogue[kQvSet_VUMeterEnvergyFL].min.f;
    globalProfileCreated_.store(true, std::memory_order_release);
    lock.unlock();
    // The profiles are brought to the administrator's locked values when first opened.
    if (r == kResult_NoError) EnforceLocks();
    return r;
}

CQuorvelSettingsAppProfilRegistry* CQuorvelSettingsCOMCtrl::GlobalProfileIfCreated() {
    return globalProfileCreated_.load(std::memory_order_acquire) ? globalProfile_.get() : nullptr;
}

CQuorvelSettingsAppProfilRegistry* CQuorvelSettingsCOMCtrl::CurrentProfile() {
    return applicationProfile_ ? applicationProfile_.get() : GlobalProfileIfCreated();
}

CQuorvelSettingsAppProfilRegistry* CQuorvelSettingsCOMCtrl::TargetStore(long setting) {
    if (IsValidSetting(setting) && kCatalogue[setting].globalOnly) return GlobalProfileIfCreated();
    return CurrentProfile();
}

// ---- stream instances -------------------------------------------------------------------

HRESULT CQuorvelSettingsCOMCtrl::RefreshInstances() {
    if (monitoring_) return S_OK;  // the monitor thread keeps the list
    if (!visibleInstancesKey_) return E_UNEXPECTED;
    return RefreshInstanceList(AfterRefresh::kQuiet);
}

bool CQuorvelSettingsCOMCtrl::RefreshInstancesLocked(std::vector<std::unique_ptr<WatcherRecord>>& stopped) {
    bool changed = false;
    // Whether the registrars of the open streams are looked at in this refresh: at most once a
    // kRegistrarCheckMs, which costs no registry call (the identities were read at the open).
    const ULONGLONG now = GetTickCount64();
    const bool checkRegistrars = now >= nextRegistrarCheck_;
    if (checkRegistrars) nextRegistrarCheck_ = now + kRegistrarCheckMs;
    // A stream comes and goes only with its key below VisibleInstances: while no key there was
    // created or deleted, the open instances all exist and there is none to open.
    const bool listMayHaveChanged = streamList_.MayHaveChanged();
    if (!listMayHaveChanged && !checkRegistrars) return false;
    bool enumerate = listMayHaveChanged;

    for (auto it = instances_.begin(); it != instances_.end();) {
        int exists = 0;
        const bool abandoned = checkRegistrars && (*it)->RegistrarHasEnded();
        if (!abandoned &&
            (!listMayHaveChanged || ((*it)->StreamExists(exists) == kResult_NoError && exists))) {
            ++it;
            continue;
        }
        CQuorvelSettingsStreamRegistry* gone = it->get();
        for (auto w = watchers_.begin(); w != watchers_.end();) {
            if ((*w)->stream == gone) {
                stopped.push_back(std::move(*w));
                w = watchers_.erase(w);
            } else {
                ++w;
            }
        }
        if (abandoned) {
            // A key another registrar has taken over is a stream of its own, opened below.
            if ((*it)->RemoveAbandoned()) enumerate = true;
        } else
            (*it)->CloseStream();
        it = instances_.erase(it);
        changed = true;
    }

    if (visibleInstancesKey_ && enumerate) {
        // Every key whose number is not open yet, whatever numbers came before: neither a
        // planted high number nor a wrapped tick count may hide a later stream. Two names
        // may parse to one number ("8" and "010"); that stream is opened once.
        std::unordered_set<unsigned> open;
        open.reserve(instances_.size() * 2);
        for (const auto& instance : instances_) open.insert(instance->InstanceNumber());
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD length = static_cast<DWORD>(std::size(name));
            if (RegEnumKeyExW(visibleInstancesKey_.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            const unsigned number = CQuorvelSettingsStreamRegistry::ParseInstanceName(name);
            if (number < kLowestInstanceNumber) continue;
            if (open.count(number)) continue;
            auto stream = std::make_unique<CQuorvelSettingsStreamRegistry>();
            if (stream->OpenStream(number) != kResult_NoError) {
                stream->CloseStream();
                continue;
            }
            // Left behind by a process that was killed; a key another registrar took over since
            // is opened anew.
            if (stream->RegistrarHasEnded() &&
                (!stream->RemoveAbandoned() || stream->OpenStream(number) != kResult_NoError ||
                 stream->RegistrarHasEnded())) {
                stream->CloseStream();
                continue;
            }
            CQuorvelSettingsStreamRegistry* opened = stream.get();
            instances_.push_back(std::move(stream));
            if (monitoring_) {
                StartWatcher(opened);
                opened->SignalWhenRegistrarEnds(monitorEvents_.ChangeEvent());  // wakes the monitor thread
            }
            open.insert(number);
            changed = true;
        }
    }

    return changed;
}

CQuorvelSettingsStreamRegistry* CQuorvelSettingsCOMCtrl::FindVadInstance() {
    CriticalSectionLock lock(objectLock_);
    CQuorvelSettingsStreamRegistry* vad = nullptr;
    for (auto& instance : instances_) {
        long device = 0;
        if (instance->ReadLong(kQvSet_StreamQuorvelSettingsDevice, device, kUnusedReadFlag) == kResult_NoError &&
            device == kQvSetD_VADService)
            vad = instance.get();
    }
    return vad;
}

// ---- application context ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetApplicationContext(BSTR bstrApplicationName) {
    return ControlCall([&]() -> HRESULT {
        const wchar_t* newName = bstrApplicationName;
        // A name becomes a key below Applications: it must name exactly one key there.
        if (newName && (HasEmbeddedNul(bstrApplicationName) || wcschr(newName, L'\\') ||
                        wcslen(newName) > kMaxApplicationNameLength))
            return E_INVALIDARG;

        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (FAILED(RefreshInstances())) return E_UNEXPECTED;

        auto exitTrace = [&] {
            SetJournalContext(newName);  // the changes this process makes are entered under it
            Trace(kTraceLevel, kTraceTag, DiagnosticTextOf(DiagnosticText::kSetApplicationContextExit),
                  newName ? newName : L"");
            return S_OK;
        };

        {
            CriticalSectionLock profiles(profileLock_);
            if (applicationProfile_) {
                std::wstring currentName;
                if (ReadApplicationName(*applicationProfile_, currentName, 2) != kResult_NoError) {
                    // A profile whose name cannot be read stays; only clearing the context takes effect.
                    if (!newName && globalProfile_->GetContextGUID(profileGuid_) != kResult_NoError) return E_UNEXPECTED;
                    return exitTrace();
                }
                if (newName && currentName == newName) return exitTrace();
                if (applicationProfile_->CloseProfile() != kResult_NoError) return E_UNEXPECTED;
                applicationProfile_.reset();
            }

            if (!newName) {
                if (globalProfile_->GetContextGUID(profileGuid_) != kResult_NoError) return E_UNEXPECTED;
                return exitTrace();
            }

            // An empty name opens the global profile's key through this second store.
            applicationProfile_ = std::make_unique<CQuorvelSettingsAppProfilRegistry>();
            if (applicationProfile_->OpenOrCreateProfile(newName) != kResult_NoError) return E_UNEXPECTED;
            if (applicationProfile_->GetContextGUID(profileGuid_) != kResult_NoError) return E_UNEXPECTED;
        }

        // The streams of this application follow its profile from now on. A stream whose
        // name cannot be read (one registered without an application has none) matches no
        // name, and neither it nor a stream that fails to switch keeps the others from theirs.
        CriticalSectionLock lock(objectLock_);
        for (auto& instance : instances_) {
            std::wstring streamName;
            const EResult r = ReadApplicationName(*instance, streamName, 1);
            if (r == kResult_OutOfMemory) return E_OUTOFMEMORY;
            if (r == kResult_NoError && streamName == newName) instance->ApplyApplicationProfile();
        }
        lock.unlock();
        return exitTrace();
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetApplicationContext(BSTR* pbstrApplicationName) {
    return ControlCall([&]() -> HRESULT {
        if (!pbstrApplicationName) return E_POINTER;
        // The caller must pass an empty BSTR: one it still owns is neither freed nor replaced.
        if (*pbstrApplicationName) return E_POINTER;
        CriticalSectionLock profiles(profileLock_);
        if (!applicationProfile_) return S_OK;
        std::wstring name;
        if (ReadApplicationName(*applicationProfile_, name, 2) != kResult_NoError) return E_UNEXPECTED;
        BSTR copy = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        if (!copy) return E_OUTOFMEMORY;
        *pbstrApplicationName = copy;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::DeleteApplicationContext() {
    return ControlCall([&]() -> HRESULT {
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        GUID deleted{};
        {
            CriticalSectionLock profiles(profileLock_);
            if (!applicationProfile_) return S_FALSE;
            applicationProfile_->DeleteProfile();
            applicationProfile_.reset();
            deleted = profileGuid_;
        }

        // Streams that followed the deleted profile go back to the profile of their
        // application, or the global one. A stream whose application has no profile now
        // answers kResult_CannotOpen after it went back to the global profile: that is the
        // outcome asked for, not a failure.
        EResult last = kResult_NoError;
        {
            CriticalSectionLock lock(objectLock_);
            for (auto& instance : instances_) {
                GUID guid{};
                last = instance->GetContextGUID(guid);
                if (last == kResult_NoError && IsEqualGUID(guid, deleted)) {
                    last = instance->ApplyApplicationProfile();
                    if (last == kResult_CannotOpen) last = kResult_NoError;
                }
            }
        }
        CriticalSectionLock profiles(profileLock_);
        if (globalProfile_->GetContextGUID(profileGuid_) != kResult_NoError) return E_UNEXPECTED;
        return ResultToFailureHresult(last);
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetNumberOfApplicationContext(LONG* pnCount) {
    return ControlCall([&]() -> HRESULT {
        if (!pnCount) return E_POINTER;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        int count = 0;
        CriticalSectionLock profiles(profileLock_);
        if (globalProfile_->GetProfileCount(count) != kResult_NoError) return E_UNEXPECTED;
        *pnCount = count;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetListOfApplicationContext(BShortStringArray* pbstrString) {
    return ControlCall([&]() -> HRESULT {
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        if (!pbstrString) return E_POINTER;
        HRESULT hr = CheckClientArray(pbstrString->aBString, pbstrString->nCount, VT_BSTR);
        if (FAILED(hr)) return hr;

        const uint64_t capacity = static_cast<uint64_t>(pbstrString->nCount);
        HeapBlock<ShortStringSlot> slots;
        if (!slots.allocate(capacity)) return E_OUTOFMEMORY;
        ShortStringArray names{slots.get(), capacity};
        EResult r;
        {
            CriticalSectionLock profiles(profileLock_);
            r = globalProfile_->GetProfileNames(names);
        }
        if (r == kResult_OutOfBounds) {
            pbstrString->nCount = ClampToLong(names.count);
            return E_POINTER;
        }
        if (r != kResult_NoError) return E_UNEXPECTED;

        const uint64_t delivered = names.count < capacity ? names.count : capacity;
        hr = PutStringsIntoArray(pbstrString->aBString, slots.get(), delivered);
        if (FAILED(hr)) return hr;
        pbstrString->nCount = static_cast<LONG>(delivered);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::GetQuorvelSettingsDeviceCount(LONG* pnQuorvelSettigsDeviceCount) {
    return ControlCall([&]() -> HRESULT {
        if (!pnQuorvelSettigsDeviceCount) return E_POINTER;
        if (EnsureGlobalProfile() != kResult_NoError) return E_UNEXPECTED;
        long count = 0;
        EResult r;
        {
            CriticalSectionLock profiles(profileLock_);
            r = globalProfile_->ReadLong(kQvSet_QuorvelDeviceCount, count, kUnusedReadFlag);
        }
        if (r != kResult_NoError) return ResultToFailureHresult(r);
        *pnQuorvelSettigsDeviceCount = count;
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CQuorvelSettingsCOMCtrl::SetQuorvelDeviceId(LONG lDeviceId) {
    return Self()->SetLongSetting(kQvSet_QuorvelDeviceId, lDeviceId);
}

}  // namespace QuorvelSettings
