#!/usr/bin/env bash
# Installs dependencies, checks format and layers, compiles every target with clang's lock
# analysis, builds with ASan+UBSan and runs every test (the README's demonstration among them),
# and the unit tests again under three foreign locales; then the threaded tests under TSan, then
# the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

status=0

echo "== format, layers and locks"
bash scripts/check-format.sh || status=1
python3 scripts/check-layers.py || status=1
python3 scripts/check-locks.py || status=1
python3 scripts/check-file-reads.py || status=1

echo "== lock annotations (clang -Wthread-safety, every target, compile only)"
bash scripts/check-thread-safety.sh || status=1

echo "== ASan+UBSan build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE=address >/dev/null
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest -j "$JOBS" --output-on-failure) || status=1

echo "== unit tests under foreign locales (ASan build; tr_TR, de_DE, th_TH at once)"
# Dotted capital I, decimal comma, Buddhist calendar: what is written to files, peers and
# consoles must not change under any of them. Each run has a directory of its own that points
# at the build's tests, so the three ctest runs keep separate Testing/ records and logs.
LOCALES=(tr_TR.UTF-8 de_DE.UTF-8 th_TH.UTF-8)
locale_pids=()
for loc in "${LOCALES[@]}"; do
  dir="$ROOT/build/asan-locale/$loc"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'subdirs("%s")\n' "$ROOT/build/asan" >"$dir/CTestTestfile.cmake"
  (LC_ALL=$loc LANG=$loc ctest --test-dir "$dir" -L unit --no-tests=error \
    -j "$(((JOBS + 2) / 3))" --output-on-failure >"$dir/ctest.log" 2>&1) &
  locale_pids+=($!)
done
locale_failed=()
for i in "${!LOCALES[@]}"; do
  loc=${LOCALES[$i]}
  log="$ROOT/build/asan-locale/$loc/ctest.log"
  if wait "${locale_pids[$i]}"; then
    echo "-- LC_ALL=$loc: $(grep -E 'tests passed' "$log" || echo 'no summary')"
  else
    locale_failed+=("$loc")
    echo "-- LC_ALL=$loc: FAILED ($log)"
    tail -n 300 "$log"
  fi
done
if ((${#locale_failed[@]})); then
  status=1
  echo "-- failed under: ${locale_failed[*]}"
  for loc in "${locale_failed[@]}"; do
    sed -n '/The following tests FAILED:/,$p' "$ROOT/build/asan-locale/$loc/ctest.log" |
      sed "s|^|   $loc |"
  done
fi

echo "== TSan build (threaded tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$JOBS"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/support/tsan.supp"
if [[ -n $(cd build/tsan && ctest -N | grep -E '^ +Test +#') ]]; then
  (cd build/tsan && setarch "$(uname -m)" -R ctest -j "$JOBS" --output-on-failure) || status=1
fi

if command -v clang++ >/dev/null; then
  echo "== fuzz (bounded)"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_FUZZ=ON \
    -DNV_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNV_SANITIZE=address >/dev/null
  cmake --build build/fuzz -j "$JOBS" --target fuzz_all
  FUZZ_SECONDS=${FUZZ_SECONDS:-20}
  while read -r name corpus; do
    [[ -z $name ]] && continue
    work=$(mktemp -d)
    echo "-- $name (${FUZZ_SECONDS}s)"
    if ! build/fuzz/fuzz/*/"$name" -max_total_time="$FUZZ_SECONDS" -max_len=4096 \
        -print_final_stats=1 "$work" "$corpus" >"$work.log" 2>&1; then
      tail -50 "$work.log"
      status=1
    fi
    # Coverage reached ("cov:" of the final status line) and the final stats, for the CI log.
    grep -E '^#[0-9]+.*cov: ' "$work.log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work.log" || true
    rm -rf "$work" "$work.log"
  done < build/fuzz/fuzz_targets.txt
fi

if [[ $status -eq 0 ]]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED"; fi
exit $status
