#!/usr/bin/env bash
# Builds Dovrelin for Linux (Release), installs it into build/prefix and
# runs it with this script's arguments:
#   bash scripts/run.sh -list
#   bash scripts/run.sh -add john -p secret
# Without DOVRELIN_REGISTRY in the environment, the program works on a
# demonstration store in the build directory (build/demo/registry.db), made
# on first use from docs/examples/host.reg with the host's directories below
# build/demo, so that a first try never touches the machine's own store;
# a line on standard error says so. With DOVRELIN_REGISTRY set (to the
# machine's store or any other), that store is used.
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

if [[ -z "${DOVRELIN_REGISTRY+set}" ]]; then
  demo="$PWD/build/demo"
  export DOVRELIN_REGISTRY="$demo/registry.db"
  if [[ ! -f "$DOVRELIN_REGISTRY" ]]; then
    # The example host, with its top directory in the demonstration folder
    # (a .reg text doubles each backslash; these paths hold none).
    mkdir -p "$demo/ftp/example/users"
    sed -e "s|\"/srv/ftp/example\"|\"$demo/ftp/example\"|" \
        -e "s|\"/srv/ftp\"|\"$demo/ftp\"|" docs/examples/host.reg |
      build/prefix/bin/dovrelin-reg import - >&2
  fi
  echo "run.sh: using the demonstration store $DOVRELIN_REGISTRY" \
       "(made from docs/examples/host.reg; set DOVRELIN_REGISTRY to use" \
       "another store)" >&2
fi

exec build/prefix/bin/dovrelin "$@"
