#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
# The Node.js hosts' modules, exactly as locked. node-gyp would download the
# headers for the ffi-napi add-on; point it at the running Node's own.
node_prefix=$(node -p 'require("path").resolve(process.execPath, "..", "..")')
if [ -z "${npm_config_nodedir:-}" ] && [ -f "$node_prefix/include/node/node_api.h" ]; then
  export npm_config_nodedir=$node_prefix
fi
(cd examples/node && npm ci --no-audit --no-fund)
ctest --test-dir build --output-on-failure -j2
