#!/usr/bin/env bash
# Runs a Windows test program under Wine as the Linux suite runs its
# integration programs: in a network namespace of its own with loopback up,
# so the servers a test starts (nginx, its fault servers) never meet another
# test's ports. Wine's own server creates the program's sockets and holds
# its named objects, so each run also gets a Wine of its own: the build's
# prefix seen through an overlay (its registry writes stay with the run),
# whose wineserver is this run's alone. A PID namespace ends every process
# of the run (Wine's, nginx) with it.
#   private-wine.sh PREFIX PROGRAM.exe [ARGS...]
set -u
if [ "${1:-}" != --inside ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-wine-XXXXXX") || exit 1
  trap 'rm -rf "$scratch"' EXIT
  unshare --net --mount --pid --fork --kill-child --mount-proc --map-root-user \
    bash "${BASH_SOURCE[0]}" --inside "$scratch" "$@"
  exit $?
fi
scratch=$2 prefix=$3
shift 3
# A prefix whose first server has not ended yet has no registry files, and
# a run over it would fail in unrelated ways (TLS without randomness).
if [ ! -s "$prefix/system.reg" ]; then
  echo "private-wine.sh: $prefix is not a finished Wine prefix (no system.reg); make it with wineboot -i and wait for its wineserver to end (wineserver -w)" >&2
  exit 1
fi
ip link set lo up || exit 1
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/prefix"
mount -t overlay overlay -o "lowerdir=$prefix,upperdir=$scratch/upper,workdir=$scratch/work" \
  "$scratch/prefix" || exit 1
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
/usr/lib/wine/wine64 "$@"
rc=$?
/usr/lib/wine/wineserver -k 2>/dev/null
exit $rc
