/*
 * Checks how Windows module names are turned into Linux file names, where modules are looked up,
 * and how failures are reported through both the returned error and the last-error value. Loading
 * tests capture stderr because the log line is part of what they verify. They need the test module
 * built next to the test executable.
 */
#include "pexa/win/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
  // The link leads to the running executable, so the result does not depend on the working
  // directory.
  return fs::read_symlink("/proc/self/exe").parent_path();
}

TEST(DynamicLibraryTest, WindowsNamesMapToLinuxFileNames) {
  const struct {
    const char* windows;
    const char* linuxName;
  } cases[] = {
      {"HobarDunlaCore.dll", "libHobarDunlaCore.so"},
      {"libplacebo-291.dll", "libplacebo-291.so"},
      {"ntdll.DLL", "libntdll.so"},
      {"libc.so.6", "libc.so.6"},
      {"libx.so", "libx.so"},
  };
  // The .dll suffix is matched in either case and becomes .so, and lib is added only if absent:
  // ntdll.DLL gains both, libplacebo-291.dll only the new suffix. Names without .dll stay as they
  // are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(LinuxLibraryFileName(c.windows), c.linuxName);
  }
}

TEST(DynamicLibraryTest, FindsTheModuleBesideTheLoaderAndLogsItsPath) {
  testing::internal::CaptureStderr();
  auto lib = DynamicLibrary::LoadByName("PexaWinTestModule.dll");
  // Capture ends before the first ASSERT, which could otherwise leave the test with stderr still
  // redirected.
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lib) << lib.error();
  fs::path expected = ProgramFolder() / "libPexaWinTestModule.so";
  EXPECT_EQ(lib->path(), expected);
  EXPECT_EQ(log, "pexa-win: loaded PexaWinTestModule.dll from " + expected.string() + "\n");
  auto answer = lib->Function<int()>("pexa_test_module_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(ModuleFileOf(reinterpret_cast<const void*>(answer)), expected);

  EXPECT_EQ(lib->Symbol("no_such_symbol"), nullptr);
  EXPECT_EQ(GetLastError(), error::kProcNotFound);
}

TEST(DynamicLibraryTest, FallsBackToTheStandardSearch) {
  testing::internal::CaptureStderr();
  auto lib = DynamicLibrary::LoadByName("libc.so.6");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lib);
  EXPECT_NE(lib->path().parent_path(), ProgramFolder());
  EXPECT_TRUE(lib->path().is_absolute()) << lib->path();
  EXPECT_NE(log.find(lib->path().string()), std::string::npos);
}

TEST(DynamicLibraryTest, MissingModuleSetsModNotFound) {
  // Resetting the value first means the later check cannot pass on a code left by an earlier call.
  SetLastError(0);
  auto lib = DynamicLibrary::LoadByName("NoSuchModule.dll");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(), error::kModNotFound);
  EXPECT_EQ(GetLastError(), error::kModNotFound);
  // This module does load by name from the program's folder, so the failure shows that a load from
  // a given folder does not fall back to that one.
  auto elsewhere = DynamicLibrary::LoadFromFolder("/", "PexaWinTestModule.dll");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), error::kModNotFound);
}

TEST(DynamicLibraryTest, ModuleFileOfTheProgramIsTheProgram) {
  // A static variable lies inside the program's mapped image, whereas a stack address belongs to
  // no loaded file and gives nullopt.
  static int inProgram = 0;
  EXPECT_EQ(ModuleFileOf(&inProgram), fs::read_symlink("/proc/self/exe"));
  int onTheStack = 0;
  EXPECT_EQ(ModuleFileOf(&onTheStack), std::nullopt);
  EXPECT_EQ(GetLastError(), error::kModNotFound);
}

}  // namespace
}  // namespace pexa::win
