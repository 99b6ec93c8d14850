// Owners of the Win32 and OLE resources the component uses: one small type per kind.
// Copying is deleted; `put()` releases what was held and hands out the address for an
// out-parameter; `release()` gives up ownership. Releasing never changes the thread's last
// error, so an owner that goes out of scope between a failing call and the GetLastError
// that reports it leaves that error to be read.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace QuorvelSettings {

template <typename Traits>
class UniqueResource {
public:
    using T = typename Traits::type;
    UniqueResource() = default;
    explicit UniqueResource(T value) : value_(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::invalid(); }
    T* put() {
        reset();
        return &value_;
    }
    T release() { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) {
        T old = std::exchange(value_, value);
        if (old != Traits::invalid()) {
            const DWORD lastError = GetLastError();
            Traits::close(old);
            SetLastError(lastError);
        }
    }

private:
    T value_ = Traits::invalid();
};

template <typename H, void (*Close)(H)>
struct NullInvalid {
    using type = H;
    static H invalid() { return nullptr; }
    static void close(H h) { Close(h); }
};

inline void CloseKey(HKEY k) { RegCloseKey(k); }
inline void CloseKernelHandle(HANDLE h) { CloseHandle(h); }
inline void FreeBstr(BSTR s) { SysFreeString(s); }
inline void DestroySafeArray(SAFEARRAY* a) { SafeArrayDestroy(a); }
inline void ReleaseSid(PSID s) { FreeSid(s); }
inline void FreeLocal(HLOCAL p) { LocalFree(p); }
inline void CloseFind(HANDLE h) { FindClose(h); }

// Handles whose "none" is INVALID_HANDLE_VALUE rather than null (files, searches).
template <void (*Close)(HANDLE)>
struct InvalidValueInvalid {
    using type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { Close(h); }
};

using UniqueHkey = UniqueResource<NullInvalid<HKEY, CloseKey>>;
using UniqueHandle = UniqueResource<NullInvalid<HANDLE, CloseKernelHandle>>;  // events, threads, processes, mutexes
using UniqueFile = UniqueResource<InvalidValueInvalid<CloseKernelHandle>>;
using UniqueFind = UniqueResource<InvalidValueInvalid<CloseFind>>;  // FindFirstFileW
using UniqueBstr = UniqueResource<NullInvalid<BSTR, FreeBstr>>;
using UniqueSafeArray = UniqueResource<NullInvalid<SAFEARRAY*, DestroySafeArray>>;
using UniqueSid = UniqueResource<NullInvalid<PSID, ReleaseSid>>;
using UniqueLocal = UniqueResource<NullInvalid<HLOCAL, FreeLocal>>;

// A block of the process heap, the heap every part of the component hands blocks on.
template <typename T>
class HeapBlock {
public:
    HeapBlock() = default;
    explicit HeapBlock(T* p) : p_(p) {}
    ~HeapBlock() { reset(); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& o) noexcept : p_(o.release()) {}
    HeapBlock& operator=(HeapBlock&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    // Allocates `count` elements (zeroed); false when the size overflows or the heap is exhausted.
    bool allocate(uint64_t count) { return allocateWith(count, HEAP_ZERO_MEMORY); }
    // The same without zeroing, for a block the caller overwrites at once.
    bool allocateUninitialized(uint64_t count) { return allocateWith(count, 0); }
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        T* old = std::exchange(p_, p);
        if (old) {
            const DWORD lastError = GetLastError();
            HeapFree(GetProcessHeap(), 0, old);
            SetLastError(lastError);
        }
    }

private:
    bool allocateWith(uint64_t count, DWORD flags) {
        reset();
        if (count > SIZE_MAX / sizeof(T)) return false;
        const size_t bytes = static_cast<size_t>(count) * sizeof(T);
        p_ = static_cast<T*>(HeapAlloc(GetProcessHeap(), flags, bytes ? bytes : 1));
        return p_ != nullptr;
    }

    T* p_ = nullptr;
};

// The component's locks are Windows' own: CriticalSection for every exclusive section (with
// ConditionVariable where a thread waits for a state), and a bare SRWLOCK only where readers
// share a lock on a hot path. Not std::mutex: under mingw-w64's posix threads it is a
// winpthreads mutex, a pointer to state allocated on its first lock, and libstdc++ never
// calls pthread_mutex_destroy for it, so every std::mutex that goes away (with each control,
// and at each unload of the DLL) leaves that state behind; winpthreads keeps process-wide
// state of its own in the DLL besides. A critical section needs only kernel32, is safe to
// take under the loader lock, and is deleted with its owner.
class CriticalSection {
public:
    explicit CriticalSection(DWORD spinCount = 0) { InitializeCriticalSectionAndSpinCount(&cs_, spinCount); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }

private:
    friend class ConditionVariable;
    CRITICAL_SECTION cs_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(&cs) { cs_->lock(); }
    ~CriticalSectionLock() { unlock(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    void unlock() {
        if (cs_) std::exchange(cs_, nullptr)->unlock();
    }

private:
    CriticalSection* cs_;
};

// A condition variable waited on with a CriticalSection held. It holds no resource, so it
// needs no destructor.
class ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;
    // Waits until `done()` holds; `cs` is held by the caller on entry and on return.
    template <typename Done>
    void wait(CriticalSection& cs, Done done) {
        while (!done()) SleepConditionVariableCS(&cv_, &cs.cs_, INFINITE);
    }
    // The same for at most `timeoutMs`; what `done()` answers last.
    template <typename Done>
    bool waitFor(CriticalSection& cs, DWORD timeoutMs, Done done) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            if (done()) return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            SleepConditionVariableCS(&cv_, &cs.cs_, static_cast<DWORD>(deadline - now));
        }
    }
    void notifyAll() { WakeAllConditionVariable(&cv_); }

private:
    CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

// Access to a SAFEARRAY's data for the lifetime of the object.
class SafeArrayAccess {
public:
    explicit SafeArrayAccess(SAFEARRAY* array) : array_(array) {
        hr_ = array ? SafeArrayAccessData(array, &data_) : E_POINTER;
        if (FAILED(hr_)) data_ = nullptr;
    }
    // Every successful access is undone, also one of an empty array without data, whose
    // data pointer stays null although the array was locked.
    ~SafeArrayAccess() {
        if (SUCCEEDED(hr_)) SafeArrayUnaccessData(array_);
    }
    SafeArrayAccess(const SafeArrayAccess&) = delete;
    SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
    HRESULT result() const { return hr_; }
    template <typename T>
    T* data() const {
        return static_cast<T*>(data_);
    }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
    HRESULT hr_;
};

// The calling thread's locale, switched for the lifetime of the object.
class ThreadLocaleScope {
public:
    explicit ThreadLocaleScope(LCID locale) : saved_(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ThreadLocaleScope() { SetThreadLocale(saved_); }
    ThreadLocaleScope(const ThreadLocaleScope&) = delete;
    ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

private:
    LCID saved_;
};

// COM initialised on the calling thread for the lifetime of the object; multithreaded by
// default, as the control calls observers on its own threads.
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_MULTITHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// A reference on a loaded module (LoadLibrary, or GetModuleHandleEx without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT), given up with FreeLibrary.
inline void ReleaseModule(HMODULE m) { FreeLibrary(m); }
using UniqueModule = UniqueResource<NullInvalid<HMODULE, ReleaseModule>>;

}  // namespace QuorvelSettings
