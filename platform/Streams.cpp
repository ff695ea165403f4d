#include "Streams.h"

#include "Exceptions.h"
#include "LargeBlocks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
  if (FMemory && !FBlockOwner && Capacity > FCapacity && FCapacity >= int64_t(HugePageUnit)) {
    // A large block grows into a new one, its old pages given back as they are copied: the
    // huge-page hint splits the block's mapping, so realloc cannot move it whole and would
    // hold the old and the new block at once.
    NewMemory = AllocateLargeBlock(Bytes);
    if (!NewMemory)
      return false;
    constexpr size_t Piece = size_t(1) << 20;
    const size_t Used = static_cast<size_t>(FSize);
    for (size_t Done = 0; Done < Used; Done += Piece) {
      const size_t Count = std::min(Piece, Used - Done);
      std::memcpy(static_cast<uint8_t*>(NewMemory) + Done, FMemory + Done, Count);
      DiscardPages(FMemory + Done, Count);
    }
    std::free(FMemory);
  } else if (FMemory && !FBlockOwner) {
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
  // Growth stays geometric, so writes in small pieces cost amortised constant time. When the
  // step cannot be had the stream fails at once: settling for the exact size would make every
  // later write reallocate and copy the whole buffer, which under a memory limit spins for
  // minutes before failing all the same. A caller that knows the final size reserves it.
  const int64_t Wanted = std::max<int64_t>({MinCapacity, FCapacity + FCapacity / 2, int64_t{256}});
  if (!Reallocate(Wanted))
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

void TMemoryStream::Swap(TMemoryStream& Other) noexcept {
  std::swap(FMemory, Other.FMemory);
  std::swap(FBlockOwner, Other.FBlockOwner);
  std::swap(FSize, Other.FSize);
  std::swap(FCapacity, Other.FCapacity);
  std::swap(FPosition, Other.FPosition);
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
  int Error = 0;
  if (std::fflush(FFile) != 0 || fsync(fileno(FFile)) != 0)
    Error = errno;
  if (std::fclose(FFile) != 0 && Error == 0)
    Error = errno;
  FFile = nullptr;
  if (Error != 0)
    throw EWriteError(StreamWriteErrorMessage(Error));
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
    throw EWriteError(StreamWriteErrorMessage(errno));
}

// --- THandleStream ---------------------------------------------------------------------------

namespace {
// Writes gather up to this many bytes before they reach the descriptor.
constexpr size_t HandleBufferSize = 65536;
} // namespace

std::string StreamWriteErrorMessage(int ErrorNumber) {
  return std::string("Stream write error (") + std::strerror(ErrorNumber) + ")";
}

THandleStream::~THandleStream() {
  try {
    Flush();
  } catch (const EWriteError&) {
    // Nothing can report it here; a caller that needs to know calls Flush itself.
  }
}

void THandleStream::WriteOut(const uint8_t* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t N = ::write(FHandle, Data, Count);
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0)
      throw EWriteError(StreamWriteErrorMessage(errno));
    if (N == 0)
      throw EWriteError(StreamWriteErrorMessage(EIO));
    Data += N;
    Count -= static_cast<size_t>(N);
    FWritten += N;
  }
}

void THandleStream::Flush() {
  if (FBuffer.empty())
    return;
  // The buffer is emptied first: a failed write is reported once, not again on destruction.
  const std::string Pending = std::move(FBuffer);
  FBuffer.clear();
  WriteOut(reinterpret_cast<const uint8_t*>(Pending.data()), Pending.size());
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0)
    return 0;
  const auto* Data = static_cast<const uint8_t*>(Buffer);
  const size_t Size = static_cast<size_t>(Count);
  if (FBuffer.size() + Size <= HandleBufferSize) {
    FBuffer.append(reinterpret_cast<const char*>(Data), Size);
    return Count;
  }
  Flush();
  if (Size >= HandleBufferSize)
    WriteOut(Data, Size);
  else
    FBuffer.append(reinterpret_cast<const char*>(Data), Size);
  return Count;
}

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  Flush();
  int64_t Done = 0;
  auto* Out = static_cast<uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t N = ::read(FHandle, Out + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    Done += N;
  }
  return Done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  Flush();
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t Position = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  return Position < 0 ? FWritten : static_cast<int64_t>(Position);
}

void THandleStream::SetSize(int64_t NewSize) {
  Flush();
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError(StreamWriteErrorMessage(errno));
}

// --- Safe writing ----------------------------------------------------------------------------

bool FileExists(const std::string& FileName) {
  struct stat St {};
  return stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

namespace {

[[noreturn]] void RaiseCreateError(const std::string& FileName, int ErrorNumber) {
  throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(ErrorNumber));
}

std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// The path a chain of symbolic links at Path leads to (Path itself when it is no link); the
// end need not exist yet. Raises ELOOP's error for a chain that does not end.
std::string FollowLinks(const std::string& FileName) {
  std::string Path = FileName;
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat St {};
    if (lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
      return Path;
    std::vector<char> Link(static_cast<size_t>(std::max<off_t>(St.st_size, 255)) + 1);
    const ssize_t N = readlink(Path.c_str(), Link.data(), Link.size());
    if (N < 0 || static_cast<size_t>(N) >= Link.size())
      return Path; // changed under our feet: the creation below reports what is there
    const std::string Next(Link.data(), static_cast<size_t>(N));
    Path = Next.front() == '/' ? Next : FolderOf(Path).append("/").append(Next);
  }
  RaiseCreateError(FileName, ELOOP);
}

// Without this a write past the file-size limit (RLIMIT_FSIZE) ends the process and leaves
// the temporary file behind; ignored, the write fails with EFBIG and is reported. A handler
// the program installed itself is left alone.
void IgnoreFileSizeSignal() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Current {};
    if (sigaction(SIGXFSZ, nullptr, &Current) == 0 && Current.sa_handler == SIG_DFL)
      std::signal(SIGXFSZ, SIG_IGN);
  });
}

uint64_t SystemRandom() {
  uint64_t Value = 0;
  if (getrandom(&Value, sizeof Value, 0) == static_cast<ssize_t>(sizeof Value))
    return Value;
  std::random_device Device;
  return (uint64_t{Device()} << 32) ^ Device();
}

// Closes Handle; the error of a failing close (a delayed write error on some file systems).
int CloseHandle(int Handle) {
  return ::close(Handle) == 0 ? 0 : errno;
}

// Writes Content to Handle, flushing it to disk when Sync is set, and closes Handle. Raises
// EWriteError naming the cause.
void WriteAndClose(int Handle, const std::function<void(TStream&)>& Write, bool Sync) {
  try {
    THandleStream Out(Handle);
    Write(Out);
    Out.Flush();
    if (Sync && fsync(Handle) != 0 && errno != EINVAL && errno != EROFS)
      throw EWriteError(StreamWriteErrorMessage(errno));
  } catch (...) {
    ::close(Handle);
    throw;
  }
  if (const int Error = CloseHandle(Handle))
    throw EWriteError(StreamWriteErrorMessage(Error));
}

// Gives the temporary file the owner, group and permission bits of the file it replaces, as
// far as the process may: the set-user-ID and set-group-ID bits only go with the owner and
// group they belong to.
void TakeOwnerAndMode(int Handle, const struct stat& Replaced) {
  mode_t Mode = Replaced.st_mode & 07777;
  if (fchown(Handle, Replaced.st_uid, Replaced.st_gid) != 0) {
    Mode &= ~mode_t{S_ISUID};
    if (fchown(Handle, static_cast<uid_t>(-1), Replaced.st_gid) != 0)
      Mode &= ~mode_t{S_ISGID};
  }
  fchmod(Handle, Mode);
}

// --- Temporary files and terminating signals --------------------------------------------------

// The temporary file's name in its folder: TemporaryNamePrefix, random letters and digits,
// TemporaryNameSuffix.
constexpr const char* TemporaryNamePrefix = ".pnglumora-";
constexpr int TemporaryNameRandomLength = 12;
constexpr const char* TemporaryNameSuffix = ".tmp";

// The signals that end a process by default and that a user sends to stop a write: each one
// removes the temporary files being written before the process ends.
constexpr int TerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files being written, for the signal handler, which may only read memory that
// is complete: a slot's name is written while the slot is Claimed and read only while it is
// Active. More files than slots at one time are written without the guard.
enum : int { SlotFree, SlotClaimed, SlotActive };
constexpr int TemporarySlotCount = 32;
struct TTemporarySlot {
  std::atomic<int> State{SlotFree};
  char Name[PATH_MAX]{};
};
TTemporarySlot TemporarySlots[TemporarySlotCount];
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in the signal's context: only async-signal-safe calls (unlink, sigaction, raise). The
// signal then ends the process as it would have without the handler.
extern "C" void RemoveTemporaryFilesAndRaise(int Signal) {
  const int SavedError = errno;
  for (TTemporarySlot& Slot : TemporarySlots)
    if (Slot.State.load() == SlotActive)
      ::unlink(Slot.Name);
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  sigaction(Signal, &Default, nullptr);
  // Delivered as soon as the handler returns, with the default action.
  raise(Signal);
  errno = SavedError;
}

// Installs the handler for each terminating signal that still has its default action; a signal
// the program ignores or handles itself is left alone. Outside a write the handler only ends
// the process, as the default action does.
void RemoveTemporaryFilesOnSignals() {
  for (const int Signal : TerminatingSignals) {
    struct sigaction Current {};
    if (sigaction(Signal, nullptr, &Current) != 0 || Current.sa_handler != SIG_DFL ||
        (Current.sa_flags & SA_SIGINFO) != 0)
      continue;
    struct sigaction Handler {};
    Handler.sa_handler = RemoveTemporaryFilesAndRaise;
    sigemptyset(&Handler.sa_mask);
    for (const int Other : TerminatingSignals)
      sigaddset(&Handler.sa_mask, Other);
    Handler.sa_flags = SA_RESTART;
    sigaction(Signal, &Handler, nullptr);
  }
}

// Keeps a temporary file's name where the signal handler finds it, for as long as it lives.
class TRemovedOnSignal {
public:
  explicit TRemovedOnSignal(const std::string& Name) {
    if (Name.size() >= sizeof(TTemporarySlot::Name))
      return;
    for (TTemporarySlot& Slot : TemporarySlots) {
      int Free = SlotFree;
      if (!Slot.State.compare_exchange_strong(Free, SlotClaimed))
        continue;
      std::memcpy(Slot.Name, Name.c_str(), Name.size() + 1);
      Slot.State.store(SlotActive);
      FSlot = &Slot;
      return;
    }
  }
  ~TRemovedOnSignal() {
    if (FSlot)
      FSlot->State.store(SlotFree);
  }
  TRemovedOnSignal(const TRemovedOnSignal&) = delete;
  TRemovedOnSignal& operator=(const TRemovedOnSignal&) = delete;

private:
  TTemporarySlot* FSlot = nullptr;
};

// Holds the terminating signals back in this thread while it lives.
class TTerminatingSignalsBlocked {
public:
  TTerminatingSignalsBlocked() {
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : TerminatingSignals)
      sigaddset(&Set, Signal);
    pthread_sigmask(SIG_BLOCK, &Set, &FOld);
  }
  ~TTerminatingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  TTerminatingSignalsBlocked(const TTerminatingSignalsBlocked&) = delete;
  TTerminatingSignalsBlocked& operator=(const TTerminatingSignalsBlocked&) = delete;

private:
  sigset_t FOld;
};

} // namespace

TTemporaryFile CreateTemporaryFile(const std::string& Target, mode_t Mode,
                                   const std::function<uint64_t()>& Random) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The name never grows with Target's: a target whose name has the longest length a folder
  // allows still gets a temporary file.
  std::string Folder = FolderOf(Target);
  if (Folder.back() != '/')
    Folder += '/';
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    uint64_t Bits = Random ? Random() : SystemRandom();
    std::string Name = Folder + TemporaryNamePrefix;
    for (int I = 0; I < TemporaryNameRandomLength; ++I) {
      Name += Letters[Bits % 36];
      Bits /= 36;
    }
    Name += TemporaryNameSuffix;
    const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    if (Handle >= 0)
      return {Handle, Name};
    if (errno != EEXIST)
      return {};
  }
  errno = EEXIST;
  return {};
}

void SaveFileSafely(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  IgnoreFileSizeSignal();
  const std::string Target = FollowLinks(FileName);
  struct stat St {};
  const bool Exists = stat(Target.c_str(), &St) == 0;
  if (Exists && S_ISDIR(St.st_mode))
    RaiseCreateError(FileName, EISDIR);

  if (Exists && !S_ISREG(St.st_mode)) {
    // A FIFO or a device takes the data as it comes; replacing it would destroy it.
    const int Handle = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (Handle < 0)
      RaiseCreateError(FileName, errno);
    WriteAndClose(Handle, Write, false);
    return;
  }

  // A new file gets the permissions any new file gets; a replaced one keeps its own, and its
  // content is never readable by more people than before while it is written.
  RemoveTemporaryFilesOnSignals();
  std::optional<TRemovedOnSignal> Guard;
  TTemporaryFile Temp;
  {
    // A signal that arrives before the guard knows the name waits until it does.
    const TTerminatingSignalsBlocked Blocked;
    Temp = CreateTemporaryFile(Target, Exists ? 0600 : 0666);
    if (Temp.Handle >= 0)
      Guard.emplace(Temp.Name);
  }
  if (Temp.Handle < 0) {
    const int Error = errno;
    if (!Exists)
      RaiseCreateError(FileName, Error);
    // Writing into the file itself could leave it cut short by any later failure (a full
    // disk, a file-size limit, a signal): it is left as it is.
    throw EFCreateError("cannot write safely: " + FolderOf(Target) + ": " + std::strerror(Error));
  }

  try {
    if (Exists)
      TakeOwnerAndMode(Temp.Handle, St);
    WriteAndClose(Temp.Handle, Write, Exists);
    if (std::rename(Temp.Name.c_str(), Target.c_str()) != 0)
      RaiseCreateError(FileName, errno);
  } catch (...) {
    ::unlink(Temp.Name.c_str());
    throw;
  }
}

void SaveToHandle(int Handle, const std::function<void(TStream&)>& Write) {
  IgnoreFileSizeSignal();
  THandleStream Out(Handle);
  Write(Out);
  Out.Flush();
}
