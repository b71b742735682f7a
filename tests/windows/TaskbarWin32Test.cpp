// The taskbar progress of the Win32 platform layer, against a stand-in
// taskbar list built by the tests (TaskbarStandIn.cpp, which records every
// call it takes) registered for CLSID_TaskbarList in this test's own Wine
// prefix, and with the class made unavailable. The list is made once per
// process, so each test needs a process (and a prefix) of its own, which is
// how CTest runs them.
#include "LogCapture.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

// Wine's COM looks its classes up under HKLM's Software\Classes alone (a
// registration in the user's Software\Classes is not seen there).
constexpr wchar_t kClassKey[] =
    L"Software\\Classes\\CLSID\\{56FDF344-FD6D-11D0-958A-006097C9A090}\\InprocServer32";

void RegisterServer(const std::wstring& dll) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, nullptr, REG_SZ, dll.c_str(),
                            static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::wstring model = L"Apartment";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, L"ThreadingModel", REG_SZ, model.c_str(),
                            static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// A library beside this program.
std::wstring Beside(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::string Handle(void* window) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", window);
  return text;
}

class TaskbarWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = log_.dir() / "taskbar.txt";
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(L"MORVANE_TASKBAR_RECORD",
                                        (std::wstring(folder) + L"\\taskbar.txt").c_str()));
  }
  std::string Record() const { return mt::FileExists(record_) ? mt::ReadFile(record_) : "(no record)"; }

  mt::LogCapture log_;  // also the current directory
  std::string record_;
};

TEST_F(TaskbarWin32, TheListIsMadeOnceAndTakesTheStateAndTheValuesForTheWindowGiven) {
  ASSERT_NO_FATAL_FAILURE(RegisterServer(Beside(L"taskbar_stand_in.dll")));
  ASSERT_TRUE(r3dCreateTaskbarList()) << log_.Messages();
  EXPECT_TRUE(r3dCreateTaskbarList());
  EXPECT_TRUE(r3dHasTaskbarList());

  // The layer hands the window through as it is; the stand-in tells whose
  // it is (none here: a made-up handle).
  void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
  const std::string h = Handle(window);
  r3dSetTaskbarState(window, R3D_TASKBAR_NORMAL);
  struct Case {
    uint64_t done, total;
    const char* recorded;  // done and total as the list gets them
  } cases[] = {
      {0, 0, "0 0"},       {0, 100, "0 100"},
      {40, 100, "40 100"}, {130, 100, "100 100"},  // two values of either side of a step's change
      {5, 0, "0 0"},       {1ull << 40, 1ull << 41, "1099511627776 2199023255552"},
  };
  std::string expected = "HrInit\nWindow " + h + " own=0 client=0x0 x11=0 title=\nSetProgressState " + h +
                         " " + std::to_string(TBPF_NORMAL) + "\n";
  for (const Case& c : cases) {
    r3dSetTaskbarProgress(window, c.done, c.total);
    expected += "SetProgressValue " + h + " " + c.recorded + "\n";
  }
  r3dSetTaskbarState(window, R3D_TASKBAR_NO_PROGRESS);
  expected += "SetProgressState " + h + " " + std::to_string(TBPF_NOPROGRESS) + "\n";
  // Without a window (none made, or no handle to give) nothing is asked.
  r3dSetTaskbarState(nullptr, R3D_TASKBAR_NORMAL);
  r3dSetTaskbarProgress(nullptr, 1, 2);
  EXPECT_EQ(Record(), expected);
  EXPECT_EQ(log_.Messages().find("No taskbar progress"), std::string::npos) << log_.Messages();
}

// Where no list can be made, nothing is asked of one and the reason is
// logged once.
TEST_F(TaskbarWin32, AClassWhoseLibraryIsMissingGivesNoTaskbarProgress) {
  ASSERT_NO_FATAL_FAILURE(RegisterServer(Beside(L"no_such_taskbar.dll")));
  EXPECT_FALSE(r3dCreateTaskbarList());
  EXPECT_FALSE(r3dCreateTaskbarList());
  EXPECT_FALSE(r3dHasTaskbarList());
  r3dSetTaskbarState(reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)), R3D_TASKBAR_NORMAL);
  r3dSetTaskbarProgress(reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)), 1, 2);
  EXPECT_EQ(Record(), "(no record)");
  EXPECT_EQ(log_.Messages(),
            "No taskbar progress: CoCreateInstance(TaskbarList, ITaskbarList3) failed (0x80040154)\n");
}

TEST_F(TaskbarWin32, AListThatFailsItsInitGivesNoTaskbarProgress) {
  ASSERT_NO_FATAL_FAILURE(RegisterServer(Beside(L"taskbar_stand_in.dll")));
  ASSERT_TRUE(SetEnvironmentVariableW(L"MORVANE_TASKBAR_HRINIT_FAILS", L"1"));
  EXPECT_FALSE(r3dCreateTaskbarList());
  EXPECT_FALSE(r3dCreateTaskbarList());
  EXPECT_FALSE(r3dHasTaskbarList());
  r3dSetTaskbarState(reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)), R3D_TASKBAR_NORMAL);
  r3dSetTaskbarProgress(reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)), 1, 2);
  EXPECT_EQ(Record(), "HrInit\n");
  EXPECT_EQ(log_.Messages(), "No taskbar progress: ITaskbarList3::HrInit failed (0x80004005)\n");
}

}  // namespace
