#!/usr/bin/env bash
# setup.sh - installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev zlib1g-dev
          zip python3
          groff-base dpkg-dev file  # the manual pages' check; dpkg-shlibdeps and file for cpack's .deb
          libisal-dev libdeflate-dev pkg-config)  # the last three: the inflate benchmark
"$(dirname "$0")/apt-install.sh" "${packages[@]}"
