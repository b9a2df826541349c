#!/usr/bin/env bash
# Builds Dovrelin for Linux (Release), installs it into build/prefix and
# runs it with this script's arguments, on the default registry store:
#   bash scripts/run.sh -list
#   bash scripts/run.sh -add john -p secret -h ftp.example.com
# Setup and build messages go to standard error; standard output and the
# exit status are dovrelin's own.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  bash scripts/setup-debian.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build
  cmake --install build --prefix build/prefix
} </dev/null >&2

exec build/prefix/bin/dovrelin "$@"
