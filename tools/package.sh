#!/usr/bin/env bash
# Builds the two archives a head office installs from, into dist/ (or OUT):
#
#   zova_divavizurov-<version>-win64.zip         the Windows programs (static)
#   zova_divavizurov-<version>-linux-x86_64.tar.gz   the same for Linux
#
# each holding zova_divavizurov, chaincheck, stores, cdxcheck and cdxrepair,
# an example settings file quib_getenv.example.ini (never quib_getenv.ini
# itself, so that unpacking over an installed copy keeps its settings), the
# operator's guide (CR LF line ends in the zip), the nightly task
# (run_nightly.cmd and an empty tmp\ for the work table in the zip;
# run_nightly.sh and linux-instructions.txt in the tarball) and a small
# sample chain under sample/. The version is `git describe --tags --always
# --dirty` ("unknown" outside a git clone).
#
#   tools/package.sh [OUT]
#       builds both from scratch in build-package/ and build-package-win/
#   tools/package.sh --from-builds LINUX_BUILD WINDOWS_BUILD [OUT]
#       packs existing builds (the package test does this)
#
# Installs zip and the mingw-w64 compiler with apt-get when missing (root).
# Fails when a Windows program imports a DLL that Windows does not bring.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

linux_build="" windows_build="" build_here=1
if [ "${1:-}" = "--from-builds" ]; then
  [ $# -ge 3 ] || { echo "usage: $0 --from-builds LINUX_BUILD WINDOWS_BUILD [OUT]" >&2; exit 2; }
  linux_build="$(cd "$2" && pwd)" windows_build="$(cd "$3" && pwd)" build_here=0
  shift 3
fi
out="${1:-$root/dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

version="$(git -C "$root" describe --tags --always --dirty 2>/dev/null || true)"
version="${version:-unknown}"
programs=(zova_divavizurov chaincheck stores cdxcheck cdxrepair)

need_package() {  # command package
  command -v "$1" >/dev/null && return 0
  if [ "$(id -u)" -ne 0 ]; then echo "need root to install $2" >&2; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >/dev/null
}
need_package zip zip

if [ $build_here -eq 1 ]; then
  linux_build="$root/build-package" windows_build="$root/build-package-win"
  echo "== Linux build (static) in $linux_build"
  cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVA_TESTS=OFF -DZOVA_BENCH=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
  cmake --build "$linux_build" -j "$(nproc)" --target "${programs[@]}" make_sample_chain
  echo "== Windows build in $windows_build"
  "$root/tools/build_windows.sh" "$windows_build"
fi

stage="$(mktemp -d "$out/.stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

# What both archives hold besides the programs.
common() {  # dir crlf(0|1)
  local dir="$1"
  if [ "$2" -eq 1 ]; then
    crlf "$root/docs/operator-guide.txt" "$dir/operator-guide.txt"
    crlf "$root/docs/quib_getenv.example.ini" "$dir/quib_getenv.example.ini"
  else
    cp "$root/docs/operator-guide.txt" "$root/docs/quib_getenv.example.ini" "$dir/"
  fi
  "$linux_build/tools/make_sample_chain" --out "$dir/sample" --stores 3 --products 200 --movements 2000 \
    --second-table 2 >/dev/null
}

# ---- Windows zip ----
name="zova_divavizurov-$version-win64"
dir="$stage/$name"
mkdir -p "$dir"
for p in "${programs[@]}"; do
  if [ "$p" = zova_divavizurov ]; then exe="$windows_build/$p.exe"; else exe="$windows_build/tools/$p.exe"; fi
  x86_64-w64-mingw32-strip -o "$dir/$p.exe" "$exe"
  # Only DLLs that every Windows brings; anything else would have to ship beside the program.
  foreign="$(x86_64-w64-mingw32-objdump -p "$dir/$p.exe" | sed -n 's/^\s*DLL Name: //p' |
             grep -viE '^(kernel32|msvcrt|advapi32|user32|ws2_32|ntdll|bcrypt|shell32|ole32)\.dll$|^api-ms-win-' || true)"
  if [ -n "$foreign" ]; then
    echo "$p.exe imports DLLs a Windows machine may lack: $foreign" >&2
    exit 1
  fi
done
common "$dir" 1
crlf "$root/docs/run_nightly.cmd" "$dir/run_nightly.cmd"
mkdir "$dir/tmp"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -r -X "$out/$name.zip" "$name")
echo "$out/$name.zip"

# ---- Linux tarball ----
name="zova_divavizurov-$version-linux-x86_64"
dir="$stage/$name"
mkdir -p "$dir"
for p in "${programs[@]}"; do
  if [ "$p" = zova_divavizurov ]; then bin="$linux_build/$p"; else bin="$linux_build/tools/$p"; fi
  strip -o "$dir/$p" "$bin"
done
common "$dir" 0
cp "$root/docs/run_nightly.sh" "$root/docs/linux-instructions.txt" "$dir/"
tar -C "$stage" -czf "$out/$name.tar.gz" --owner=0 --group=0 "$name"
echo "$out/$name.tar.gz"
