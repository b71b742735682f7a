# What the Windows build makes so far: the engine (its archive, the Win32
# platform layer and the window's render layer), the launcher with all its
# libraries (morvane-launcher.exe), vqtool, and the test programs, run by
# CTest under Wine. The rest of the tools follow as they are ported.
add_subdirectory(launcher)
add_subdirectory(tools/common)
add_subdirectory(tools/vqpack)
add_subdirectory(tools/vqtool)

option(MORVANE_TESTS "Build the test suite" ON)
if(MORVANE_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
