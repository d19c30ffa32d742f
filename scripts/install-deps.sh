#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc-multilib g++-multilib lib32gomp1  # both flavours
  lld                           # the linker (cmake falls back to ld without it)
  ccache                        # objects the flavours share are compiled once
  qemu-user                     # runs the 32-bit programs (qemu-i386)
  googletest                    # GoogleTest sources, built per flavour
  binutils                      # objdump: instruction-level checks of kernel sets
  libc-bin                      # gencat for message-catalog tests
  bsdutils                      # script(1): the prompts are tested on a pseudo-terminal
  libmemkind-dev                # high-bandwidth memory, loaded at run time
  libopenblas-dev               # peer library for bench/
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
