# vqpack.exe under Wine publishes a build that the Linux vqtool takes as the
# Linux vqpack's own: it passes the deep check, lists the same files as the
# Linux vqpack's archive of the same folder, and gives back the same bytes.
# Both refuse an output inside the source with the same text. Run in a
# fresh folder of its own, with
#   -DVQPACK=<Linux vqpack> -DVQTOOL=<Linux vqtool> -DVQPACK_EXE=<vqpack.exe>
#   -DEMULATOR=<the Wine command, a list>

function(run out_var code_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  # A console program's text lines end in CR LF on Windows.
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

# Runs the command; a failure ends the test with `what` and its output.
function(must_pass what)
  run(out code ${ARGN})
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} (${code}):\n${out}")
  endif()
endfunction()

# vqpack.exe and the Linux vqpack refuse a build with these arguments alike:
# the same text (which matches `pattern`) and the same exit code.
function(same_refusal what pattern)
  run(windows_out windows_code ${EMULATOR} "${VQPACK_EXE}" ${ARGN})
  run(linux_out linux_code "${VQPACK}" ${ARGN})
  if(NOT windows_out STREQUAL linux_out OR NOT windows_code STREQUAL linux_code OR linux_code EQUAL 0
     OR NOT linux_out MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: Linux gave (${linux_code})\n${linux_out}\n"
                        "Windows gave (${windows_code})\n${windows_out}")
  endif()
endfunction()

# The build: names outside ASCII in a folder tree, text with CR, LF and
# Ctrl+Z, a file of several MiB read and written in many calls, an empty file.
set(src "${CMAKE_CURRENT_BINARY_DIR}/src")
file(REMOVE_RECURSE "${src}" out linux-out got)
set(files "readme.txt" "données/été/π.txt" "日本語/データ/深い.bin" "big/large.bin" "empty.dat")
string(ASCII 26 ctrl_z)
file(WRITE "${src}/readme.txt" "line one\r\nline two\n${ctrl_z}after the end-of-file mark\n")
file(WRITE "${src}/données/été/π.txt" "ünïcödé\n")
file(MAKE_DIRECTORY "${src}/日本語/データ")
file(COPY_FILE "${VQTOOL}" "${src}/日本語/データ/深い.bin")
execute_process(COMMAND bash -c "mkdir -p big && head -c 6000000 /dev/urandom > big/large.bin"
                WORKING_DIRECTORY "${src}" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cannot make the large file")
endif()
file(WRITE "${src}/empty.dat" "")

set(build_args build --src src --build-time "2026-01-02 03:04" --no-progress)
must_pass("vqpack.exe failed" ${EMULATOR} "${VQPACK_EXE}" ${build_args} --out out)
must_pass("the Linux vqpack failed" "${VQPACK}" ${build_args} --out linux-out)
must_pass("the archive of vqpack.exe fails the deep check" "${VQTOOL}" verify out --deep)

# The same entries: size, CRC-32, flags and name (where the blocks lie is
# the packer's own business).
function(entries out_var dir)
  execute_process(COMMAND bash -c "\"$0\" ls \"$1\" | awk 'NR > 1 { print $1, $4, $5, $7 }'" "${VQTOOL}" "${dir}"
                  OUTPUT_VARIABLE listed RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "vqtool ls ${dir} failed")
  endif()
  set(${out_var} "${listed}" PARENT_SCOPE)
endfunction()
entries(windows_entries out)
entries(linux_entries linux-out)
if(NOT windows_entries STREQUAL linux_entries)
  message(FATAL_ERROR "vqpack.exe stored other entries:\n${windows_entries}\nthe Linux vqpack:\n${linux_entries}")
endif()
list(LENGTH files want_count)
string(REGEX MATCHALL "\n" lines "${windows_entries}")
list(LENGTH lines got_count)
if(NOT got_count EQUAL want_count)
  message(FATAL_ERROR "the archive lists ${got_count} files, not ${want_count}:\n${windows_entries}")
endif()

must_pass("vqtool extract failed" "${VQTOOL}" extract out --to got)
foreach(f IN LISTS files)
  if(NOT EXISTS "got/${f}")
    message(FATAL_ERROR "the archive left out ${f}")
  endif()
  file(SHA256 "${src}/${f}" want_hash)
  file(SHA256 "got/${f}" got_hash)
  if(NOT got_hash STREQUAL want_hash)
    message(FATAL_ERROR "the archive gave other bytes for ${f}")
  endif()
endforeach()

# An output inside the source (through "..", so the check resolves paths).
same_refusal("an output inside --src" "must not lie inside --src" ${build_args} --out src/big/../données/out)

# An increment over the build vqpack.exe made: one file changed, one added.
# The Linux vqtool deep-checks it and finds just those two in it.
file(WRITE "${src}/données/été/π.txt" "changed\n")
file(WRITE "${src}/日本語/新しい.txt" "new\n")
set(inc_args build --src src --build-time "2026-01-03 03:04" --no-progress --prev out)
must_pass("vqpack.exe failed on the increment" ${EMULATOR} "${VQPACK_EXE}" ${inc_args} --out out2 --inc-out inc)
must_pass("the increment of vqpack.exe fails the deep check" "${VQTOOL}" verify inc --deep)
entries(inc_entries inc)
string(REGEX MATCHALL "[^\n]+" inc_lines "${inc_entries}")
list(TRANSFORM inc_lines REPLACE "^.* " "")
list(SORT inc_lines)
if(NOT inc_lines STREQUAL "données\\été\\π.txt;日本語\\新しい.txt")
  message(FATAL_ERROR "the increment holds other files:\n${inc_entries}")
endif()

# The same folder named twice (through ".."): both refuse to let the
# increment overwrite the full archive, with the same text.
same_refusal("the same folder twice" "would overwrite the full one" ${inc_args} --out same --inc-out same/../same)
