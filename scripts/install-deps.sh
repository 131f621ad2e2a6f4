#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and fuzzers need.
# Idempotent and non-interactive.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libsodium-dev
  libsqlite3-dev sqlite3
  libicu-dev tzdata
  libcurl4-openssl-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libboost-dev libboost-stacktrace-dev
  libre2-dev
  libpq-dev firebird-dev
  libprotobuf-dev protobuf-compiler libspdlog-dev
  python3 python3-cryptography
  procps time
  postgresql-15 postgresql-client-15
  firebird3.0-server-core firebird3.0-utils
  postfix python3-aiosmtpd
  chromium chromium-driver python3-selenium python3-pytest
  libcsv-dev wrk hyperfine socat strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # Postfix is installed only for its smtp-sink: no mail daemon is configured or started.
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Firebird 3 server binary for the remote database tests, unpacked from its package and
# not installed: installing firebird3.0-server would start a system service.
FB_SERVER_DIR=/opt/norvane/firebird3.0-server
if [[ ! -x $FB_SERVER_DIR/usr/sbin/firebird ]]; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  fb_tmp=$(mktemp -d)
  (cd "$fb_tmp" && apt-get download firebird3.0-server)
  $SUDO mkdir -p "$FB_SERVER_DIR"
  $SUDO dpkg-deb -x "$fb_tmp"/firebird3.0-server_*.deb "$FB_SERVER_DIR"
  rm -rf "$fb_tmp"
fi
