# The hardware report's Direct3D adapter (vendor id, device id, description)
# as the Windows launcher gathers it under Wine on a real display. Wine
# names the adapter after the display's OpenGL renderer, or after the ids
# set in its own registry (HKCU\Software\Wine\Direct3D): ids planted there,
# in a Wine of the run's own, must reach the report with a description of
# their own, so its figures are shown to be the adapter's and not a fixed
# answer. Each run has a display of its own (with-display.sh):
#   -DFACTS=<test_hardware_facts.exe> -DWAIT=<test_wait_for_display.exe>
#   -DWITH_DISPLAY=<with-display.sh> -DEMULATOR=<a private Wine, a list>
string(REPLACE "/" "\\" facts "Z:${FACTS}")
string(REPLACE "/" "\\" wait "Z:${WAIT}")
set(key "HKCU\\Software\\Wine\\Direct3D")

function(field text name var)
  if(NOT text MATCHES "(^|\n)${name}=([^\n]*)")
    message(FATAL_ERROR "no ${name} in:\n${text}\nerrors:\n${err}")
  endif()
  set(${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# planted: "" for Wine's own adapter, else "VENDOR DEVICE" (decimal).
set(own_description "")
foreach(planted IN ITEMS "" "32902 358")
  set(commands "${wait} && ${facts}")
  if(planted)
    separate_arguments(ids UNIX_COMMAND "${planted}")
    list(GET ids 0 vendor)
    list(GET ids 1 device)
    set(commands "reg add ${key} /v VideoPciVendorID /t REG_DWORD /d ${vendor} /f >nul & reg add ${key} /v VideoPciDeviceID /t REG_DWORD /d ${device} /f >nul & ${commands}")
  endif()
  # Under load Wine's Direct3D now and then finds no OpenGL on a display,
  # for as long as that display lives, and shows no adapter at all (its DXGI
  # then refuses its factory too); such a run is made again on a new
  # display, a few times at most.
  foreach(try RANGE 4)
    execute_process(COMMAND bash ${WITH_DISPLAY} ${EMULATOR} cmd /c "${commands}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                    RESULT_VARIABLE code)
    if(NOT code EQUAL 0)
      message(FATAL_ERROR "the hardware helper failed (${code}):\n${out}\nerrors:\n${err}")
    endif()
    string(REPLACE "\r" "" out "${out}")
    if(NOT out MATCHES "(^|\n)gpuVendorId=0\n")
      break()
    endif()
    message(STATUS "no adapter on try ${try}; again")
  endforeach()
  field("${out}" gpuVendorId report_vendor)
  field("${out}" gpuDeviceId report_device)
  field("${out}" gpuDescription report_description)
  set(seen "the report: ${report_vendor} ${report_device} '${report_description}'")
  if(report_vendor EQUAL 0 OR report_description STREQUAL "")
    message(FATAL_ERROR "no Direct3D adapter in the report on the display: ${seen}")
  endif()
  if(NOT planted)
    set(own_description "${report_description}")
  elseif(NOT "${report_vendor} ${report_device}" STREQUAL planted)
    message(FATAL_ERROR "the planted ids ${planted} did not reach the report: ${seen}")
  elseif(report_description STREQUAL own_description)
    message(FATAL_ERROR "the planted adapter kept the description of Wine's own: ${seen}")
  endif()
  message(STATUS "${seen}")
endforeach()
