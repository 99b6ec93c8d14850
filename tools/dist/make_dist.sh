#!/usr/bin/env bash
# Builds the release package from a finished build: make_dist.sh BUILD_DIR.
# Writes BUILD_DIR/dist/ZORPGSettingsIPC-<version>-win64.zip, the version taken from the
# DLL's own VERSIONINFO, and prints the stripped DLL's size.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: make_dist.sh BUILD_DIR}" && pwd)
bin="$build/bin"
gen="$build/generated"
objcopy=x86_64-w64-mingw32-objcopy

for f in "$bin/ZORPGSettingsIPC.dll" "$bin/qvctl.exe" "$bin/qvstream.exe" "$gen/QuorvelSettingsIPC.tlb" \
         "$gen/QuorvelSettingsIPC.h" "$gen/QuorvelSettingsIPC_i.c"; do
  [ -f "$f" ] || { echo "make_dist: $f is missing (build first)" >&2; exit 1; }
done

# The file version of VS_FIXEDFILEINFO, found by its signature 0xFEEF04BD.
version=$(python3 - "$bin/ZORPGSettingsIPC.dll" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(struct.pack('<I', 0xFEEF04BD))
if at < 0:
    sys.exit('make_dist: the DLL has no VERSIONINFO')
ms, ls = struct.unpack_from('<II', data, at + 8)
print(f'{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}')
PY
)
name="ZORPGSettingsIPC-$version-win64"
out="$build/dist"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/include"

# Binaries stripped; the DLL's debug information goes beside it, linked by .gnu_debuglink.
cp "$bin/ZORPGSettingsIPC.dll" "$stage/"
(cd "$stage" && "$objcopy" --only-keep-debug ZORPGSettingsIPC.dll ZORPGSettingsIPC.dll.debug &&
  "$objcopy" --strip-debug --strip-unneeded ZORPGSettingsIPC.dll &&
  "$objcopy" --add-gnu-debuglink=ZORPGSettingsIPC.dll.debug ZORPGSettingsIPC.dll)
for exe in qvctl qvstream; do
  "$objcopy" --strip-all "$bin/$exe.exe" "$stage/$exe.exe"
done

cp "$gen/QuorvelSettingsIPC.tlb" "$stage/"
cp "$source_dir/model/QuorvelSettingsIPC.idl" "$gen/QuorvelSettingsIPC.h" "$gen/QuorvelSettingsIPC_i.c" "$stage/include/"

# The administrative template, generated from the catalogue by the packaged qvctl (under the
# caller's Wine prefix: ./run and the tests set one; never the user's ~/.wine).
: "${WINEPREFIX:?make_dist: set WINEPREFIX (./run dist does)}"
stage_windows="Z:$(printf '%s' "$stage" | tr '/' '\\')"
WINEDEBUG=-all /usr/lib/wine/wine64 "$stage/qvctl.exe" policy template --out "$stage_windows\\policy" </dev/null >/dev/null

# Windows text files get CR LF.
for f in install.cmd uninstall.cmd README.txt; do
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$here/$f" >"$stage/$f"
done

(cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
(cd "$out" && zip -q -r -X "$name.zip" "$name")

size=$(stat -c %s "$stage/ZORPGSettingsIPC.dll")
echo "$out/$name.zip"
echo "stripped ZORPGSettingsIPC.dll: $size bytes ($(( (size + 1023) / 1024 )) KiB); debug information in ZORPGSettingsIPC.dll.debug" >&2
