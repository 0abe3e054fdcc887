#!/usr/bin/env bash
# setup-bench.sh - installs what the whole-process benchmarks in bench/*.sh need, when
# missing: hyperfine, zip, GNU time for peak memory, and Python for checking archives and
# results.
set -euo pipefail

packages=(hyperfine zip time python3)
"$(dirname "$0")/apt-install.sh" "${packages[@]}"
