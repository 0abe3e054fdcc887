#!/usr/bin/env bash
# setup-bench.sh - installs what the whole-process benchmarks in bench/*.sh need, when
# missing: hyperfine, zip, the references they time against (7z, bsdtar), GNU time for peak
# memory, and Python for checking archives and results.
set -euo pipefail

packages=(hyperfine zip p7zip-full libarchive-tools time python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
