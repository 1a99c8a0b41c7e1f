#include "table_file.h"

#include "background_sync.h"
#include "platform.h"

namespace dbf {
namespace {

constexpr std::size_t kWritebackBytes = 1 << 16;
// Bytes written after which what is written so far is synced while the run goes on: a large
// table reaches the disk as it is made, and the sync before publishing has little left to do
// (the 65,530-row register, 45 MB: 124 -> 113-118 ms). A small table is synced once, at the end.
constexpr std::uint64_t kSyncStepBytes = 4 << 20;

class SystemFile final : public TableFile {
 public:
  platform::File file;
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    return file.ReadAt(offset, buffer, n);
  }
  bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    if (!file.WriteAt(offset, buffer, n)) return false;
    // The disk takes the records while the run reads on: the sync before publishing then has
    // little left to wait for.
    if (n >= kWritebackBytes) file.StartWriteback(offset, n);
    unsynced_ += n;
    if (unsynced_ >= kSyncStepBytes && platform::File::SyncBesideWrites()) {
      unsynced_ = 0;
      syncer_.Request();
    }
    return true;
  }
  std::int64_t Size() override { return file.Size(); }
  bool Resize(std::uint64_t size) override { return file.Resize(size); }
  bool Sync() override {
    unsynced_ = 0;
    return syncer_.Finish() && file.Sync();
  }
  // A sync that failed leaves a table that must not be published.
  bool PublishAs(const std::string& to) override { return syncer_.Finish() && file.PublishAs(to); }
  bool Close() override {
    syncer_.Finish();  // no sync of a closed file
    return file.Close();
  }

 private:
  std::uint64_t unsynced_ = 0;
  // After the file: it ends, and its thread with it, before the file closes.
  BackgroundSync syncer_{[this] { return file.Sync(); }};
};

class SystemFiles final : public TableFiles {
 public:
  std::unique_ptr<TableFile> Open(const std::string& path) override {
    auto f = std::make_unique<SystemFile>();
    if (!f->file.Open(path)) return nullptr;
    return f;
  }
  std::unique_ptr<TableFile> Create(const std::string& path, int waitMs) override {
    auto f = std::make_unique<SystemFile>();
    if (!f->file.CreateExclusive(path, waitMs)) return nullptr;
    return f;
  }
};

}  // namespace

TableFiles& SystemTableFiles() {
  static SystemFiles files;
  return files;
}

}  // namespace dbf
