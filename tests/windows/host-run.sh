#!/usr/bin/env bash
# Runs one of the build machine's programs (nginx, the certificate and
# configuration scripts) for a Windows test under Wine. Wine starts a Linux
# program when asked, but gives no handle to wait on, end or read it, so
# the job goes through a folder (TestSupportWin32.cpp writes and reads it):
#   argv, env   NUL-separated; cwd; in (stdin; without it stdin stays open
#               and empty until the program ends, as a background job's pipe)
#   pid         the program's process group, once it runs
#   out, err    its output
#   status      its exit status (128 + signal), written last
set -u
job=$1
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mapfile -d '' -t argv <"$job/argv"
mapfile -d '' -t env <"$job/env"
for kv in "${env[@]}"; do export "${kv?}"; done
finish() {
  # Wine opens a file to delete it, which on a FIFO without a writer would
  # never return: the FIFO goes before the test may clean up.
  rm -f "$job/hold"
  echo "$1" >"$job/status.new" && mv "$job/status.new" "$job/status"
  exit 0
}
cwd=$(cat "$job/cwd")
[ -z "$cwd" ] || cd "$cwd" || finish 126
if [ -e "$job/in" ]; then
  exec 3<"$job/in"
else
  mkfifo "$job/hold" && exec 3<>"$job/hold" || finish 126
fi
# Job control gives the program a process group of its own, which is what
# ending it kills (nginx's workers with it).
set -m
exec 2>/dev/null  # bash's own word of how the job ended; the status says it
"${argv[@]}" <&3 >"$job/out" 2>"$job/err" &
pid=$!
exec 3<&-
echo "$pid" >"$job/pid.new" && mv "$job/pid.new" "$job/pid"
wait "$pid"
finish $?
