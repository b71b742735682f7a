# The Windows programs are whole files: each imports only DLLs that every
# Windows has (the system's own), never a runtime, library or game DLL that
# would have to be shipped beside it, which a self-update of the one file
# would leave behind and anyone could plant next to it. Run with
#   -DOBJDUMP=<MinGW objdump> -DPROGRAMS=<the .exe files, a list>

cmake_policy(SET CMP0057 NEW)

# Windows' own DLLs a program of this tree may import (lower case).
set(system_dlls advapi32 bcrypt crypt32 d3d9 dbghelp gdi32 imm32 iphlpapi kernel32 msvcrt ntdll ole32 oleaut32
    setupapi shell32 user32 version winmm ws2_32)

foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND "${OBJDUMP}" -p "${program}" OUTPUT_VARIABLE dump RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  if(NOT names)
    message(FATAL_ERROR "${program} imports no DLL at all: not a Windows program?")
  endif()
  foreach(line IN LISTS names)
    string(REGEX REPLACE "DLL Name: ([^ \r]+).*" "\\1" dll "${line}")
    string(TOLOWER "${dll}" dll)
    string(REGEX REPLACE "\\.dll$" "" base "${dll}")
    if(NOT base IN_LIST system_dlls)
      message(FATAL_ERROR "${program} imports ${dll}, which is no DLL of Windows' own")
    endif()
  endforeach()
endforeach()
