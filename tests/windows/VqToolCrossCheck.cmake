# vqtool.exe under Wine reads an archive that the Linux vqpack published as
# the Linux vqtool does: the same listing, build information and check
# outcome, the same bytes for `cat` and `extract`, and the same refusal once
# a volume is damaged. Run in a fresh folder of its own, with
#   -DVQPACK=<Linux vqpack> -DVQTOOL=<Linux vqtool> -DVQTOOL_EXE=<vqtool.exe>
#   -DEMULATOR=<the Wine command, a list>

function(run out_var code_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  # A console program's text lines end in CR LF on Windows.
  string(REPLACE "\r\n" "\n" out "${out}")
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

function(same_on_both what)
  run(linux linux_code "${VQTOOL}" ${ARGN})
  run(windows windows_code ${EMULATOR} "${VQTOOL_EXE}" ${ARGN})
  if(NOT linux STREQUAL windows OR NOT linux_code STREQUAL windows_code)
    message(FATAL_ERROR "vqtool ${what}: Linux gave (${linux_code})\n${linux}\nWindows gave (${windows_code})\n${windows}")
  endif()
  set(last_output "${linux}" PARENT_SCOPE)
  set(last_code "${linux_code}" PARENT_SCOPE)
endfunction()

# The build: text with CR, LF and Ctrl+Z (what a text-mode stream would
# change or stop at), a binary with every byte value (a program), nested
# folders, an empty file.
set(src "${CMAKE_CURRENT_BINARY_DIR}/src")
# The archive's folder is named outside ASCII: vqtool.exe takes its
# arguments in UTF-8, not in the code page Windows hands main().
set(archive "archiv-éø")
file(REMOVE_RECURSE "${src}" "${archive}" got)
string(ASCII 26 ctrl_z)
file(WRITE "${src}/readme.txt" "line one\r\nline two\n${ctrl_z}after the end-of-file mark\n")
file(MAKE_DIRECTORY "${src}/data/deeper")
file(COPY_FILE "${VQTOOL}" "${src}/data/deeper/program.bin")
file(WRITE "${src}/data/empty.dat" "")

run(out code "${VQPACK}" build --src "${src}" --out "${archive}" --build-time "2026-01-02 03:04")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "vqpack failed (${code}): ${out}")
endif()

same_on_both("ls" ls "${archive}")
if(NOT last_output MATCHES "program.bin")
  message(FATAL_ERROR "the listing names no program.bin:\n${last_output}")
endif()
same_on_both("info" info "${archive}")
same_on_both("verify" verify "${archive}" --deep)
if(NOT last_code EQUAL 0)
  message(FATAL_ERROR "a fresh archive fails its check:\n${last_output}")
endif()

# Bytes: cat goes through standard output, which must stay binary.
execute_process(COMMAND ${EMULATOR} "${VQTOOL_EXE}" cat "${archive}" data/deeper/program.bin OUTPUT_FILE cat.bin
                RESULT_VARIABLE code)
file(SHA256 cat.bin got_hash)
file(SHA256 "${src}/data/deeper/program.bin" want_hash)
if(NOT code EQUAL 0 OR NOT got_hash STREQUAL want_hash)
  message(FATAL_ERROR "vqtool.exe cat gave other bytes (exit ${code})")
endif()
run(out code ${EMULATOR} "${VQTOOL_EXE}" extract "${archive}" --to got)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "vqtool.exe extract failed (${code}): ${out}")
endif()
foreach(f readme.txt data/deeper/program.bin data/empty.dat)
  file(SHA256 "${src}/${f}" want_hash)
  if(NOT EXISTS "got/${f}")
    message(FATAL_ERROR "extract left out ${f}")
  endif()
  file(SHA256 "got/${f}" got_hash)
  if(NOT got_hash STREQUAL want_hash)
    message(FATAL_ERROR "extract wrote other bytes for ${f}")
  endif()
endforeach()

# A damaged volume (one byte in its middle changed): both refuse it alike.
execute_process(COMMAND env "ARCHIVE=${archive}" bash -c [[
f="$ARCHIVE/VQ_01.bin"
n=$(($(stat -c %s "$f") / 2))
b=$(od -An -tu1 -j "$n" -N1 "$f")
printf "\\$(printf %03o $(((b + 1) % 256)))" | dd of="$f" bs=1 seek="$n" conv=notrunc status=none
]] RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cannot damage the volume")
endif()
same_on_both("verify of a damaged volume" verify "${archive}" --deep)
if(last_code EQUAL 0)
  message(FATAL_ERROR "a damaged volume passes the check:\n${last_output}")
endif()
