# The hardware report's fields as the Windows launcher gathers them under
# Wine, each beside the same fact from another source: Wine's own `reg
# query` for the processor's "~MHz" and `cmd /c ver` for the system's
# version, the host's /proc and /sys for what Wine passes through (the
# processor's names, the memory, the adapters' addresses). Run with
#   -DFACTS=<test_hardware_facts.exe> -DEMULATOR=<the Wine command, a list>
#   -DREG=<Wine's reg program>
execute_process(COMMAND ${EMULATOR} "${FACTS}" OUTPUT_VARIABLE out RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the hardware helper failed (${code}):\n${out}")
endif()
string(REPLACE "\r" "" out "${out}")
function(field name var)
  if(NOT out MATCHES "(^|\n)${name}=([^\n]*)")
    message(FATAL_ERROR "no ${name} in:\n${out}")
  endif()
  set(${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
function(fail what)
  message(FATAL_ERROR "${what}\nthe report:\n${out}")
endfunction()

# The clock: the registry's value, read by Wine's own tool.
execute_process(COMMAND ${EMULATOR} "${REG}" query "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0" /v "~MHz"
                OUTPUT_VARIABLE reg RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT reg MATCHES "~MHz[ \t]+REG_DWORD[ \t]+0x([0-9a-fA-F]+)")
  fail("reg query shows no ~MHz (${code}):\n${reg}")
endif()
math(EXPR mhz "0x${CMAKE_MATCH_1}")
field(cpuMHz reported_mhz)
if(NOT reported_mhz EQUAL mhz OR mhz EQUAL 0)
  fail("cpuMHz ${reported_mhz}, the registry ${mhz}")
endif()

# Under Wine /proc/cpuinfo is readable too and shows the same clock, so the
# registry is shown to be the source by a value of its own: set, read and
# put back within one Wine process (the key is volatile: Wine makes it anew
# when it starts).
math(EXPR planted "${mhz} + 1234")
string(REPLACE "/" "\\" facts_win "Z:${FACTS}")
set(key "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")
execute_process(COMMAND ${EMULATOR} cmd /c
                        "reg add ${key} /v ~MHz /t REG_DWORD /d ${planted} /f >nul & ${facts_win} & reg add ${key} /v ~MHz /t REG_DWORD /d ${mhz} /f >nul"
                OUTPUT_VARIABLE planted_out RESULT_VARIABLE code)
if(NOT planted_out MATCHES "(^|\n)cpuMHz=([0-9]+)" OR NOT CMAKE_MATCH_2 EQUAL planted)
  fail("with ~MHz set to ${planted} (${code}):\n${planted_out}")
endif()

# The system's version, as `ver` shows it ("Microsoft Windows 6.1.7601").
execute_process(COMMAND ${EMULATOR} cmd /c ver OUTPUT_VARIABLE ver RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT ver MATCHES "([0-9]+\\.[0-9]+\\.[0-9]+)")
  fail("ver failed (${code}):\n${ver}")
endif()
field(osVersion os)
if(NOT os STREQUAL CMAKE_MATCH_1)
  fail("osVersion ${os}, ver ${CMAKE_MATCH_1}")
endif()

# The processor's names come from CPUID, which Wine does not change.
file(READ /proc/cpuinfo cpuinfo)
field(cpuVendor vendor)
if(NOT cpuinfo MATCHES "vendor_id[ \t]*: ([^\n]*)" OR NOT vendor STREQUAL CMAKE_MATCH_1)
  fail("cpuVendor '${vendor}', /proc/cpuinfo '${CMAKE_MATCH_1}'")
endif()
field(cpuBrand brand)
if(NOT cpuinfo MATCHES "model name[ \t]*: ([^\n]*)")
  fail("no model name in /proc/cpuinfo")
endif()
string(STRIP "${brand}" brand)
string(STRIP "${CMAKE_MATCH_1}" model)
if(NOT brand STREQUAL model)
  fail("cpuBrand '${brand}', /proc/cpuinfo '${model}'")
endif()

# Memory: Wine's figure is the host's, give or take its rounding to pages.
file(READ /proc/meminfo meminfo)
string(REGEX MATCH "MemTotal:[ \t]*([0-9]+)" _ "${meminfo}")
set(host_kb "${CMAKE_MATCH_1}")
field(totalMemKB kb)
math(EXPR diff "${host_kb} - ${kb}")
math(EXPR slack "${host_kb} / 100")
if(kb EQUAL 0 OR diff GREATER slack OR diff LESS -${slack})
  fail("totalMemKB ${kb}, the host's MemTotal ${host_kb} kB")
endif()

# The machine id comes from an adapter of the host that is not all zeros
# (loopback has none), and is not 0 then.
file(GLOB interfaces /sys/class/net/*)
set(addresses "")
foreach(i IN LISTS interfaces)
  if(EXISTS "${i}/address")
    file(STRINGS "${i}/address" a LIMIT_COUNT 1)
    if(NOT a STREQUAL "00:00:00:00:00:00" AND NOT a STREQUAL "")
      list(APPEND addresses "${a}")
    endif()
  endif()
endforeach()
field(address address)
field(hardwareId id)
if(addresses)
  list(FIND addresses "${address}" at)
  if(at EQUAL -1 OR id STREQUAL "0")
    fail("adapter ${address} (id ${id}) is none of the host's: ${addresses}")
  endif()
elseif(NOT id STREQUAL "0")
  fail("a machine id ${id} without an adapter")
endif()

# The display size is the window layer's, passed through as given.
field(screen screen)
if(NOT screen STREQUAL "1024x768")
  fail("screen ${screen}")
endif()
