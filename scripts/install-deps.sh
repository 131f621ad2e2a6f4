#!/usr/bin/env bash
# Installs the Debian packages of the build (--build: only what configuring and building the
# programs needs, the client's demonstration among them), or of the build and of every test,
# benchmark and fuzzer (no argument). Idempotent and non-interactive.
set -euo pipefail

# Configuring and building every library and program (the SQL drivers' client libraries too:
# the configuration requires them).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libsodium-dev
  libsqlite3-dev
  libicu-dev tzdata locales
  libcurl4-openssl-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libboost-dev libboost-stacktrace-dev
  libre2-dev
  libpq-dev firebird-dev
)
# The tests, their servers (PostgreSQL, Firebird, SMTP sinks, the browser), the clang passes, the
# benchmarks and the fuzzers.
TEST_PACKAGES=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3
  libprotobuf-dev protobuf-compiler libspdlog-dev
  python3 python3-cryptography python3-clang-14
  procps time
  postgresql-15 postgresql-client-15
  firebird3.0-server-core firebird3.0-utils
  postfix python3-aiosmtpd
  chromium chromium-driver python3-selenium python3-pytest
  libcsv-dev wrk hyperfine socat strace
)

case "${1:-}" in
  --build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  "") PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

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

[[ ${1:-} == --build ]] && exit 0

# The locales the tests run under or set in-process (Turkish and Azeri dotted capital I, German
# comma, Thai Buddhist, Persian and Islamic calendars, Arabic and Persian digits, Lithuanian dot
# rules).
TEST_LOCALES=(tr_TR de_DE th_TH ar_EG ar_SA fa_IR az_AZ lt_LT en_US)
missing_locales=()
available=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
for l in "${TEST_LOCALES[@]}"; do
  if ! grep -qx "$(tr '[:upper:]' '[:lower:]' <<<"$l").utf8" <<<"$available"; then
    missing_locales+=("$l")
  fi
done
if ((${#missing_locales[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  for l in "${missing_locales[@]}"; do
    if ! grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen; then
      echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen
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
