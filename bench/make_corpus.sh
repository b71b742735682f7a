#!/usr/bin/env bash
# A game-like build made of real files of this machine: a few big packs
# (real files joined end to end, 60-140 MB each at the default size),
# thousands of mid-size files (100 KiB - 10 MiB) and thousands of small ones.
# The choice depends only on the files found and their sizes, taken in path
# order at an even stride, so the same machine gives the same corpus.
#
#   bash bench/make_corpus.sh DEST [MB]
#
# MB (default 1500) is the total size: about 47 % packs, 45 % mid-size
# files, 8 % small files. MORVANE_CORPUS_FROM (default "/usr/lib /usr/share")
# names the folders searched. DEST is replaced. Names are made up
# (packs/pack_N.pak, mid/dNN/fNNNNN.ext, small/dNN/fNNNNN.ext) so that any
# archive can hold them; the extension of the source file is kept.
set -euo pipefail
dest=${1:?usage: make_corpus.sh DEST [MB]}
mb=${2:-1500}
from=${MORVANE_CORPUS_FROM:-/usr/lib /usr/share}
work=$(mktemp -d "${TMPDIR:-/tmp}/corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Size and path of every readable regular file; paths with a tab or a
# newline are left out.
# shellcheck disable=SC2086
find $from -xdev -type f -readable -printf '%s\t%p\n' 2>/dev/null | awk -F'\t' 'NF == 2' |
  LC_ALL=C sort -t$'\t' -k2,2 >"$work/all"

total=$((mb * 1048576))
awk -F'\t' -v total="$total" '
  function ext(p,   e) {
    e = p; sub(/.*\//, "", e)
    if (e !~ /\./) return ""
    sub(/.*\./, "", e); e = tolower(e); gsub(/[^a-z0-9]/, "", e)
    return e == "" ? "" : "." substr(e, 1, 5)
  }
  {
    size[NR] = $1; path[NR] = $2
    if ($1 > 0 && $1 < 102400) small[++ns] = NR
    else if ($1 >= 102400 && $1 <= 10485760) mid[++nm] = NR
  }
  # Picks from class list `c` of `n` entries at an even stride until the
  # bytes reach `budget`; marks the chosen ones.
  function pick(c, n, budget, kind, want,   stride, i, k, got, count, j) {
    stride = n / want; if (stride < 1) stride = 1
    got = 0; count = 0
    for (i = 1; i <= n && got < budget; i += stride) {
      j = c[int(i)]
      if (used[j]) continue
      used[j] = 1; got += size[j]
      printf "%s\t%s/d%02d/f%05d%s\t%s\n", kind, kind, count % 64, count, ext(path[j]), path[j]
      count++
    }
    return got
  }
  END {
    smallBytes = pick(small, ns, total * 0.08, "small", 2400)
    midBytes = pick(mid, nm, total * 0.45, "mid", 1600)
    # The rest as seven packs of unlike sizes, filled with the files not
    # chosen above, in path order.
    split("68 133 90 110 75 120 104", w, " ")
    packs = total - smallBytes - midBytes; sum = 0
    for (k = 1; k <= 7; k++) sum += w[k]
    j = 1
    for (k = 1; k <= 7; k++) {
      want = int(packs * w[k] / sum)
      while (want > 0 && j <= NR) {
        if (used[j] || size[j] == 0) { j++; continue }
        take = size[j] < want ? size[j] : want
        printf "pack\tpacks/pack_%d.pak\t%s\t%d\n", k, path[j], take
        want -= take; j++
      }
    }
  }' "$work/all" >"$work/plan"

rm -rf "$dest"
mkdir -p "$dest"
while IFS=$'\t' read -r kind name src take; do
  case $kind in
    pack)
      mkdir -p "$dest/packs"
      head -c "$take" "$src" >>"$dest/$name" ;;
    *)
      mkdir -p "$(dirname "$dest/$name")"
      cp "$src" "$dest/$name" ;;
  esac
done <"$work/plan"

awk -F'\t' '$1 == "pack" && !($2 in p) {p[$2] = 1; packs++} {n[$1]++}
  END {printf "%s: %d packs, %d mid-size, %d small files", dest, packs, n["mid"], n["small"]}' dest="$dest" "$work/plan"
du -sb "$dest" | awk '{printf ", %.0f MB\n", $1 / 1e6}'
