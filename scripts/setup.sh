#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample job need; installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-format  # scripts/test.sh checks every source against the committed .clang-format
  libgtest-dev libgmock-dev
  libjpeg62-turbo-dev libtiff-dev libpng-dev liblcms2-dev
  python3 locales
  imagemagick  # the tests' independent JPEG encoder and decoder (CMYK files)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale with a decimal comma, so that the tests can show that numbers are read and written the same
# whatever the process locale is.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
