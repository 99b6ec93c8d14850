#include "module/registrar.h"

#include <utility>

#include "model/handles.h"

namespace QuorvelSettings::Registrar {
namespace {

// Deeper nesting than any registration needs; it keeps a hostile script off the stack's end.
constexpr int kMaxDepth = 32;
constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

size_t LineAt(std::wstring_view text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == L'\n') ++line;
    return line;
}

HRESULT Fail(ParseError* error, size_t line, std::wstring message) {
    if (error) {
        error->line = line;
        error->message = std::move(message);
    }
    return kScriptSyntaxError;
}

// ---- tokens ---------------------------------------------------------------------------

struct Token {
    enum Kind { kEnd, kWord, kQuoted, kEquals, kOpen, kClose } kind = kEnd;
    std::wstring text;
    size_t line = 0;
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v' || c == 0xFEFF;
}

HRESULT Tokenize(std::wstring_view text, std::vector<Token>& tokens, ParseError* error) {
    size_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (IsBlank(c)) {
            if (c == L'\n') ++line;
            ++i;
            continue;
        }
        Token t;
        t.line = line;
        if (c == L'\'') {
            t.kind = Token::kQuoted;
            ++i;
            for (;;) {
                if (i >= text.size()) return Fail(error, t.line, L"quoted text without its closing apostrophe");
                if (text[i] == L'\'') {
                    if (i + 1 < text.size() && text[i + 1] == L'\'') {
                        t.text.push_back(L'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == L'\n') ++line;
                t.text.push_back(text[i++]);
            }
        } else if (c == L'=') {
            t.kind = Token::kEquals;
            ++i;
        } else if (c == L'}') {
            t.kind = Token::kClose;
            ++i;
        } else if (c == L'{' && (i + 1 == text.size() || IsBlank(text[i + 1]))) {
            t.kind = Token::kOpen;
            ++i;
        } else {
            // A bare word: a name such as {GUID} or Software, a keyword, a type or a number.
            t.kind = Token::kWord;
            while (i < text.size() && !IsBlank(text[i]) && text[i] != L'=' && text[i] != L'\'') t.text.push_back(text[i++]);
        }
        tokens.push_back(std::move(t));
    }
    Token end;
    end.line = line;
    tokens.push_back(std::move(end));
    return S_OK;
}

std::wstring Describe(const Token& t) {
    switch (t.kind) {
        case Token::kEnd: return L"the end of the script";
        case Token::kWord: return L"'" + t.text + L"'";
        case Token::kQuoted: return L"quoted text '" + t.text + L"'";
        case Token::kEquals: return L"'='";
        case Token::kOpen: return L"'{'";
        case Token::kClose: return L"'}'";
    }
    return L"?";
}

// ---- grammar --------------------------------------------------------------------------

bool ParseNumber(const std::wstring& s, DWORD& value) {
    unsigned long long v = 0;
    size_t i = 0;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        base = 16;
        i = 2;
    }
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
        const wchar_t c = s[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<DWORD>(v);
    return true;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, ParseError* error) : tokens_(std::move(tokens)), error_(error) {}

    HRESULT ParseScript(Script& script) {
        while (Peek().kind != Token::kEnd) {
            const Token rootToken = Take();
            ScriptRoot root;
            if (rootToken.kind != Token::kWord || !RootFromName(rootToken.text, root.root))
                return Error(rootToken, L"expected a root key (HKCR, HKCU, HKLM or HKU), found " + Describe(rootToken));
            if (Peek().kind != Token::kOpen) return Error(Peek(), L"expected '{' after the root " + rootToken.text);
            Take();
            HRESULT hr = ParseBody(root.keys, nullptr, 1);
            if (FAILED(hr)) return hr;
            script.roots.push_back(std::move(root));
        }
        return S_OK;
    }

private:
    const Token& Peek() const { return tokens_[pos_]; }
    Token Take() {
        Token t = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    HRESULT Error(const Token& at, std::wstring message) { return Fail(error_, at.line, std::move(message)); }

    static bool IsKeyword(const Token& t, std::wstring_view word) {
        return t.kind == Token::kWord && EqualsNoCase(t.text, word);
    }

    static bool RootFromName(const std::wstring& name, RootKey& root) {
        static const struct {
            const wchar_t* shortName;
            const wchar_t* longName;
            RootKey root;
        } kRoots[] = {
            {L"HKCR", L"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},
            {L"HKCU", L"HKEY_CURRENT_USER", RootKey::CurrentUser},
            {L"HKLM", L"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},
            {L"HKU", L"HKEY_USERS", RootKey::Users},
        };
        for (const auto& r : kRoots) {
            if (EqualsNoCase(name, r.shortName) || EqualsNoCase(name, r.longName)) {
                root = r.root;
                return true;
            }
        }
        return false;
    }

    // The entries of one key (or root) up to and including its closing brace. `values` is
    // null under a root, which holds keys only.
    HRESULT ParseBody(std::vector<ScriptKey>& keys, std::vector<ScriptValue>* values, int depth) {
        for (;;) {
            const Token& next = Peek();
            if (next.kind == Token::kClose) {
                Take();
                return S_OK;
            }
            if (next.kind == Token::kEnd) return Error(next, L"missing '}' at the end of the script");
            HRESULT hr = ParseEntry(keys, values, depth);
            if (FAILED(hr)) return hr;
        }
    }

    HRESULT ParseEntry(std::vector<ScriptKey>& keys, std::vector<ScriptValue>* values, int depth) {
        KeyFlag flag = KeyFlag::None;
        if (IsKeyword(Peek(), L"NoRemove")) {
            flag = KeyFlag::NoRemove;
            Take();
        } else if (IsKeyword(Peek(), L"ForceRemove")) {
            flag = KeyFlag::ForceRemove;
            Take();
        }

        if (IsKeyword(Peek(), L"val")) {
            const Token valToken = Take();
            if (!values) return Error(valToken, L"a named value cannot stand directly under a root");
            if (flag == KeyFlag::ForceRemove) return Error(valToken, L"ForceRemove applies to keys, not to values");
            ScriptValue value;
            const Token name = Take();
            if (name.kind != Token::kWord && name.kind != Token::kQuoted)
                return Error(name, L"expected the name of a value, found " + Describe(name));
            if (name.text.empty()) return Error(name, L"a named value needs a name");
            value.name = name.text;
            value.noRemove = flag == KeyFlag::NoRemove;
            if (Peek().kind != Token::kEquals) return Error(Peek(), L"expected '=' after the value " + name.text);
            Take();
            HRESULT hr = ParseData(value);
            if (FAILED(hr)) return hr;
            values->push_back(std::move(value));
            return S_OK;
        }

        const Token name = Take();
        if (name.kind != Token::kWord && name.kind != Token::kQuoted)
            return Error(name, L"expected the name of a key, found " + Describe(name));
        if (name.text.empty()) return Error(name, L"a key needs a name");
        if (name.text.find(L'\\') != std::wstring::npos)
            return Error(name, L"a key name cannot hold a backslash: nest the keys instead (" + name.text + L")");
        ScriptKey key;
        key.name = name.text;
        key.flag = flag;
        if (Peek().kind == Token::kEquals) {
            Take();
            key.hasDefault = true;
            HRESULT hr = ParseData(key.defaultValue);
            if (FAILED(hr)) return hr;
        }
        if (Peek().kind == Token::kOpen) {
            const Token open = Take();
            if (depth >= kMaxDepth) return Error(open, L"keys nested too deeply");
            HRESULT hr = ParseBody(key.subkeys, &key.values, depth + 1);
            if (FAILED(hr)) return hr;
        }
        keys.push_back(std::move(key));
        return S_OK;
    }

    // `type data` after an '='.
    HRESULT ParseData(ScriptValue& value) {
        const Token type = Take();
        if (type.kind != Token::kWord) return Error(type, L"expected a value type (s, e or d), found " + Describe(type));
        const Token data = Take();
        if (data.kind != Token::kWord && data.kind != Token::kQuoted)
            return Error(data, L"expected the data of the value, found " + Describe(data));
        if (EqualsNoCase(type.text, L"s")) {
            value.type = REG_SZ;
            value.text = data.text;
        } else if (EqualsNoCase(type.text, L"e")) {
            value.type = REG_EXPAND_SZ;
            value.text = data.text;
        } else if (EqualsNoCase(type.text, L"d")) {
            value.type = REG_DWORD;
            if (!ParseNumber(data.text, value.number))
                return Error(data, L"'" + data.text + L"' is no 32-bit unsigned number");
        } else {
            return Error(type, L"unknown value type '" + type.text + L"' (s, e or d)");
        }
        return S_OK;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    ParseError* error_;
};

// ---- running --------------------------------------------------------------------------

HRESULT FromStatus(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

bool IsMissing(LSTATUS status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND || status == ERROR_KEY_DELETED;
}

LSTATUS SetValue(HKEY key, const ScriptValue& value) {
    const wchar_t* name = value.name.empty() ? nullptr : value.name.c_str();
    if (value.type == REG_DWORD)
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
    const size_t bytes = (value.text.size() + 1) * sizeof(wchar_t);
    if (bytes > MAXDWORD) return ERROR_INVALID_DATA;
    return RegSetValueExW(key, name, 0, value.type, reinterpret_cast<const BYTE*>(value.text.c_str()),
                          static_cast<DWORD>(bytes));
}

HRESULT RegisterKey(HKEY parent, const ScriptKey& key) {
    if (key.flag == KeyFlag::ForceRemove) {
        const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
        if (status != ERROR_SUCCESS && !IsMissing(status)) return FromStatus(status);
    }
    UniqueHkey handle;
    LSTATUS status = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess,
                                     nullptr, handle.put(), nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    if (key.hasDefault) {
        status = SetValue(handle.get(), key.defaultValue);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    for (const ScriptValue& value : key.values) {
        status = SetValue(handle.get(), value);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    for (const ScriptKey& subkey : key.subkeys) {
        HRESULT hr = RegisterKey(handle.get(), subkey);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterKey(HKEY parent, const ScriptKey& key) {
    UniqueHkey handle;
    LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, kKeyAccess, handle.put());
    if (IsMissing(status)) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    for (const ScriptKey& subkey : key.subkeys) {
        HRESULT hr = UnregisterKey(handle.get(), subkey);
        if (FAILED(hr)) return hr;
    }
    for (const ScriptValue& value : key.values) {
        if (value.noRemove) continue;
        status = RegDeleteValueW(handle.get(), value.name.c_str());
        if (status != ERROR_SUCCESS && !IsMissing(status)) return FromStatus(status);
    }
    if (key.flag == KeyFlag::NoRemove) return S_OK;
    DWORD subkeys = 0;
    status = RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    if (subkeys != 0) return S_OK;  // something else keeps a subkey here: the key stays for it
    handle.reset();
    status = RegDeleteKeyW(parent, key.name.c_str());
    if (status != ERROR_SUCCESS && !IsMissing(status)) return FromStatus(status);
    return S_OK;
}

// The handle a root stands for. Per-user registration puts HKCR under HKCU\Software\Classes;
// when unregistering and that key does not exist, `handle` stays null: nothing to remove.
HRESULT OpenRoot(RootKey root, Mode mode, const Target& target, HKEY& handle, UniqueHkey& owned) {
    handle = nullptr;
    switch (root) {
        case RootKey::ClassesRoot:
            if (!target.classesRootPerUser) {
                handle = HKEY_CLASSES_ROOT;
                return S_OK;
            }
            break;
        case RootKey::CurrentUser: handle = HKEY_CURRENT_USER; return S_OK;
        case RootKey::LocalMachine: handle = HKEY_LOCAL_MACHINE; return S_OK;
        case RootKey::Users: handle = HKEY_USERS; return S_OK;
    }
    constexpr const wchar_t* kUserClasses = L"Software\\Classes";
    LSTATUS status;
    if (mode == Mode::Register) {
        status = RegCreateKeyExW(HKEY_CURRENT_USER, kUserClasses, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess,
                                 nullptr, owned.put(), nullptr);
    } else {
        status = RegOpenKeyExW(HKEY_CURRENT_USER, kUserClasses, 0, kKeyAccess, owned.put());
        if (IsMissing(status)) return S_OK;
    }
    if (status != ERROR_SUCCESS) return FromStatus(status);
    handle = owned.get();
    return S_OK;
}

}  // namespace

HRESULT Substitute(std::wstring_view text, const std::vector<Replacement>& replacements, std::wstring& out,
                   ParseError* error) {
    out.clear();
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != L'%') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t close = text.find(L'%', i + 1);
        if (close == std::wstring_view::npos)
            return Fail(error, LineAt(text, i), L"a '%' without its closing '%' (write %% for a percent sign)");
        const std::wstring_view name = text.substr(i + 1, close - i - 1);
        if (name.empty()) {
            out.push_back(L'%');
        } else {
            const Replacement* found = nullptr;
            for (const Replacement& r : replacements) {
                if (EqualsNoCase(r.name, name)) {
                    found = &r;
                    break;
                }
            }
            if (!found) return Fail(error, LineAt(text, i), L"unknown replacement variable %" + std::wstring(name) + L"%");
            out += found->value;
        }
        i = close + 1;
    }
    return S_OK;
}

HRESULT Parse(std::wstring_view text, Script& script, ParseError* error) {
    script.roots.clear();
    std::vector<Token> tokens;
    HRESULT hr = Tokenize(text, tokens, error);
    if (FAILED(hr)) return hr;
    Parser parser(std::move(tokens), error);
    hr = parser.ParseScript(script);
    if (FAILED(hr)) script.roots.clear();
    return hr;
}

HRESULT Run(const Script& script, Mode mode, const Target& target) {
    for (const ScriptRoot& root : script.roots) {
        HKEY handle = nullptr;
        UniqueHkey owned;
        HRESULT hr = OpenRoot(root.root, mode, target, handle, owned);
        if (FAILED(hr)) return hr;
        if (!handle) continue;
        for (const ScriptKey& key : root.keys) {
            hr = mode == Mode::Register ? RegisterKey(handle, key) : UnregisterKey(handle, key);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT RunScript(std::wstring_view text, const std::vector<Replacement>& replacements, Mode mode,
                  const Target& target, ParseError* error) {
    std::wstring substituted;
    HRESULT hr = Substitute(text, replacements, substituted, error);
    if (FAILED(hr)) return hr;
    Script script;
    hr = Parse(substituted, script, error);
    if (FAILED(hr)) return hr;
    return Run(script, mode, target);
}

}  // namespace QuorvelSettings::Registrar
