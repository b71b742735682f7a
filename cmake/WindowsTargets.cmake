# What the Windows build makes so far: the engine (its archive and the Win32
# platform layer) and its test programs, run under Wine by CTest. The
# launcher, the tools and the rest of the suite follow as they are ported.
option(MORVANE_TESTS "Build the test suite" ON)
if(MORVANE_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
