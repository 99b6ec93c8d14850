#!/usr/bin/env bash
# Tests of the release package, run on the host by CTest after make_dist.sh built it:
#   dist_test.sh imports BUILD_DIR   the binaries import only system DLLs; stripped, with a
#                                    debug link; SHA256SUMS holds
#   dist_test.sh client BUILD_DIR    a C++ client compiled against the package's header alone
#                                    runs against the installed package
#   dist_test.sh install BUILD_DIR   install.cmd through cmd.exe, qvctl from there, then
#                                    uninstall.cmd, and the class is gone
#   dist_test.sh folders BUILD_DIR   the same from folders whose names cmd takes apart easily
#                                    (spaces, parentheses, &, %, !, non-ASCII), and a damaged
#                                    or refusing DLL reported by regsvr32's exit code
# The last three unpack into a fresh Wine prefix of their own, removed afterwards.
set -euo pipefail

mode=${1:?usage: dist_test.sh imports|client|install BUILD_DIR}
build=$(cd "${2:?usage: dist_test.sh MODE BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zip=$(ls -t "$build"/dist/ZORPGSettingsIPC-*-win64.zip 2>/dev/null | head -n1)
[ -n "$zip" ] || { echo "no package in $build/dist (make_dist.sh first)" >&2; exit 1; }

work="$build/dist-test/$mode"
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
pkg=$(ls -d "$work"/ZORPGSettingsIPC-*-win64)
clsid='{D7FA6489-FB64-494D-B96E-DC4D2ADC06E8}'

failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports and counts a failure
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# ---- a fresh prefix for the Windows side ----
wine_dir=/usr/lib/wine
fresh_prefix() {
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine_dir/wine64" wineboot -i >/dev/null 2>&1 || true
  "$wine_dir/wineserver" -w
  "$wine_dir/wineserver" -p 2>/dev/null || true
  trap 'WINEPREFIX="$work/prefix" "$wine_dir/wineserver" -k 2>/dev/null || true; rm -rf "$work/prefix"' EXIT
}
win() { win_in "$pkg" "$@"; }
win_in() { local dir=$1; shift; (cd "$dir" && "$wine_dir/wine64" "$@" </dev/null 2>"$work/stderr.txt" | tr -d '\r'); }
class_key_exists() { "$wine_dir/wine64" reg query "$1\\Software\\Classes\\CLSID\\$clsid" >/dev/null 2>&1 </dev/null; }
class_key_absent() { ! class_key_exists "$1"; }
lacks() { ! grep -q "$1" <<<"$2"; }

case "$mode" in
  imports)
    # Every 64-bit Windows has these; anything else (libstdc++-6, libwinpthread-1,
    # libgcc_s) would be a DLL the user's machine lacks.
    allowed_dll="ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL NTDLL.DLL OLE32.DLL OLEAUT32.DLL RPCRT4.DLL"
    # The tools also take the shell's argument splitting, and qvctl serve Winsock and the
    # system random-number provider (BCRYPT, Windows Vista and later) for its token.
    allowed_exe="$allowed_dll SHELL32.DLL WS2_32.DLL BCRYPT.DLL"
    check "the package carries the administrative template" \
      test -f "$pkg/policy/QuorvelSettings.admx" -a -f "$pkg/policy/en-US/QuorvelSettings.adml"
    for f in ZORPGSettingsIPC.dll qvctl.exe qvstream.exe; do
      allowed=$allowed_exe
      [ "$f" = ZORPGSettingsIPC.dll ] && allowed=$allowed_dll
      imports=$(x86_64-w64-mingw32-objdump -p "$pkg/$f" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
      stray=$(for d in $imports; do [[ " $allowed " == *" $d "* ]] || echo "$d"; done)
      check "$f imports only system DLLs ($(echo $imports))${stray:+; not: $(echo $stray)}" test -z "$stray"
      check "$f carries no debug sections" \
        bash -c "! x86_64-w64-mingw32-objdump -h '$pkg/$f' | grep -q ' \.debug_'"
    done
    check "the DLL links its debug information by .gnu_debuglink" \
      bash -c "x86_64-w64-mingw32-objdump -h '$pkg/ZORPGSettingsIPC.dll' | grep -q ' \.gnu_debuglink' &&
               x86_64-w64-mingw32-objdump -s -j .gnu_debuglink '$pkg/ZORPGSettingsIPC.dll' | grep -q 'ZORPGSettings'"
    check "the debug file holds the debug information" \
      bash -c "x86_64-w64-mingw32-objdump -h '$pkg/ZORPGSettingsIPC.dll.debug' | grep -q ' \.debug_info'"
    check "SHA256SUMS holds for every file" bash -c "cd '$pkg' && sha256sum --quiet -c SHA256SUMS"
    check "SHA256SUMS lists every file" \
      test "$(cd "$pkg" && find . -type f ! -name SHA256SUMS | wc -l)" -eq "$(wc -l <"$pkg/SHA256SUMS")"
    for f in QuorvelSettingsIPC.tlb include/QuorvelSettingsIPC.idl include/QuorvelSettingsIPC.h \
             include/QuorvelSettingsIPC_i.c install.cmd uninstall.cmd README.txt; do
      check "the package holds $f" test -s "$pkg/$f"
    done
    check "the version in the name is the DLL's" bash -c "[[ '$(basename "$pkg")' == ZORPGSettingsIPC-1.1.2.13796-win64 ]]"
    ;;

  client)
    # Only the package's include folder; nothing of the project.
    (cd "$work" &&
      x86_64-w64-mingw32-gcc-posix -c -I"$pkg/include" "$pkg/include/QuorvelSettingsIPC_i.c" -o guids.o &&
      x86_64-w64-mingw32-g++-posix -std=c++17 -Wall -Werror -I"$pkg/include" "$here/client.cpp" guids.o -o "$pkg/client.exe" \
        -static -lole32 -loleaut32 -luuid)
    check "the client compiles against the package's header alone" test -f "$pkg/client.exe"
    fresh_prefix
    check "install.cmd registers" bash -c "cd '$pkg' && '$wine_dir/wine64' cmd.exe /c install.cmd </dev/null >/dev/null 2>&1"
    out=$(win client.exe) || true
    echo "$out"
    check "the client runs against the installed package" grep -q "client ok" <<<"$out"
    ;;

  install)
    fresh_prefix
    out=$(win cmd.exe /c install.cmd) && rc=0 || rc=$?
    check "install.cmd exits 0 ($out)" test "$rc" -eq 0
    check "the class is registered for the machine" class_key_exists HKLM
    win qvctl.exe set SourceGainDB -7 >/dev/null && rc=0 || rc=$?
    check "qvctl writes a setting" test "$rc" -eq 0
    got=$(win qvctl.exe get SourceGainDB --raw) || true
    check "qvctl reads it back ($got)" test "$got" = "-7"
    doctor=$(win qvctl.exe doctor) && rc=0 || rc=$?
    echo "$doctor"
    check "qvctl doctor finds nothing failing" test "$rc" -eq 0
    check "doctor: the registration names the unpacked DLL" grep -q "ok    registration.server" <<<"$doctor"
    out=$(win cmd.exe /c uninstall.cmd) && rc=0 || rc=$?
    check "uninstall.cmd exits 0 ($out)" test "$rc" -eq 0
    check "the class is gone" class_key_absent HKLM
    out=$(win qvctl.exe get SourceGainDB) && rc=0 || rc=$?
    check "qvctl is refused with the class unregistered (exit $rc)" bash -c "[ $rc -eq 1 ] && grep -q 0x80040154 '$work/stderr.txt'"
    # Per user: the class under HKEY_CURRENT_USER, gone again after uninstall.cmd /user.
    out=$(win cmd.exe /c install.cmd /user) && rc=0 || rc=$?
    check "install.cmd /user exits 0 ($out)" test "$rc" -eq 0
    check "the class is registered for the user" class_key_exists HKCU
    # (Wine 8's COM looks only at the machine's classes, so no client here can use it.)
    out=$(win cmd.exe /c uninstall.cmd /user) && rc=0 || rc=$?
    check "uninstall.cmd /user exits 0 ($out)" test "$rc" -eq 0
    check "the per-user class is gone" class_key_absent HKCU
    out=$(win cmd.exe /c install.cmd /bogus) && rc=0 || rc=$?
    check "install.cmd refuses an unknown option (exit $rc)" test "$rc" -eq 2
    ;;
  folders)
    fresh_prefix
    # Folder names where an unquoted path, a ( ) block or a second expansion goes wrong.
    names=('Program Files (x86)/ZORPG Settings' 'R&D 100% %PATH% !OS! (new)' 'Réglages ünïcødé 設定')
    for name in "${names[@]}"; do
      dir="$work/in/$name"
      mkdir -p "$dir"
      cp -r "$pkg"/. "$dir"/
      out=$(win_in "$dir" cmd.exe /c install.cmd) && rc=0 || rc=$?
      check "install.cmd in '$name' exits 0 ($out)" test "$rc" -eq 0
      check "install.cmd in '$name' says it registered" grep -q '^registered "' <<<"$out"
      got=$(win_in "$dir" qvctl.exe get SourceGainDB --raw) || true
      check "the registered DLL in '$name' serves qvctl ($got)" test "$got" = "-3"
      out=$(win_in "$dir" cmd.exe /c uninstall.cmd) && rc=0 || rc=$?
      check "uninstall.cmd in '$name' exits 0 ($out)" test "$rc" -eq 0
      check "the class of '$name' is gone" class_key_absent HKLM
      out=$(win_in "$dir" cmd.exe /c install.cmd /user) && rc=0 || rc=$?
      check "install.cmd /user in '$name' exits 0 ($out)" test "$rc" -eq 0
      check "the class of '$name' is registered for the user" class_key_exists HKCU
      out=$(win_in "$dir" cmd.exe /c uninstall.cmd /user) && rc=0 || rc=$?
      check "uninstall.cmd /user in '$name' exits 0 ($out)" test "$rc" -eq 0
    done

    # Started from another folder by its full path, as from a shortcut or another prompt (through
    # call: Wine passes a path with blanks after /c on in pieces).
    dir="$work/in/${names[0]}"
    script=$("$wine_dir/wine64" winepath -w "$dir/install.cmd" 2>/dev/null | tr -d '\r')
    out=$(win_in "$work" cmd.exe /c call "$script") && rc=0 || rc=$?
    check "install.cmd started from elsewhere exits 0 ($out)" test "$rc" -eq 0
    got=$(win_in "$work" "$dir/qvctl.exe" get SourceGainDB --raw) || true
    check "it registered the DLL of its own folder ($got)" test "$got" = "-3"
    out=$(win_in "$work" cmd.exe /c call "${script%install.cmd}uninstall.cmd") && rc=0 || rc=$?
    check "uninstall.cmd started from elsewhere exits 0 ($out)" test "$rc" -eq 0

    # A damaged DLL is no matter of elevation: regsvr32's exit code says what it is.
    dir="$work/in/damaged (copy)"
    mkdir -p "$dir"
    cp -r "$pkg"/. "$dir"/
    head -c 65536 /dev/urandom >"$dir/ZORPGSettingsIPC.dll"
    out=$(win_in "$dir" cmd.exe /c install.cmd) && rc=0 || rc=$?
    check "install.cmd refuses a damaged DLL (exit $rc)" test "$rc" -eq 1
    check "it reports regsvr32's exit code 3 and its meaning ($out)" grep -q 'regsvr32 exit code 3, the DLL could not be loaded' <<<"$out"
    check "it does not blame elevation" lacks elevated "$out"
    # A DLL whose own registration fails, as one does when the registry refuses the write.
    printf '%s\n' '#include <windows.h>' \
      '__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) { return E_ACCESSDENIED; }' \
      '__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) { return E_ACCESSDENIED; }' >"$work/refuses.c"
    x86_64-w64-mingw32-gcc-posix -shared -o "$dir/ZORPGSettingsIPC.dll" "$work/refuses.c"
    out=$(win_in "$dir" cmd.exe /c install.cmd) && rc=0 || rc=$?
    check "install.cmd reports a refused registration (exit $rc)" test "$rc" -eq 1
    check "it reports exit code 5 and points at elevation ($out)" grep -q 'regsvr32 exit code 5, .*elevated prompt' <<<"$out"
    out=$(win_in "$dir" cmd.exe /c uninstall.cmd) && rc=0 || rc=$?
    check "uninstall.cmd reports a refused unregistration (exit $rc)" test "$rc" -eq 1
    check "with exit code 5 ($out)" grep -q 'regsvr32 exit code 5' <<<"$out"
    ;;
  *)
    echo "unknown mode $mode" >&2; exit 2 ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
