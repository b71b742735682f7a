# What the Windows build makes: the engine (its archive, the Win32 platform
# layer and the window's render layer), the launcher with all its libraries
# (morvane-launcher.exe), the archive tools a maintainer on Windows uses
# (vqpack, vqtool), the player's installer, and the test programs, run by
# CTest under Wine. The signing tool and the account service stay Linux
# programs: they run on the build machine and the servers.
add_subdirectory(launcher)
add_subdirectory(tools/common)
add_subdirectory(tools/vqpack)
add_subdirectory(tools/vqtool)
add_subdirectory(installer/windows)

option(MORVANE_TESTS "Build the test suite" ON)
if(MORVANE_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
