# What the Windows build makes so far: the engine (its archive and the Win32
# platform layer), the libraries below the window (settings, descriptors,
# HTTP, account, system, update, the embedded resources), vqtool, and the
# test programs, run by CTest under Wine. The window, the launcher and the
# rest of the tools follow as they are ported.
add_subdirectory(launcher/settings)
add_subdirectory(launcher/descriptors)
add_subdirectory(launcher/http)
add_subdirectory(launcher/account)
add_subdirectory(launcher/resources)
add_subdirectory(launcher/system)
add_subdirectory(launcher/update)
morvane_settings_library(morvane_settings)
add_subdirectory(tools/common)
add_subdirectory(tools/vqpack)
add_subdirectory(tools/vqtool)

option(MORVANE_TESTS "Build the test suite" ON)
if(MORVANE_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
