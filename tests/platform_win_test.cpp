// The Windows back ends: what only Windows (and Wine) can show.
#include "support/windows_h.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform.h"
#include "support/testutil.h"
#include "support/win_tempdir.h"
#include "text.h"

using testutil::AnsiTempDir;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

void MakeReadOnly(const std::string& path) {
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

}  // namespace

TEST(PlatformWin, ExecutablePathAndIds) {
  const std::string exe = platform::ExecutablePath();
  ASSERT_GT(exe.size(), 4u);
  EXPECT_TRUE(text::EqualsIgnoreCase(platform::ExtractFileExt(exe), ".exe")) << exe;
  EXPECT_TRUE(platform::FileExists(exe)) << exe;
  EXPECT_EQ(platform::ProcessId(), ::GetCurrentProcessId());
  EXPECT_EQ(platform::ThreadId(), ::GetCurrentThreadId());
}

TEST(PlatformWin, LastErrorIsTheThreadsWin32Error) {
  platform::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  ::GetFileAttributesA("Z:\\no\\such\\dir\\file");
  EXPECT_EQ(platform::LastError(), ERROR_PATH_NOT_FOUND);
}

TEST(PlatformWin, SystemErrorTextHasNoLineEnd) {
  for (const int code : std::initializer_list<int>{0, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string t = platform::SystemErrorText(code);
    ASSERT_FALSE(t.empty()) << code;
    EXPECT_NE(t.back(), '\n') << code;
    EXPECT_NE(t.back(), '\r') << code;
  }
  // A code the system has no text for.
  EXPECT_EQ(platform::SystemErrorText(0x2FFFFFFF), "");
}

TEST(PlatformWin, SystemErrorTextIsInTheAnsiCodePage) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_ACCESS_DENIED, 0x0400, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  ASSERT_GT(n, 0u);
  std::u16string wide(buf, buf + n);
  ::LocalFree(buf);
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n')) wide.pop_back();
  EXPECT_EQ(platform::SystemErrorText(ERROR_ACCESS_DENIED), text::Utf16ToAnsi(wide));
}

TEST(PlatformWin, ReadOnlyFilesAreNeitherDeletedNorReplaced) {
  AnsiTempDir d;
  WriteFile(d / "ro", "old");
  MakeReadOnly(d / "ro");
  EXPECT_FALSE(platform::DeleteFile(d / "ro"));
  EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(d / "ro"), "old");

  WriteFile(d / "new", "new");
  EXPECT_FALSE(platform::ReplaceFile(d / "new", d / "ro"));
  EXPECT_EQ(platform::LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(d / "ro"), "old");
  EXPECT_EQ(ReadFile(d / "new"), "new");

  // A read-only source is moved like any other.
  WriteFile(d / "dst", "dst");
  MakeReadOnly(d / "new");
  EXPECT_TRUE(platform::ReplaceFile(d / "new", d / "dst"));
  EXPECT_EQ(ReadFile(d / "dst"), "new");
  EXPECT_FALSE(platform::FileExists(d / "new"));
}

// The tests run under a 1251 ANSI code page when CONVERTER_EXPECT_ACP says so (the Wine run
// generates a Russian locale for it): check that it took, or Cyrillic paths would go untested.
TEST(PlatformWin, AnsiCodePage) {
  const char* expected = std::getenv("CONVERTER_EXPECT_ACP");
  if (!expected) GTEST_SKIP() << "CONVERTER_EXPECT_ACP not set; ANSI code page " << ::GetACP();
  EXPECT_EQ(::GetACP(), static_cast<UINT>(std::atoi(expected)));
}

TEST(PlatformWin, CyrillicPathsInTheAnsiCodePage) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  AnsiTempDir d("Конвертер БД");
  ASSERT_TRUE(platform::DirectoryExists(d.path)) << text::AnsiToUtf8(d.path);
  const std::string from = d / "рабочая.dbf";
  const std::string to = d / "Выгрузка ГИБДД.dbf";
  WriteFile(from, "new");
  WriteFile(to, "old");
  ASSERT_TRUE(platform::ReplaceFile(from, to));
  EXPECT_EQ(ReadFile(to), "new");

  // The wide API sees the name the 1251 bytes stand for.
  const std::u16string wide = text::AnsiToUtf16(to);
  const std::wstring wto(wide.begin(), wide.end());
  EXPECT_NE(::GetFileAttributesW(wto.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platform::DeleteFile(to));
  EXPECT_FALSE(platform::FileExists(to));
}
