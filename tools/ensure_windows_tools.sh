#!/usr/bin/env bash
# Makes sure the Debian tools of the Windows checks are present
# (tools/check_windows_build.py, tools/run_windows_program.py,
# tools/windows_python.py, tools/check_msvc_branches.py): the MinGW-w64 cross
# compiler, gendef (an import library from python312.dll), Wine and osslsigncode
# (the runtime's Authenticode signatures), and clang (MSVC's side of the
# sources read in its Microsoft mode). Installs with apt-get whatever is
# missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt_install.sh"

have() { command -v "$1" >/dev/null 2>&1; }

packages=()
have x86_64-w64-mingw32-g++-posix || packages+=(g++-mingw-w64-x86-64)
have gendef || packages+=(mingw-w64-tools)
{ have wine || have wine64; } || packages+=(wine64 wine)
have osslsigncode || packages+=(osslsigncode)
have clang++ || packages+=(clang)
have openssl || packages+=(openssl)
if [ ${#packages[@]} -eq 0 ]; then
    exit 0
fi
apt_install ensure_windows_tools "${packages[*]}" --no-install-recommends "${packages[@]}" || exit 1
echo "ensure_windows_tools: installed ${packages[*]}"
