// The manifests converter.exe and xls2dbf.exe carry. Its own test program, which loads no common
// controls before converter.exe's activation context does.
#include "support/windows_h.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The activation context of the executable's embedded manifest, as the system makes it when the
// program starts.
HANDLE ActCtxOf(const std::string& exe) {
  ACTCTXA ctx{};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ctx.lpSource = exe.c_str();
  ctx.lpResourceName = MAKEINTRESOURCEA(1);
  return ::CreateActCtxA(&ctx);
}

// The embedded manifest asks for Common Controls 6 in the executable's own architecture (x86 as
// the users' 32-bit program names it, amd64 for the 64-bit one); one that named another could
// not be activated, and the program would not start.
TEST(ConverterExe, ManifestActivatesCommonControlsSix) {
  const std::string exe = Backslashes(CONVERTER_EXE);
  const HMODULE m = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  const HRSRC res = ::FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_TRUE(res);
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(m, res))),
                             ::SizeofResource(m, res));
  ::FreeLibrary(m);
  const char* arch =
      sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
  EXPECT_NE(manifest.find(arch), std::string::npos) << manifest;

  const HANDLE h = ActCtxOf(exe);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  ULONG_PTR cookie = 0;
  ASSERT_TRUE(::ActivateActCtx(h, &cookie));
  const HMODULE comctl = ::LoadLibraryA("comctl32.dll");
  ASSERT_TRUE(comctl);
  // The library comes from the side-by-side assembly, not the system folder. (Its DllGetVersion
  // would say 6 on Windows, but Wine's says 5 for both.)
  char loaded[MAX_PATH + 1] = {};
  ::GetModuleFileNameA(comctl, loaded, MAX_PATH);
  std::string path = loaded;
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(path.find("microsoft.windows.common-controls_"), std::string::npos) << loaded;
  EXPECT_NE(path.find("_6.0."), std::string::npos) << loaded;
  ::FreeLibrary(comctl);
  ::DeactivateActCtx(0, cookie);
  ::ReleaseActCtx(h);
}

struct Program {
  const char* name;
  const char* exe;
};
void PrintTo(const Program& p, std::ostream* os) {
  *os << p.name;
}

class ProgramManifest : public testing::TestWithParam<Program> {};

// The program asks to run with its user's own rights, and no other: one that named no level
// would be taken for a program older than limited accounts, its writes under Program Files
// redirected to a virtual store, and a name that looks like an installer's would ask for an
// administrator.
TEST_P(ProgramManifest, RunsAsInvoker) {
  const HANDLE h = ActCtxOf(Backslashes(GetParam().exe));
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T got = 0;
  const BOOL ok = ::QueryActCtxW(0, h, nullptr, RunlevelInformationInActivationContext, &level,
                                 sizeof level, &got);
  const DWORD e = ::GetLastError();
  ::ReleaseActCtx(h);
  ASSERT_TRUE(ok) << e;
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramManifest,
                         testing::Values(Program{"converter", CONVERTER_EXE},
                                         Program{"xls2dbf", XLS2DBF_EXE}),
                         [](const testing::TestParamInfo<Program>& p) { return p.param.name; });

}  // namespace
