#!/usr/bin/env bash
# setup.sh - installs the Debian packages that the native, sanitizers, fuzz and reproducible
# configurations need, when missing: every program that a build step, a test or a test script
# of theirs runs. A test that starts using a new tool adds its package here in the same commit.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev zlib1g-dev
          zip python3 p7zip-full  # archives made at test time, checked with zipfile and 7z
          libarchive-tools  # bsdtar, only to make ZIP archives as it writes them to a pipe
          groff-base dpkg-dev file  # the manual pages' check; dpkg-shlibdeps and file for cpack's .deb
          lintian  # the check of the .deb
          util-linux mount  # unshare and mount: primer's test of a full temporary directory
          bsdutils  # script: keldra's status line on a terminal
          libisal-dev libdeflate-dev pkg-config)  # the last three: the inflate benchmark
"$(dirname "$0")/apt-install.sh" "${packages[@]}"
