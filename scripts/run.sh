#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$qm_root/scripts/build.sh"
exec "$qm_build/bin/quellmar"
