#!/usr/bin/env bash
# Builds a benchmark's source as it is in this tree against another commit's headers and
# libraries, so that rows the other commit's own binary lacks can run on both sides, in one run:
#
#   base_side.sh NEW_BUILD TARGET BASE_TREE BASE_BUILD OUT
#
# NEW_BUILD is this tree's Release build (with -DNV_BUILD_BENCH=ON and TARGET built), BASE_TREE and
# BASE_BUILD the other commit's tree and Release build, OUT the binary to write. The compile and
# link lines are NEW_BUILD's own, with this tree's include directories and libraries swapped for
# the base's. Only for benchmarks that use no interface the base lacks.
set -euo pipefail

new=$(cd "${1:?new build}" && pwd)
target=${2:?target}
base_tree=$(cd "${3:?base tree}" && pwd)
base_build=$(cd "${4:?base build}" && pwd)
out=${5:?output binary}
new_tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$new/CMakeCache.txt")

cmds=$(cd "$new" && ninja -t commands "bench/$target")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

objects=()
while read -r line; do
    src=${line##* -c }
    object=$work/$(basename "$src").o
    line=${line#ccache }
    line=${line//-I$new_tree\//-I$base_tree/}
    line=${line//-I$new\//-I$base_build/}
    line=$(sed -E "s# -MD -MT [^ ]+ -MF [^ ]+##; s# -o [^ ]+ -c # -o $object -c #" <<<"$line")
    (cd "$new" && eval "$line")
    objects+=("$object")
done < <(grep -E " -c [^ ]+/bench/[^ ]+\.cpp$" <<<"$cmds")

link=$(tail -1 <<<"$cmds" | sed 's/^: && //; s/ && :$//')
compiler=${link%% *}
flags=$(sed -E 's#^[^ ]+ (.*) [^ ]+\.o -o .*#\1#' <<<"$link" | sed -E 's# [^ ]+\.o##g')
libraries=${link##* -o bench/$target }
libraries=$(sed -E "s#(^| )src/#\1$base_build/src/#g" <<<"$libraries")
# shellcheck disable=SC2086
$compiler $flags "${objects[@]}" -o "$out" $libraries
echo "$out: bench/$target of $new_tree against $base_tree"
