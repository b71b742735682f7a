# What the launcher keeps in its settings, Wine's own `reg query` reads back
# from the user's key, with the registry types the game expects. Run with
#   -DWRITER=<test_settings_writer.exe> -DEMULATOR=<the Wine command, a list>
#   -DREG=<Wine's reg program> -DFOLDER=<a key below HKCU\Software, with />
string(REPLACE "/" "\\" key "HKCU\\Software\\${FOLDER}")
execute_process(COMMAND ${EMULATOR} "${WRITER}" "${FOLDER}" LoginToken "MTIzOjQ1Ng==" UpdaterTime1 1234567890123
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the settings writer failed (${code})")
endif()
execute_process(COMMAND ${EMULATOR} "${REG}" query "${key}" OUTPUT_VARIABLE out RESULT_VARIABLE code)
# Wine's query shows no REG_QWORD's data; its export does, as bytes.
execute_process(COMMAND ${EMULATOR} "${REG}" export "${key}" exported.reg /y OUTPUT_QUIET RESULT_VARIABLE export_code)
set(exported "")
if(EXISTS exported.reg)
  file(STRINGS exported.reg exported ENCODING UTF-16LE)
endif()
string(REGEX REPLACE "^HKCU\\\\Software\\\\([^\\\\]+).*" "\\1" top "${key}")
execute_process(COMMAND ${EMULATOR} "${REG}" delete "HKCU\\Software\\${top}" /f OUTPUT_QUIET ERROR_QUIET)
if(NOT code EQUAL 0 OR NOT export_code EQUAL 0)
  message(FATAL_ERROR "reg query or export failed (${code}, ${export_code}):\n${out}")
endif()
if(NOT out MATCHES "LoginToken[ \t]+REG_SZ[ \t]+MTIzOjQ1Ng==" OR NOT out MATCHES "UpdaterTime1[ \t]+REG_QWORD")
  message(FATAL_ERROR "reg query shows other values:\n${out}")
endif()
# 1234567890123 is 0x0000011f71fb04cb, little-endian in the export.
if(NOT exported MATCHES "\"UpdaterTime1\"=hex\\(b\\):cb,04,fb,71,1f,01,00,00")
  message(FATAL_ERROR "reg export shows another count:\n${exported}")
endif()
