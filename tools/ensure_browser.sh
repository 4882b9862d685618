#!/usr/bin/env bash
# Makes sure headless Chromium and its driver from the system's packages are
# present for the page tests: installs them with apt-get when either is missing.
set -euo pipefail

if [ -x /usr/bin/chromium ] && [ -x /usr/bin/chromedriver ]; then
    exit 0
fi
if ! command -v apt-get >/dev/null 2>&1; then
    echo "ensure_browser: apt-get not found; install chromium and chromium-driver" >&2
    exit 1
fi

run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo -n)
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${run_as_root[@]}" apt-get update -qq &&
       "${run_as_root[@]}" apt-get install -y -qq chromium chromium-driver; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "ensure_browser: could not install chromium and chromium-driver" >&2
    exit 1
fi
echo "ensure_browser: installed $(/usr/bin/chromium --version 2>/dev/null || echo chromium)"
