// The registrar: registry scripts that say which keys and values registration writes and
// which of them unregistration removes. A script is text with %NAME% replacement variables:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {%CLSID_CTRL%} = s 'QuorvelSettingsCOMCtrl Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM, HKU (or their long names). A key is `[flag] name [= type data]
// [{ ... }]`; a named value is `[NoRemove] val name = type data`. Types: s (REG_SZ),
// e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hexadecimal). Names and data are bare words
// or 'quoted' (an apostrophe inside quotes is written twice); braces stand alone between
// blanks. Keywords, root and type names compare without regard to case.
//
// Key flags:
//   NoRemove    registering opens or creates the key; unregistering keeps it and processes
//               what the script lists below it.
//   ForceRemove registering deletes the key with its whole subtree, then creates it;
//               unregistering treats it as a key without flag.
//   (none)      registering opens or creates the key; unregistering processes what is listed
//               below it, then deletes the key when no subkey remains under it.
// Unregistering deletes named values unless they are NoRemove; a default value goes with its
// key. A key or value that is already missing is no error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace QuorvelSettings::Registrar {

// The failure of a script that does not parse (or names an unknown variable).
constexpr HRESULT kScriptSyntaxError = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

struct Replacement {
    std::wstring name;  // compared without regard to case
    std::wstring value;
};

enum class KeyFlag { None, NoRemove, ForceRemove };

struct ScriptValue {
    std::wstring name;  // empty for a key's default value
    DWORD type = REG_SZ;
    std::wstring text;  // REG_SZ and REG_EXPAND_SZ data
    DWORD number = 0;   // REG_DWORD data
    bool noRemove = false;
};

struct ScriptKey {
    std::wstring name;
    KeyFlag flag = KeyFlag::None;
    bool hasDefault = false;
    ScriptValue defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

struct ScriptRoot {
    RootKey root = RootKey::ClassesRoot;
    std::vector<ScriptKey> keys;
};

struct Script {
    std::vector<ScriptRoot> roots;
};

struct ParseError {
    size_t line = 0;  // 1-based line at fault
    std::wstring message;
};

// Replaces every %NAME% of `text` by its value (%% stands for one percent sign). Fails with
// kScriptSyntaxError on an unknown name or an unterminated variable.
HRESULT Substitute(std::wstring_view text, const std::vector<Replacement>& replacements, std::wstring& out,
                   ParseError* error);

// Parses a script whose variables have been substituted.
HRESULT Parse(std::wstring_view text, Script& script, ParseError* error);

enum class Mode { Register, Unregister };

struct Target {
    // Per-user registration: the HKCR root is written under HKCU\Software\Classes instead.
    bool classesRootPerUser = false;
};

// Runs a parsed script; stops at the first registry failure and returns it as HRESULT.
HRESULT Run(const Script& script, Mode mode, const Target& target);

// Substitutes, parses and runs a script text.
HRESULT RunScript(std::wstring_view text, const std::vector<Replacement>& replacements, Mode mode,
                  const Target& target, ParseError* error = nullptr);

}  // namespace QuorvelSettings::Registrar
