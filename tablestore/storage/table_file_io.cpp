#include "tablestore/storage/table_file_io.h"

#include "tablestore/storage/engine_file.h"

namespace tablestore {

namespace {

// Holds the shared file object's lock for one positioned transfer.
class TFileGuard {
 public:
  explicit TFileGuard(TEngineFile& File) : file_(File) { file_.EnterFile(); }
  ~TFileGuard() { file_.LeaveFile(); }
  TFileGuard(const TFileGuard&) = delete;
  TFileGuard& operator=(const TFileGuard&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace

int32_t ReadFileAt(TEngineFile& File, int64_t Offset, void* Buffer, int32_t Count,
                   bool AllowShort) {
  TFileGuard guard(File);
  File.Seek(kSeekFromStart, Offset);
  return File.Read(Buffer, Count, AllowShort);
}

void WriteFileAt(TEngineFile& File, int64_t Offset, const void* Buffer, int32_t Count) {
  TFileGuard guard(File);
  File.Seek(kSeekFromStart, Offset);
  File.Write(Buffer, Count);
}

void CutFileAt(TEngineFile& File, int64_t Offset) {
  WriteFileAt(File, Offset, nullptr, 0);
}

}  // namespace tablestore
