# The rules of scripts/check-includes.sh over the model made by
# cmake-targets.awk (the first file) and the sources (the rest).
function exists(p,   junk, r) {
  if (p in seen) return seen[p]
  r = (getline junk < p)
  if (r >= 0) close(p)
  seen[p] = (r > 0)
  return seen[p]
}
function norm(p,   n, a, out, i, k) {
  n = split(p, a, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (a[i] == "." || a[i] == "") continue
    if (a[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = a[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
function dirof(p) { if (p !~ /\//) return "."; sub(/\/[^\/]*$/, "", p); return p }
# The target of a file no source list names and no listed source sits
# beside: the first library (else program) of the nearest CMake folder
# above it.
function home(p, libonly,   d) {
  d = dirof(p)
  while (1) {
    if (d in firstLib) return firstLib[d]
    if (d in firstExe) return libonly ? "" : firstExe[d]
    if (d == ".") return ""
    d = dirof(d)
  }
}
# A file's targets: those that list it, else (a header) those that export
# its folder as an include path, else those that list a source beside it,
# else its folder's.
function owners(p,   d) {
  if (p in listed) return listed[p]
  d = dirof(p)
  if (d in exporters) return exporters[d]
  if (d in dirTargets) return dirTargets[d]
  return home(p, 0)
}
function testcode(t) { return tdir[t] ~ /^(tests|bench)(\/|$)/ }
# What t may include from: its direct links, and for test code also what
# those pass on PUBLIC.
function reach(t, dep,   queue, qn, qi, cur, n, a, i, got) {
  if ((t, dep) in direct) return 1
  if (!testcode(t)) return 0
  if (!((t) in closed)) {
    qn = 0
    n = split(deps[t], a, " ")
    for (i = 1; i <= n; i++) if (!((t, a[i]) in inreach)) { inreach[t, a[i]] = 1; queue[++qn] = a[i] }
    for (qi = 1; qi <= qn; qi++) {
      cur = queue[qi]
      n = split(pubdeps[cur], a, " ")
      for (i = 1; i <= n; i++) if (!((t, a[i]) in inreach)) { inreach[t, a[i]] = 1; queue[++qn] = a[i] }
    }
    closed[t] = 1
  }
  return ((t, dep) in inreach)
}
function fail(msg) { print msg > "/dev/stderr"; errors++ }
FNR == NR {
  if ($1 == "T") {
    kind[$2] = $3; tdir[$2] = $4
    if ($3 == "lib" && !($4 in firstLib)) firstLib[$4] = $2
    if ($3 == "exe" && !($4 in firstExe)) firstExe[$4] = $2
  } else if ($1 == "D") {
    if (!(($2) in named)) named[$2] = $3
  } else if ($1 == "S") {
    listed[$3] = ($3 in listed) ? listed[$3] " " $2 : $2
    d = dirof($3)
    if (!((d, $2) in dirHas)) { dirHas[d, $2] = 1; dirTargets[d] = (d in dirTargets) ? dirTargets[d] " " $2 : $2 }
  } else if ($1 == "L") {
    linkrec[++nl] = $2 " " $3 " " $4
  } else if ($1 == "I") {
    if (!(($4) in isinc)) { isinc[$4] = 1; incdirs[++ni] = $4 }
    if ($3 != "PRIVATE" && !(($2, $4) in exported)) {
      exported[$2, $4] = 1
      exporters[$4] = ($4 in exporters) ? exporters[$4] " " $2 : $2
    }
  }
  next
}
FNR == 1 {
  if (!linked) {
    for (t in named) if (!(t in tdir)) tdir[t] = named[t]
    # Links to what the tree defines; imported and system libraries are
    # not the check's business.
    for (i = 1; i <= nl; i++) {
      split(linkrec[i], r, " ")
      if (!(r[3] in kind)) continue
      direct[r[1], r[3]] = 1
      deps[r[1]] = deps[r[1]] " " r[3]
      if (r[2] != "PRIVATE") { pubdeps[r[1]] = pubdeps[r[1]] " " r[3]; public[r[1], r[3]] = 1 }
    }
    linked = 1
  }
  file = FILENAME; sub(/^\.\//, "", file); files++
  fdir = dirof(file)
  fowners = owners(file)
  sdl_ok = (file ~ /^(engine\/Source\/Render|tests\/render)\//)
  is_header = (file ~ /\.(h|hpp)$/)
}
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
  h = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", h)
  sub(/[>"].*$/, "", h)
  base = h; sub(/^.*\//, "", base)
  if (base ~ /^SDL/ && !sdl_ok)
    fail(file ":" FNR ": " file " includes SDL (" h "): only engine/Source/Render and tests/render may")
  if ($0 !~ /include[ \t]*"/) next
  res = norm(fdir "/" h)
  if (!exists(res)) {
    res = ""
    for (i = 1; i <= ni && res == ""; i++) if (exists(norm(incdirs[i] "/" h))) res = norm(incdirs[i] "/" h)
    if (res == "") next
  }
  # The header's library: the one among its targets that the including
  # target is or reaches (else the first, for the report).
  nh = split(owners(res), ho, " ")
  n = split(fowners, o, " ")
  # A header no source list names serves the targets beside it: one of them
  # that may include what it includes is enough.
  if (!(file in listed) && n > 1) {
    for (i = 1; i <= n; i++) {
      for (j = 1; j <= nh; j++) if (ho[j] == o[i] || reach(o[i], ho[j])) break
      if (j <= nh) break
    }
    if (i <= n) { o[1] = o[i]; n = 1 }
  }
  for (i = 1; i <= n; i++) {
    hown = ho[1]
    for (j = 1; j <= nh; j++) if (ho[j] == o[i] || reach(o[i], ho[j])) { hown = ho[j]; break }
    if (o[i] == hown) continue
    if (!reach(o[i], hown))
      fail(file ":" FNR ": " file " includes " res " of " hown ", which is not among the links of " o[i])
    else if (is_header && kind[o[i]] == "lib" && ((o[i], fdir) in exported) && !((o[i], hown) in public))
      fail(file ":" FNR ": " file " is an exported header of " o[i] " and includes " res ": " o[i] \
           " needs " hown " among its PUBLIC links")
  }
}
END {
  if (errors) { print "include check: " errors " include(s) against the rules" > "/dev/stderr"; exit 1 }
  print "include check: " files " files, every include allowed"
}
