// xls2dbf.exe as a Windows user meets it: paths in the ANSI code page (1251 in the Wine run)
// with Cyrillic in the program's folder, the workbook's name and the destination; what the
// executable carries (the template, the icon, the version record).
#include "support/windows_h.h"

// After <windows.h>.
#include <winver.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/held_open.h"
#include "support/testutil.h"
#include "support/win_tempdir.h"
#include "text.h"
#include "version.h"

using testutil::AnsiTempDir;
using testutil::ReadFile;

namespace {

std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Runs the command line (ANSI) and waits for it; the exit code, or -1. Its standard output and
// error go to `out` (inherited) when given; else it writes to its console.
int Spawn(const std::string& command, HANDLE out, DWORD flags) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  if (out != INVALID_HANDLE_VALUE) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
  }
  PROCESS_INFORMATION pi{};
  std::string line = command;
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE, flags,
                        nullptr, nullptr, &si, &pi))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// Runs the command line (ANSI) with standard output and error going to the file `output`, with
// no console (as from a scheduled task): the text is then in the OEM code page, as a console
// would start with. The exit code, or -1.
int RunProcess(const std::string& command, const std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = ::CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  const int code = Spawn(command, out, DETACHED_PROCESS);
  ::CloseHandle(out);
  return code;
}

std::wstring Wide(const std::string& s, UINT codePage) {
  std::wstring w(s.size(), L'\0');
  w.resize(static_cast<std::size_t>(::MultiByteToWideChar(
      codePage, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()))));
  return w;
}

std::string Narrow(const std::wstring& w, UINT codePage) {
  std::string s(w.size() * 4, '\0');
  s.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), s.data(),
                            static_cast<int>(s.size()), nullptr, nullptr)));
  return s;
}

// ANSI (1251) text in the OEM code page.
std::string Oem(const std::string& ansi) {
  return Narrow(Wide(ansi, 1251), CP_OEMCP);
}

}  // namespace

TEST(Xls2dbfWin, ConvertsBetweenCyrillicPaths) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  const AnsiTempDir d("Конвертер БД");
  // The program folder holds the working table and the log: Cyrillic too.
  const std::string program = d / "Программа";
  const std::string exe = program + "\\xls2dbf.exe";
  const std::string source = d / "Реестр ТС №1.xls";
  const std::string folder = d / "Выгрузка";
  const std::string table = folder + "\\" + text::Utf8ToAnsi("Реестр ГИБДД.dbf");
  ASSERT_TRUE(::CreateDirectoryA(program.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileA(Backslashes(XLS2DBF).c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileA(Backslashes(TEST_DATA_DIR "/conversion/edge.xls").c_str(), source.c_str(),
                          FALSE));

  const int code =
      RunProcess("\"" + exe + "\" \"" + source + "\" \"" + table + "\"", d / "out.txt");
  EXPECT_EQ(code, 0);
  const std::string out = ReadFile(d / "out.txt");
  EXPECT_EQ(out.rfind(Oem(text::Utf8ToAnsi("Преобразрвание выполнено.\r\nСтрок преобразовано: 3\r\n"
                                           "Количество сбоев: 4\r\n")),
                      0),
            0u)
      << out;

  const std::string got = ReadFile(table);
  const std::string want = ReadFile(TEST_DATA_DIR "/conversion/edge.expected.dbf");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got.substr(4), want.substr(4));  // bytes 1..3: the date of the last update
  EXPECT_EQ(::GetFileAttributesA((program + "\\temp.dbf").c_str()), INVALID_FILE_ATTRIBUTES);
  // The failed rows went to the log beside the program, in 1251.
  const std::string log = ReadFile(program + "\\xls2dbf.log");
  EXPECT_NE(log.find(text::Utf8ToAnsi("сбой при преобразовании строки 8 { ")), std::string::npos)
      << text::AnsiToUtf8(log);
}

// A pair of arguments that would cost the user a file is refused before anything is written:
// swapped, the source under another spelling (case, a ".."), a file that is no
// table, a folder.
TEST(Xls2dbfWin, RefusesArgumentsThatWouldCostAFile) {
  const AnsiTempDir d("xls2dbf-args");
  const std::string exe = d / "xls2dbf.exe";
  const std::string book = d / "book.xls", table = d / "table.dbf", notes = d / "notes.dbf";
  ASSERT_TRUE(::CopyFileA(Backslashes(XLS2DBF).c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(
      ::CopyFileA(Backslashes(TEST_DATA_DIR "/conversion/edge.xls").c_str(), book.c_str(), FALSE));
  const auto run = [&](const std::string& src, const std::string& dst) {
    return RunProcess("\"" + exe + "\" \"" + src + "\" \"" + dst + "\"", d / "out.txt");
  };
  ASSERT_EQ(run(book, table), 0);
  ASSERT_TRUE(::CopyFileA(book.c_str(), (d / "book.dbf").c_str(), FALSE));
  ASSERT_TRUE(::CreateDirectoryA((d / "sub").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryA((d / "dir.dbf").c_str(), nullptr));
  { std::ofstream(notes, std::ios::binary) << "notes"; }
  const std::string tableBytes = ReadFile(table), bookBytes = ReadFile(book);
  const struct {
    std::string src, dst, message;
  } cases[] = {
      {table, book, "Таблица должна иметь расширение .dbf: "},
      {d / "book.dbf", d / "BOOK.DBF", "Источник и таблица - один и тот же файл: "},
      {d / "book.dbf", d / "sub\\..\\book.dbf", "Источник и таблица - один и тот же файл: "},
      {book, notes, "Файл не является таблицей dBase и не будет заменён: "},
      {book, d / "dir.dbf", "Таблица не является обычным файлом: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.src, c.dst), 2) << c.src << " -> " << c.dst;
    EXPECT_EQ(ReadFile(d / "out.txt"), Oem(text::Utf8ToAnsi(c.message) + c.dst + "\r\n"))
        << c.src << " -> " << c.dst;
  }
  EXPECT_EQ(ReadFile(table), tableBytes);
  EXPECT_EQ(ReadFile(book), bookBytes);
  EXPECT_EQ(ReadFile(d / "book.dbf"), bookBytes);
  EXPECT_EQ(ReadFile(notes), "notes");
}

// In a console the text shows as it is, whatever the console's code page; written to a file it
// is in the console's code page (chcp), as cmd.exe, `type` and `more` read it.
TEST(Xls2dbfWin, TextInTheConsoleAndRedirected) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  const AnsiTempDir d("xls2dbf-console");
  // In a folder of its own, where its working table and log are this test's alone.
  ASSERT_TRUE(::CopyFileA(Backslashes(XLS2DBF).c_str(), (d / "xls2dbf.exe").c_str(), FALSE));
  const std::string exe = "\"" + (d / "xls2dbf.exe") + "\"";
  const std::string book = Backslashes(TEST_DATA_DIR "/conversion/edge.xls");
  const std::string usage =
      text::Utf8ToAnsi("Использование: xls2dbf ИСТОЧНИК ТАБЛИЦА.dbf [--failures СБОИ.csv]\r\n");

  // A console whose code page has no Cyrillic: only wide text shows right there. This process
  // reads back what was written.
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
               err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  ASSERT_TRUE(::SetConsoleOutputCP(437));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE console =
      ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(Spawn(exe + " --help", console, 0), 0);
  EXPECT_EQ(Spawn(exe + " \"" + book + "\" \"" + (d / "Реестр.dbf") + "\"", console, 0), 0);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  std::wstring screen(static_cast<std::size_t>(info.dwSize.X) * info.dwCursorPosition.Y, L' ');
  DWORD got = 0;
  ::ReadConsoleOutputCharacterW(console, screen.data(), static_cast<DWORD>(screen.size()), {0, 0},
                                &got);
  screen.resize(got);
  ::CloseHandle(console);
  ::FreeConsole();
  ::SetStdHandle(STD_INPUT_HANDLE, in);
  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  ::SetStdHandle(STD_ERROR_HANDLE, err);
  for (const char* shown :
       {"Использование: xls2dbf ИСТОЧНИК ТАБЛИЦА.dbf", "(.xls, .xlsx, .xlsm)",
        "OpenDocument (.ods)", "Преобразрвание выполнено.", "строка 11: значение не может быть"})
    EXPECT_NE(screen.find(Wide(shown, CP_UTF8)), std::wstring::npos) << shown << "\nin\n"
                                                                     << Narrow(screen, CP_UTF8);

  // Redirected from cmd.exe after chcp.
  for (const UINT codePage : {866u, 1251u, 65001u}) {
    const std::string file = d / ("help" + std::to_string(codePage) + ".txt");
    EXPECT_EQ(Spawn("cmd /c \"chcp " + std::to_string(codePage) + " >nul & " + exe +
                        " --help > \"" + file + "\"\"",
                    INVALID_HANDLE_VALUE, CREATE_NO_WINDOW),
              0);
    EXPECT_EQ(ReadFile(file).rfind(Narrow(Wide(usage, 1251), codePage), 0), 0u)
        << codePage << ": " << ReadFile(file).substr(0, 100);
  }
}

// A table that another program holds open (as Excel does: sharing reading only) is left as it
// was; standard error and the log say what to do.
TEST(Xls2dbfWin, DestinationOpenInAnotherProgramIsNamed) {
  if (::GetACP() != 1251) GTEST_SKIP() << "ANSI code page " << ::GetACP();
  const AnsiTempDir d("xls2dbf-held");
  const std::string exe = d / "xls2dbf.exe";
  const std::string table = d / "Реестр.dbf";
  const std::string old = ReadFile(TEST_DATA_DIR "/conversion/edge.expected.dbf");
  ASSERT_TRUE(::CopyFileA(Backslashes(XLS2DBF).c_str(), exe.c_str(), FALSE));
  { std::ofstream(table, std::ios::binary) << old; }
  testutil::HeldOpen excel(table);
  ASSERT_TRUE(excel.held());
  EXPECT_EQ(RunProcess("\"" + exe + "\" \"" + Backslashes(TEST_DATA_DIR "/conversion/edge.xls") +
                           "\" \"" + table + "\"",
                       d / "out.txt"),
            1);
  const std::string told = text::Utf8ToAnsi("файл ") + table +
                           text::Utf8ToAnsi(" открыт в другой программе; закройте её и повторите");
  const std::string out = ReadFile(d / "out.txt");
  EXPECT_EQ(
      out.rfind(Oem(told + "\r\n" + text::Utf8ToAnsi("В процессе преобразрвания возник сбой.")), 0),
      0u)
      << out;
  const std::string log = ReadFile(d / "xls2dbf.log");
  for (const std::string& entry : {text::Utf8ToAnsi("не удаётся записать файл ") + table, told})
    EXPECT_NE(log.find(entry + "\r\n"), std::string::npos) << text::AnsiToUtf8(log);
  excel.Release();
  EXPECT_TRUE(ReadFile(table) == old);
}

TEST(Xls2dbfWin, CarriesTemplateIconAndVersionRecord) {
  const std::string exe = Backslashes(XLS2DBF);
  const HMODULE m = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m) << ::GetLastError();
  const HRSRC tempdbf = ::FindResourceA(m, "TEMPDBF", MAKEINTRESOURCEA(10));  // RT_RCDATA
  ASSERT_TRUE(tempdbf);
  EXPECT_EQ(::SizeofResource(m, tempdbf), 1796u);
  EXPECT_TRUE(::FindResourceA(m, "MAINICON", MAKEINTRESOURCEA(14)));  // RT_GROUP_ICON
  ::FreeLibrary(m);

  DWORD ignored = 0;
  std::string info(::GetFileVersionInfoSizeA(exe.c_str(), &ignored), '\0');
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoA(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  const auto string = [&](const char* name) {
    char* value = nullptr;
    UINT n = 0;
    const std::string path = std::string("\\StringFileInfo\\041904E3\\") + name;
    if (!::VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &n))
      return std::string("<none>");
    return std::string(value);
  };
  EXPECT_EQ(string("FileVersion"), CONVERTER_VERSION);
  EXPECT_EQ(string("ProductVersion"), CONVERTER_VERSION);
  EXPECT_EQ(string("OriginalFilename"), "xls2dbf.exe");
  if (::GetACP() == 1251) {
    EXPECT_EQ(string("FileDescription"), text::Utf8ToAnsi("Конвертер БД"));
  }
}
