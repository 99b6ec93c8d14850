/*
 * Copies text into zero-terminated heap blocks, or wraps it uncopied as a counted container.
 */
#include "store/texts.h"

#include <cstring>
#include <cwchar>
#include <utility>

namespace QuorvelSettings {

bool CopyText(const wchar_t* text, uint64_t count, HeapBlock<wchar_t>& copy) {
    HeapBlock<wchar_t> block;
    // Below this limit, neither count + 1 nor its size in two-byte characters overflows 64 bits.
    if (count >= UINT64_MAX / 2 || !block.allocate(count + 1)) return false;
    if (text && count) std::memcpy(block.get(), text, static_cast<size_t>(count) * sizeof(wchar_t));
    block[static_cast<size_t>(count)] = L'\0';
    // Replaced last: a failure leaves copy untouched, and text may point into its old block.
    copy = std::move(block);
    return true;
}

bool CopyText(const wchar_t* text, HeapBlock<wchar_t>& copy) { return CopyText(text, text ? std::wcslen(text) : 0, copy); }

TcharArray TextArg(const wchar_t* text) {
    if (!text) return TcharArray{nullptr, 0};
    return TcharArray{const_cast<wchar_t*>(text), std::wcslen(text)};
}

}  // namespace QuorvelSettings
