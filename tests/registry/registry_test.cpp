#include "registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "regfile.h"
#include "store_fixture.h"
#include "support/testutil.h"
#include "typed_reads.h"

using testutil::AsUnprivileged;

namespace {

const std::string kKey = "SOFTWARE\\Test";
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]";

class RegistryTest : public StoreTest {};

TEST_F(RegistryTest, TypedReads) {
  WriteFile(store_, "REGEDIT4\n" + kSection +
                        "\n"
                        "\"Sz\"=\"text\"\n"
                        "\"SzWithNul\"=hex(1):61,00,62,00\n"
                        "\"EmptySz\"=hex(1):\n"
                        "\"Expand\"=hex(2):25,41,25,00\n"
                        "\"Dword\"=dword:fffffffe\n"
                        "\"ShortDword\"=hex(4):02,00\n"
                        "\"Qword\"=hex(b):02,00,00,00,00,00,00,00\n"
                        "\"Bin4\"=hex:02,00,00,00\n"
                        "\"EmptyBin\"=hex:\n"
                        "\"Broken\"=dword:\n");
  TRegistry reg(kKeyRead);
  reg.SetRootKey(TRootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(kKey, false));

  auto cases = CommonTypedReads();
  cases.push_back(
      {"Broken", "", "Failed to get data for 'Broken'"});  // a line the store cannot parse
  ExpectTypedReads(reg, cases);
  EXPECT_EQ(reg.ReadRaw("Qword"), (TRegValue{kRegQword, std::string("\2\0\0\0\0\0\0\0", 8)}));
  EXPECT_FALSE(reg.ReadRaw("Broken"));

  // With no key open, reads find nothing and writes fail.
  reg.CloseKey();
  EXPECT_EQ(reg.ReadString("Sz"), "");
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("Dword"); }), "Failed to get data for 'Dword'");
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("Sz", "x"); }), "Failed to set data for 'Sz'");
  EXPECT_EQ(ErrorOf([&] { reg.WriteInteger("Dword", 1); }), "Failed to set data for 'Dword'");
}

TEST_F(RegistryTest, WritesKeepTheRestOfTheFile) {
  const std::string before =
      "REGEDIT4\r\n\r\n; mine\r\n[HKEY_CURRENT_USER\\Other]\r\n"
      "\"Keep\"=hex(7):61,00,00\r\n\r\n" +
      kSection + "\r\n\"Old\"=hex(2):41,00\r\n";
  WriteFile(store_, before);
  // The rewritten store keeps its mode, and its owner where the writer may give it away.
  constexpr auto kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(store_, kMode);
  struct stat owner {};
  if (geteuid() == 0) {
    ASSERT_EQ(chown(store_.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(stat(store_.c_str(), &owner), 0);
  {
    TRegistry reg;
    reg.SetRootKey(TRootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\" + kKey + "\\", false));
    EXPECT_EQ(reg.CurrentPath(), kKey);
    EXPECT_EQ(*ReadFile(store_), before);  // opened with write rights, rewritten unchanged
    // "Путь" (1251) with a backslash and quotes.
    reg.WriteString("Text", "\xCF\xF3\xF2\xFC C:\\a \"b\"");
    reg.WriteInteger("Int", -1);
    reg.WriteRaw("Raw", {0x4242, std::string("\0\x01", 2)});
    EXPECT_EQ(reg.ReadString("Text"), "\xCF\xF3\xF2\xFC C:\\a \"b\"");
    EXPECT_EQ(reg.ReadInteger("Int"), -1);
  }
  EXPECT_EQ(*ReadFile(store_),
            before +
                "\"Text\"=\"\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C C:\\\\a \\\"b\\\"\"\r\n"
                "\"Int\"=dword:ffffffff\r\n"
                "\"Raw\"=hex(4242):00,01\r\n");
  EXPECT_EQ(fs::status(store_).permissions(), kMode);
  struct stat now {};
  ASSERT_EQ(stat(store_.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, owner.st_uid);
  EXPECT_EQ(now.st_gid, owner.st_gid);
}

TEST_F(RegistryTest, OpenKey) {
  TRegistry reg(kKeyRead);
  EXPECT_EQ(reg.RootKey(), TRootKey::CurrentUser);
  reg.SetRootKey(TRootKey::LocalMachine);
  // A missing store is an empty registry, and only creation writes it.
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(fs::exists(store_));
  // The created key is in the file at once.
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_EQ(*ReadFile(store_), "REGEDIT4\n\n" + kSection + "\n\n");
  // Relative to the open key; its parents exist too.
  ASSERT_TRUE(reg.OpenKey("Sub", true));
  EXPECT_EQ(reg.CurrentPath(), kKey + "\\Sub");
  EXPECT_TRUE(reg.OpenKey("\\SOFTWARE", false));
  // Without the right to set values, writes fail.
  EXPECT_EQ(ErrorOf([&] { reg.WriteString("A", ""); }), "Failed to set data for 'A'");
}

TEST_F(RegistryTest, StoreLocation) {
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  struct {
    const char* xdg;  // XDG_CONFIG_HOME, nullptr for unset
    fs::path store;   // below the test's directory, with HOME there
  } const cases[] = {
      {"XDG", "XDG/konverter-bd/registry.reg"},
      {nullptr, ".config/konverter-bd/registry.reg"},
      {"relative/is/ignored", ".config/konverter-bd/registry.reg"},
  };
  unsetenv("CONVERTER_REGISTRY");
  setenv("HOME", dir_.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "unset");
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", (*c.xdg == 'X' ? (dir_ / c.xdg).string() : c.xdg).c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_ / "XDG");
    fs::remove_all(dir_ / ".config");
    {
      TRegistry reg;
      reg.SetRootKey(TRootKey::LocalMachine);
      ASSERT_TRUE(reg.OpenKey(kKey, true));
      reg.WriteString("Where", "here");
    }
    EXPECT_EQ(ReadFile(dir_ / c.store), "REGEDIT4\n\n" + kSection + "\n\"Where\"=\"here\"\n\n");
  }
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

// Stores that cannot be rewritten, even by root: they refuse write access and every write, and
// stay as they were.
TEST_F(RegistryTest, UnwritableStores) {
  const std::string foreign = "[settings]\r\nkey=value\r\n";
  auto cases = UnwritableStores();
  cases.push_back({"a file in another format",
                   [&](const fs::path& d) { WriteFile(d / "foreign.reg", foreign); },
                   "foreign.reg"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(dir_);
    UseStore(dir_ / c.store);
    const std::string before = Listing();
    TRegistry reg(kKeyAllAccess);
    reg.SetRootKey(TRootKey::LocalMachine);
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    EXPECT_EQ(ErrorOf([&] { reg.WriteString("DataCodePage", "ANSI"); }),
              "Failed to set data for 'DataCodePage'");
    TRegistry reader(kKeyRead);
    reader.SetRootKey(TRootKey::LocalMachine);
    EXPECT_FALSE(reader.OpenKey(kKey, true));
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(RegistryTest, ReadOnlyStoreFile) {
  fs::permissions(dir_, fs::perms::all);
  const std::string before = "REGEDIT4\n\n" + kSection + "\n";
  const auto write = [&] {
    TRegistry reg;
    reg.SetRootKey(TRootKey::LocalMachine);
    if (!reg.OpenKey(kKey, true)) return false;
    try {
      reg.WriteString("A", "x");
    } catch (const ERegistryException&) {
      return false;
    }
    return true;
  };
  WriteFile(store_, before);
  fs::permissions(store_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(AsUnprivileged(write));
  EXPECT_EQ(ReadFile(store_), before);
  // The same user may write it once it is writable.
  fs::permissions(store_, fs::perms::all);
  EXPECT_TRUE(AsUnprivileged(write));
  EXPECT_EQ(ReadFile(store_), before + "\"A\"=\"x\"\n");
}

// Changes made in a batch, then committed or not.
void InBatch(const std::function<void(TRegistry&)>& changes, bool commit) {
  TRegistryBatch batch;
  TRegistry reg;
  reg.SetRootKey(TRootKey::LocalMachine);
  EXPECT_TRUE(reg.OpenKey(kKey, true));
  changes(reg);
  if (commit) batch.Commit();
}

// A batch's changes reach the store together at Commit, are seen by its own reads before, and
// are dropped without it.
TEST_F(RegistryTest, Batch) {
  UseStore(dir_ / "sub" / "registry.reg");
  const auto file = [&] { return ReadFile(store_).value_or("<none>"); };
  InBatch(
      [&](TRegistry& reg) {
        reg.WriteString("A", "x");
        reg.WriteInteger("B", 2);
        EXPECT_EQ(reg.ReadString("A"), "x");
        EXPECT_EQ(file(), "<none>");
      },
      true);
  const std::string committed =
      "REGEDIT4\n\n" + kSection + "\n\"A\"=\"x\"\n\"B\"=dword:00000002\n\n";
  EXPECT_EQ(file(), committed);
  InBatch([](TRegistry& reg) { reg.WriteString("A", "dropped"); }, false);
  EXPECT_EQ(file(), committed);
}

// The store's place changes while a batch holds its lock, so that the commit cannot put a new
// store there: the commit fails, naming its first value, and leaves no file behind.
TEST_F(RegistryTest, CommitThatCannotReplaceTheStore) {
  const fs::path folder = dir_ / "sub";
  struct {
    const char* what;
    std::function<void()> spoil;
  } const cases[] = {
      {"the folder is gone", [&] { fs::remove_all(folder); }},
      {"the folder's path runs through a regular file",
       [&] {
         fs::remove_all(folder);
         WriteFile(folder, "x");
       }},
      {"a directory in the store's place",
       [&] {
         fs::remove(store_);
         fs::create_directory(store_);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    UseStore(folder / "registry.reg");
    InBatch([](TRegistry& reg) { reg.WriteString("A", "x"); }, true);
    ASSERT_TRUE(fs::is_regular_file(store_));
    std::string before;
    EXPECT_EQ(ErrorOf([&] {
                InBatch(
                    [&](TRegistry& reg) {
                      reg.WriteString("B", "y");
                      reg.WriteString("A", "y");
                      c.spoil();
                      before = Listing();
                    },
                    true);
              }),
              "Failed to set data for 'B'");
    EXPECT_EQ(Listing(), before);
  }
}

// Writers in several processes, each changing its own value, while this process reads: every
// read finds a whole store and in the end each value holds its writer's last number.
TEST_F(RegistryTest, ConcurrentWritersNeitherCorruptNorLoseValues) {
  constexpr int kWriters = 6;
  constexpr int kWrites = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 1; i <= kWrites; ++i) {
        TRegistry reg;
        reg.SetRootKey(TRootKey::LocalMachine);
        reg.OpenKey(kKey, true);
        try {
          reg.WriteInteger("W" + std::to_string(w), i);
          reg.WriteString("S" + std::to_string(w), std::string(static_cast<std::size_t>(i), 'x'));
        } catch (const ERegistryException&) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int reads = 0, bad = 0;
  for (int running = kWriters; running > 0;) {
    if (const auto text = ReadFile(store_)) {
      ++reads;
      if (!regfile::TRegFile::Parse(*text) || text->find("REGEDIT4") != 0) ++bad;
    }
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      --running;
    }
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";

  TRegistry reg(kKeyRead);
  reg.SetRootKey(TRootKey::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(reg.ReadInteger("W" + std::to_string(w)), kWrites);
    EXPECT_EQ(reg.ReadString("S" + std::to_string(w)), std::string(kWrites, 'x'));
  }
  // Nothing left beside the store but its lock.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

}  // namespace
