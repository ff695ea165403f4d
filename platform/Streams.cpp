#include "Streams.h"

#include "Exceptions.h"
#include "LargeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int64_t TStream::GetSize() {
  const int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t End = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return End;
}

int64_t TStream::Remaining() {
  const int64_t Rest = GetSize() - GetPosition();
  return Rest > 0 ? Rest : 0;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count)
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count)
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count <= 0)
    return 0;
  constexpr int64_t BlockSize = 65536;
  uint8_t Block[BlockSize];
  int64_t Left = Count;
  while (Left > 0) {
    const int64_t Chunk = std::min(Left, BlockSize);
    Source.ReadBuffer(Block, Chunk);
    WriteBuffer(Block, Chunk);
    Left -= Chunk;
  }
  return Count;
}

// --- TMemoryStream ---------------------------------------------------------------------------

TMemoryStream::~TMemoryStream() {
  ReleaseMemory();
}

void TMemoryStream::ReleaseMemory() {
  if (FBlockOwner)
    FBlockOwner.reset();
  else
    std::free(FMemory);
  FMemory = nullptr;
}

bool TMemoryStream::Reallocate(int64_t Capacity) {
  if (Capacity <= 0 || static_cast<uint64_t>(Capacity) > std::numeric_limits<size_t>::max())
    return false;
  const size_t Bytes = static_cast<size_t>(Capacity);
  void* NewMemory = nullptr;
  if (FMemory && !FBlockOwner) {
    NewMemory = std::realloc(FMemory, Bytes);
  } else {
    // A first buffer, or the move out of a shared block.
    NewMemory = AllocateLargeBlock(Bytes);
    if (NewMemory && FSize > 0)
      std::memcpy(NewMemory, FMemory, static_cast<size_t>(std::min(FSize, Capacity)));
  }
  if (!NewMemory)
    return false;
  if (FBlockOwner)
    ReleaseMemory();
  FMemory = static_cast<uint8_t*>(NewMemory);
  FCapacity = Capacity;
  AdviseLargeBlock(FMemory, static_cast<size_t>(FCapacity));
  return true;
}

void TMemoryStream::Grow(int64_t MinCapacity) {
  if (MinCapacity <= FCapacity)
    return;
  const int64_t Wanted = std::max<int64_t>({MinCapacity, FCapacity + FCapacity / 2, int64_t{256}});
  // Retry with the exact amount before giving up.
  if (!Reallocate(Wanted) && !Reallocate(MinCapacity))
    throw EStreamError("Out of memory while expanding memory stream");
}

void TMemoryStream::Reserve(int64_t Capacity) {
  if (Capacity > FCapacity && !Reallocate(Capacity))
    throw EStreamError("Out of memory while expanding memory stream");
}

void TMemoryStream::Clear() {
  ReleaseMemory();
  FSize = FCapacity = FPosition = 0;
}

void TMemoryStream::AttachBlock(std::shared_ptr<void> Owner, std::span<uint8_t> Block) {
  Clear();
  if (Block.empty())
    return;
  FBlockOwner = std::move(Owner);
  FMemory = Block.data();
  FCapacity = static_cast<int64_t>(Block.size());
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize)
    return 0;
  const int64_t N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0)
    return 0;
  if (Count > std::numeric_limits<int64_t>::max() - FPosition)
    throw EStreamError("Out of memory while expanding memory stream");
  const int64_t End = FPosition + Count;
  if (End > FCapacity)
    Grow(End);
  if (FPosition > FSize) // a seek past the end leaves a gap: clear it
    std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  if (End > FSize)
    FSize = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  switch (Origin) {
  case TSeekOrigin::soBeginning:
    Base = 0;
    break;
  case TSeekOrigin::soCurrent:
    Base = FPosition;
    break;
  case TSeekOrigin::soEnd:
    Base = FSize;
    break;
  }
  const int64_t NewPos = Base + Offset;
  FPosition = NewPos < 0 ? 0 : NewPos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0)
    NewSize = 0;
  if (NewSize > FCapacity)
    Grow(NewSize);
  FSize = NewSize;
  if (FPosition > FSize)
    FPosition = FSize;
}

int64_t TMemoryStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count <= 0)
    return 0;
  if (auto* Mem = dynamic_cast<TMemoryStream*>(&Source)) {
    if (Mem->FSize - Mem->FPosition < Count)
      throw EReadError("Stream read error");
    WriteBuffer(Mem->FMemory + Mem->FPosition, Count);
    Mem->FPosition += Count;
    return Count;
  }
  if (Count > FCapacity - FPosition)
    Reserve(FPosition + std::min<int64_t>(Count, Source.Remaining()));
  return TStream::CopyFrom(Source, Count);
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const int64_t Count = Source.GetSize();
  Clear();
  Reserve(Count);
  SetSize(Count);
  if (Count != 0)
    Source.ReadBuffer(FMemory, Count);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream File(FileName, TFileMode::fmOpenRead);
  LoadFromStream(File);
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  if (FSize != 0)
    Dest.WriteBuffer(FMemory, FSize);
}

// --- TFileStream -----------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
  if (Mode == TFileMode::fmOpenRead) {
    FFile = std::fopen(FileName.c_str(), "rb");
    if (FFile) {
      struct stat St {};
      if (fstat(fileno(FFile), &St) == 0 && S_ISDIR(St.st_mode)) {
        std::fclose(FFile);
        FFile = nullptr;
        errno = EISDIR;
      }
    }
    if (!FFile)
      throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  } else {
    FFile = std::fopen(FileName.c_str(), "w+b");
    if (!FFile)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
  }
}

TFileStream::~TFileStream() {
  if (FFile)
    std::fclose(FFile);
}

void TFileStream::Close() {
  if (!FFile)
    return;
  const bool Ok = std::fflush(FFile) == 0 && fsync(fileno(FFile)) == 0;
  const bool Closed = std::fclose(FFile) == 0;
  FFile = nullptr;
  if (!Ok || !Closed)
    throw EWriteError("Stream write error");
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || !FFile)
    return 0;
  return static_cast<int64_t>(std::fread(Buffer, 1, static_cast<size_t>(Count), FFile));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || !FFile)
    return 0;
  return static_cast<int64_t>(std::fwrite(Buffer, 1, static_cast<size_t>(Count), FFile));
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!FFile)
    return 0;
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  if (fseeko(FFile, static_cast<off_t>(Offset), Whence) != 0)
    return static_cast<int64_t>(ftello(FFile));
  return static_cast<int64_t>(ftello(FFile));
}

void TFileStream::SetSize(int64_t NewSize) {
  if (!FFile)
    return;
  std::fflush(FFile);
  if (ftruncate(fileno(FFile), static_cast<off_t>(NewSize)) != 0)
    throw EWriteError("Stream write error");
}

bool FileExists(const std::string& FileName) {
  struct stat St {};
  return stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

void SaveFileSafely(const std::string& FileName, const std::string& Target, bool KeepMode,
                    const std::function<void(TStream&)>& Write) {
  static std::atomic<unsigned> Counter{0};
  const std::string TempName =
      Target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(Counter.fetch_add(1));
  std::unique_ptr<TFileStream> File;
  try {
    File = std::make_unique<TFileStream>(TempName, TFileMode::fmCreate);
  } catch (const EFCreateError& Error) {
    // Name the file the caller asked for, not the temporary one; keep the system's reason.
    const std::string Prefix = "Cannot create file \"" + TempName + "\". ";
    const std::string& Text = Error.Message();
    const std::string Reason = Text.rfind(Prefix, 0) == 0 ? Text.substr(Prefix.size()) : Text;
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + Reason);
  }
  try {
    Write(*File);
    File->Close();
    struct stat St {};
    if (KeepMode && stat(Target.c_str(), &St) == 0)
      chmod(TempName.c_str(), St.st_mode & 07777);
    if (std::rename(TempName.c_str(), Target.c_str()) != 0) {
      const std::string Reason = std::strerror(errno);
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + Reason);
    }
  } catch (...) {
    File.reset();
    std::remove(TempName.c_str());
    throw;
  }
}
