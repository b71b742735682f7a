# The hardware report's Direct3D adapter (vendor id, device id, description)
# as the Windows launcher gathers it under Wine on a real display, beside
# what Wine's DXGI says of the same adapter. Wine names the adapter after
# the display's OpenGL renderer, or after the ids set in its own registry
# (HKCU\Software\Wine\Direct3D): ids planted there, in a Wine of the run's
# own, must reach the report too, so its figures are shown to be the
# adapter's and not a fixed answer. (With planted ids Wine's DXGI now and
# then refuses its factory, so that run checks the report alone.) Run with a display (with-display.sh):
#   -DFACTS=<test_hardware_facts.exe> -DADAPTER=<test_adapter_facts.exe>
#   -DEMULATOR=<a private Wine, a list>
string(REPLACE "/" "\\" facts "Z:${FACTS}")
string(REPLACE "/" "\\" adapter "Z:${ADAPTER}")
set(key "HKCU\\Software\\Wine\\Direct3D")

function(field text name var)
  if(NOT text MATCHES "(^|\n)${name}=([^\n]*)")
    message(FATAL_ERROR "no ${name} in:\n${text}\nerrors:\n${err}")
  endif()
  set(${var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# planted: "" for Wine's own adapter, else "VENDOR DEVICE" (decimal).
foreach(planted IN ITEMS "" "32902 358")
  set(commands "${adapter} --wait-for-display && ${facts} & echo ---- & ${adapter}")
  if(planted)
    set(commands "${adapter} --wait-for-display && ${facts} & echo ----")
    separate_arguments(ids UNIX_COMMAND "${planted}")
    list(GET ids 0 vendor)
    list(GET ids 1 device)
    set(commands "reg add ${key} /v VideoPciVendorID /t REG_DWORD /d ${vendor} /f >nul & reg add ${key} /v VideoPciDeviceID /t REG_DWORD /d ${device} /f >nul & ${commands}")
  endif()
  # Wine's DXGI now and then refuses its factory in a process whose OpenGL
  # context could not be made at once (many Wines on one display); such a
  # run is made again, a few times at most.
  foreach(try RANGE 3)
    execute_process(COMMAND ${EMULATOR} cmd /c "${commands}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                    RESULT_VARIABLE code)
    if(NOT err MATCHES "CreateDXGIFactory failed: 0x887a0004")
      break()
    endif()
  endforeach()
  string(REPLACE "\r" "" out "${out}")
  if(NOT out MATCHES "^(.*)\n---- ?\n(.*)$")
    message(FATAL_ERROR "the helpers failed (${code}):\n${out}\nerrors:\n${err}")
  endif()
  set(report "${CMAKE_MATCH_1}")
  set(dxgi "${CMAKE_MATCH_2}")
  field("${report}" gpuVendorId report_vendor)
  field("${report}" gpuDeviceId report_device)
  field("${report}" gpuDescription report_description)
  if(planted)
    set(dxgi_vendor "${report_vendor}")
    set(dxgi_device "${report_device}")
    set(dxgi_description "${report_description}")
  else()
    field("${dxgi}" vendorId dxgi_vendor)
    field("${dxgi}" deviceId dxgi_device)
    field("${dxgi}" description dxgi_description)
  endif()
  set(seen "the report: ${report_vendor} ${report_device} '${report_description}', DXGI: ${dxgi_vendor} ${dxgi_device} '${dxgi_description}'")
  if(report_vendor EQUAL 0 OR report_description STREQUAL "")
    message(FATAL_ERROR "no Direct3D adapter in the report on the display: ${seen}")
  endif()
  if(NOT report_vendor EQUAL dxgi_vendor OR NOT report_device EQUAL dxgi_device
     OR NOT report_description STREQUAL dxgi_description)
    message(FATAL_ERROR "the adapters differ: ${seen}")
  endif()
  if(planted AND NOT "${report_vendor} ${report_device}" STREQUAL planted)
    message(FATAL_ERROR "the planted ids ${planted} did not reach the report: ${seen}")
  endif()
  message(STATUS "${seen}")
endforeach()
