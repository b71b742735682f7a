# The generate mode of morvane-launcher.exe under Wine: run from its own
# folder it writes a versioned copy of itself (the Windows name keeps the
# .exe: L.exe_<version>.exe) and the launcher descriptor naming it with its
# CRC-32 and size, tells the maintainer so and ends with 0; a launcher whose
# bytes no longer match its signature is refused (exit 1, nothing written).
# Without a display Windows' message box cannot show, so the run never
# waits for a click; the box's text is on stderr. Run in a fresh folder of
# its own, with
#   -DLAUNCHER_EXE=<morvane-launcher.exe> -DVERSION=<its version text>
#   -DFOLDER_URL=<its launcher download folder URL> -DEMULATOR=<the Wine command, a list>

set(versioned "morvane-launcher.exe_${VERSION}.exe")

# CRC-32 and size as gzip's trailer states them (a check independent of the
# launcher's own CRC code).
function(crc32_of file out_var)
  execute_process(COMMAND bash -c "gzip -c \"$1\" | tail -c 8 | od -An -tu4 -N4 | tr -d ' \\n'" _ "${file}"
                  OUTPUT_VARIABLE crc RESULT_VARIABLE code)
  if(NOT code EQUAL 0 OR crc STREQUAL "")
    message(FATAL_ERROR "cannot compute the CRC-32 of ${file}")
  endif()
  set(${out_var} "${crc}" PARENT_SCOPE)
endfunction()

function(generate_in folder out_var code_var)
  execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${EMULATOR} morvane-launcher.exe -generate
                  WORKING_DIRECTORY "${folder}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code
                  TIMEOUT 300)
  string(REPLACE "\r\n" "\n" all "${out}${err}")
  set(${out_var} "${all}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

# A signed launcher: the copy and the descriptor.
file(REMOVE_RECURSE signed damaged)
file(MAKE_DIRECTORY signed damaged)
file(COPY_FILE "${LAUNCHER_EXE}" signed/morvane-launcher.exe)
generate_in(signed out code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "-generate ended with ${code}:\n${out}")
endif()
if(NOT out MATCHES "Updater XML: XML vqupd.xml generated\nnew exe:${versioned}")
  message(FATAL_ERROR "-generate did not tell the maintainer what it wrote:\n${out}")
endif()
file(SHA256 signed/morvane-launcher.exe want_hash)
if(NOT EXISTS "signed/${versioned}")
  message(FATAL_ERROR "no versioned copy ${versioned} was written")
endif()
file(SHA256 "signed/${versioned}" got_hash)
if(NOT got_hash STREQUAL want_hash)
  message(FATAL_ERROR "the versioned copy differs from the launcher")
endif()
crc32_of(signed/morvane-launcher.exe crc)
file(SIZE signed/morvane-launcher.exe size)
file(READ signed/vqupd.xml descriptor)
set(want "<p>\n <u url=\"${FOLDER_URL}${versioned}\" crc=\"${crc}\" ver=\"${VERSION}\" size=\"${size}\"/>\n</p>\n")
if(NOT descriptor STREQUAL want)
  message(FATAL_ERROR "vqupd.xml is\n${descriptor}\nnot\n${want}")
endif()

# The same launcher with one byte of its middle changed: its signature no
# longer holds, and it is not published.
execute_process(COMMAND bash -c [[
f=damaged/morvane-launcher.exe
cp "$1" "$f"
n=$(($(stat -c %s "$f") / 2))
b=$(od -An -tu1 -j "$n" -N1 "$f")
printf "\\$(printf %03o $(((b + 1) % 256)))" | dd of="$f" bs=1 seek="$n" conv=notrunc status=none
]] _ "${LAUNCHER_EXE}" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cannot damage the launcher copy")
endif()
generate_in(damaged out code)
if(NOT code EQUAL 1 OR NOT out MATCHES "cannot be published")
  message(FATAL_ERROR "a launcher with a broken signature was not refused (exit ${code}):\n${out}")
endif()
if(EXISTS damaged/vqupd.xml OR EXISTS "damaged/${versioned}")
  message(FATAL_ERROR "the refused launcher left a descriptor or a copy")
endif()
