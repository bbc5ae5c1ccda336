#!/usr/bin/env bash
# Installs what the RADOS group manager and its tests need when any of it is missing: the
# client library with its C++ header (libradospp-dev brings rados/librados.hpp), and the
# monitor and OSD daemons of the private cluster that the tests start (no manager daemon:
# the tests need none).
set -euo pipefail
bash "$(dirname "$0")/install-packages.sh" librados-dev libradospp-dev ceph-mon ceph-osd
