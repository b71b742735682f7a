#!/usr/bin/env bash
# The include rules, read from the tree itself (no build needed):
#  1. A file includes project headers only of its own target and of the
#     targets that target links directly (target_link_libraries), so the
#     link lists say what each library really uses. Test and benchmark code
#     (tests/, bench/) may also use what its links pass on PUBLIC: it links
#     the program's libraries as a whole.
#  2. A library's header that includes another library's header needs that
#     library among its PUBLIC links, as everyone who includes it needs it.
#  3. Only the render layer (engine/Source/Render) includes SDL, and the
#     render tests (tests/render), which read the drawn pixels back through
#     it.
# A file belongs to the target whose source list names it, else to the first
# library (or program) of the nearest CMakeLists.txt above it. A quoted
# include is looked for beside the file, then in every folder a target
# exports. Files the tree does not hold (system headers) are not checked.
#   scripts/check-includes.sh [ROOT]   check the tree at ROOT (default: this one)
#   scripts/check-includes.sh --self-test
#                                      plant bad includes in copies of the
#                                      tree and check that each one is found
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

check_tree() {
  local root=$1
  cd "$root"
  local cmake_files sources
  cmake_files=$(find CMakeLists.txt cmake engine launcher tools tests bench \
                  \( -name CMakeLists.txt -o -name '*.cmake' \) -type f 2>/dev/null | sort)
  sources=$(find engine launcher tools tests bench -type f \
              \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
  # shellcheck disable=SC2086
  awk -f "$here/lib/cmake-targets.awk" $cmake_files >"$model"
  # shellcheck disable=SC2086
  awk -f "$here/lib/check-includes.awk" "$model" $sources
}

if [ "${1:-}" = "--self-test" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  model="$work/model"
  src=$(cd "$here/.." && pwd)
  copy_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    (cd "$src" && find CMakeLists.txt cmake engine launcher tools tests bench \
        \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
        -type f -not -path '*/build*' -print0 | xargs -0 cp --parents -t "$work/tree")
  }
  failed=0
  copy_tree
  if ! (check_tree "$work/tree") >"$work/out" 2>&1; then
    echo "self-test: the unchanged tree fails:"; cat "$work/out"; failed=1
  fi
  # Each case: a file, the line planted in it, a text the report must hold.
  cases=(
    "launcher/http/CkHttp.cpp|#include \"Updater.h\"|launcher/http/CkHttp.cpp includes launcher/update/Updater.h"
    "launcher/account/HWInfo.cpp|#include \"r3dWindow.h\"|not among the links of morvane_account"
    "launcher/update/Updater.cpp|#include <SDL.h>|launcher/update/Updater.cpp includes SDL"
    "engine/Source/r3d.cpp|#include \"SDL_ttf.h\"|engine/Source/r3d.cpp includes SDL"
    "launcher/account/QXLoginHelper.h|#include \"BuildSettings.h\"|needs morvane_settings_api among its PUBLIC links"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r file line expect <<<"$c"
    copy_tree
    # The case must change something: the line is new to the file.
    if grep -qxF "$line" "$work/tree/$file"; then
      echo "self-test: $file already holds $line"; failed=1; continue
    fi
    printf '%s\n' "$line" >>"$work/tree/$file"
    if (check_tree "$work/tree") >"$work/out" 2>&1; then
      echo "self-test: planted '$line' in $file, the check passed"; failed=1
    elif ! grep -qF "$expect" "$work/out"; then
      echo "self-test: planted '$line' in $file, the report lacks '$expect':"; cat "$work/out"; failed=1
    fi
  done
  # A link list that loses an edge the code has is found as well.
  copy_tree
  sed -i 's/PUBLIC morvane_http morvane_engine$/PUBLIC morvane_engine/' "$work/tree/launcher/account/CMakeLists.txt"
  if grep -q 'morvane_http' "$work/tree/launcher/account/CMakeLists.txt"; then
    echo "self-test: account's link list is not as the case expects"; failed=1
  elif (check_tree "$work/tree") >"$work/out" 2>&1; then
    echo "self-test: account without morvane_http passed"; failed=1
  elif ! grep -qF "of morvane_http, which is not among the links of morvane_account" "$work/out"; then
    echo "self-test: account without morvane_http, the report lacks the missing link:"; cat "$work/out"; failed=1
  fi
  [ $failed -eq 0 ] && echo "include check self-test: all cases found"
  exit $failed
fi

root=${1:-"$here/.."}
model=$(mktemp)
trap 'rm -f "$model"' EXIT
check_tree "$root"
