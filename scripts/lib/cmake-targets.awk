# Reads CMakeLists.txt and *.cmake files and prints the targets they define,
# one record a line (for scripts/check-includes.sh):
#   T name lib|exe folder     a target and the folder of its CMake file
#   S name path               a source it lists
#   L name PUBLIC|PRIVATE|INTERFACE dep
#   I name PUBLIC|PRIVATE|INTERFACE folder   an include folder it sets
#   D name folder             a CMake folder that names it (for targets a
#                             function makes)
# Paths are from the tree's root. A name made of variables (a target made in
# a function or a loop) is prefixed with its CMake file, so that it stays
# apart from others of the same spelling.
function flush(   dir, text, rest, cmd, args, n, a, i, name, vis, t, p) {
  if (file == "") return
  dir = file
  if (dir ~ /\//) sub(/\/[^\/]*$/, "", dir); else dir = "."
  text = body
  while (match(text, /(^|[^A-Za-z0-9_])(add_library|add_executable|target_link_libraries|target_sources|target_include_directories)[ \t]*\(/)) {
    rest = substr(text, RSTART, RLENGTH)
    sub(/^[^A-Za-z_]/, "", rest)
    cmd = rest
    sub(/[ \t]*\($/, "", cmd)
    text = substr(text, RSTART + RLENGTH)
    if (!match(text, /\)/)) break
    args = substr(text, 1, RSTART - 1)
    text = substr(text, RSTART + 1)
    gsub(/"/, "", args)
    n = split(args, a, /[ \t]+/)
    i = 1
    while (i <= n && a[i] == "") i++
    if (i > n) continue
    name = a[i++]
    if (name ~ /\$\{/) name = file ":" name
    if (cmd == "add_library" || cmd == "add_executable") {
      if (a[i] == "IMPORTED" || a[i] == "ALIAS") continue
      print "T", name, (cmd == "add_library" ? "lib" : "exe"), dir
    } else print "D", name, dir
    vis = (cmd == "target_link_libraries") ? "PUBLIC" : "PRIVATE"
    for (; i <= n; i++) {
      t = a[i]
      if (t == "") continue
      if (t == "PUBLIC" || t == "PRIVATE" || t == "INTERFACE") { vis = t; continue }
      if (cmd == "target_link_libraries") {
        if (t !~ /\$/) print "L", name, vis, t
        continue
      }
      p = t
      if (!sub(/^\$\{CMAKE_CURRENT_SOURCE_DIR\}/, dir, p) && !sub(/^\$\{PROJECT_SOURCE_DIR\}\//, "", p))
        p = dir "/" p
      if (p ~ /\$/) continue
      if (cmd == "target_include_directories") {
        sub(/^\.\//, "", p)
        print "I", name, vis, p
      } else if (p ~ /\.(cpp|h|hpp)$/) {
        sub(/^\.\//, "", p)
        print "S", name, p
      }
    }
  }
}
FNR == 1 { flush(); file = FILENAME; sub(/^\.\//, "", file); body = "" }
{
  line = $0
  # A comment runs from a # that no quoted text comes before.
  if (match(line, /#/) && substr(line, 1, RSTART - 1) !~ /"/) line = substr(line, 1, RSTART - 1)
  body = body " " line
}
END { flush() }
