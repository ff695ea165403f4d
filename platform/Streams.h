// Seekable byte streams: the abstract TStream, the growable TMemoryStream with direct access
// to its buffer, TFileStream over a file opened for reading or created for writing and
// THandleStream over an open file descriptor; and the safe writer every output file goes
// through (SaveFileSafely, SaveToHandle).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to Count bytes and returns how many were read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes up to Count bytes and returns how many were written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  // Bytes between the position and the end (never negative).
  int64_t Remaining();

  // Read or write exactly Count bytes; a short transfer raises EReadError / EWriteError.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  void WriteBuffer(std::span<const uint8_t> Bytes) {
    WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  }

  // Copies exactly Count bytes from Source's position; a Count of 0 copies nothing.
  // Raises EReadError when Source holds fewer bytes.
  virtual int64_t CopyFrom(TStream& Source, int64_t Count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // Resizes the stream; new bytes are not initialised. The position is kept unless it lies
  // beyond the new end.
  void SetSize(int64_t NewSize) override;
  int64_t CopyFrom(TStream& Source, int64_t Count) override;

  // Makes room for exactly Capacity bytes without changing the size. Writes and SetSize grow
  // the buffer by half its capacity at least; either raises EStreamError "Out of memory while
  // expanding memory stream" at once when the room cannot be had. A caller that knows the
  // final size reserves it, so the buffer is allocated once and never larger than needed.
  void Reserve(int64_t Capacity);
  // The bytes the buffer has room for.
  int64_t Capacity() const { return FCapacity; }
  // Empties the stream and releases its buffer.
  void Clear();
  // Exchanges the contents, sizes and positions of the two streams.
  void Swap(TMemoryStream& Other) noexcept;
  // Empties the stream and makes Block its buffer: the capacity becomes Block.size(), the size
  // 0. Block is a range of a larger allocation that Owner keeps alive and that other streams
  // may share, each with a range of its own, so data loaded into them lies end to end in
  // memory. Growing past Block moves the content to a buffer of the stream's own.
  void AttachBlock(std::shared_ptr<void> Owner, std::span<uint8_t> Block);
  // The owner of the shared block the buffer lies in, or null for a buffer of its own.
  const void* SharedBlock() const { return FBlockOwner.get(); }

  uint8_t* Memory() { return FMemory; }
  const uint8_t* Memory() const { return FMemory; }
  std::span<const uint8_t> Bytes() const { return {FMemory, static_cast<size_t>(FSize)}; }
  int64_t DataSize() const { return FSize; }

  void LoadFromStream(TStream& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Dest);

private:
  void Grow(int64_t MinCapacity);
  // Resizes the buffer to exactly Capacity bytes; false when that cannot be had.
  bool Reallocate(int64_t Capacity);

  // Frees FMemory, or lets go of the shared block it lies in.
  void ReleaseMemory();

  uint8_t* FMemory = nullptr;
  // Set while FMemory is a range of a shared block (see AttachBlock).
  std::shared_ptr<void> FBlockOwner;
  int64_t FSize = 0;
  int64_t FCapacity = 0;
  int64_t FPosition = 0;
};

enum class TFileMode { fmOpenRead, fmCreate };

class TFileStream : public TStream {
public:
  // fmOpenRead opens an existing file for reading (EFOpenError otherwise); fmCreate creates
  // or replaces the file for writing (EFCreateError otherwise).
  TFileStream(const std::string& FileName, TFileMode Mode);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  // Flushes and closes the file; raises EWriteError when buffered data cannot be written.
  void Close();

private:
  std::FILE* FFile = nullptr;
  std::string FFileName;
};

// A stream over an open file descriptor, which it never closes. Writes are gathered in a
// buffer of its own and reach the descriptor when it is full, on Flush, before a read or a
// seek, and (errors ignored) when the stream is destroyed. A failing write raises EWriteError
// naming its cause, "Stream write error (No space left on device)"; a descriptor that cannot
// seek (a pipe, a terminal) reports the count of bytes written as its position.
class THandleStream : public TStream {
public:
  explicit THandleStream(int Handle) : FHandle(Handle) {}
  ~THandleStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  // Writes what the buffer holds.
  void Flush();
  int Handle() const { return FHandle; }

private:
  void WriteOut(const uint8_t* Data, size_t Count);

  int FHandle;
  std::string FBuffer;
  int64_t FWritten = 0;
};

// "Stream write error (REASON)", REASON the system's text for the error number.
std::string StreamWriteErrorMessage(int ErrorNumber);

bool FileExists(const std::string& FileName);

// Writes a file through Write without ever leaving a half-written file in place of an existing
// one:
// - a regular file, or a name where nothing is yet, is written into a new temporary file
//   in the same folder (see CreateTemporaryFile), which takes the permission bits and, where
//   the process may set them, the owner and group of the file it replaces; the temporary file
//   is flushed to disk when it replaces a file, and renamed over the target only once Write
//   has returned and everything was written. On any failure it is removed, and so it is when
//   SIGINT, SIGTERM or SIGHUP ends the process during the write (where the signal still had
//   its default action; the process then ends by the signal as it would have). Nothing can
//   remove it after SIGKILL.
// - a symbolic link: the file it leads to is the target; the link stays.
// - anything else (a FIFO, a character device) is opened and written directly.
// - where no temporary file can be made beside an existing file (a folder the process may not
//   write to, a file system out of space or inodes), nothing is written and the file stays as
//   it was: EFCreateError "cannot write safely: FOLDER: <system reason>". A file is never
//   rewritten in place, since any later failure would leave it cut short.
// A file-size limit makes the write fail instead of ending the process (SIGXFSZ is ignored
// unless the program handles it). A write error raises EWriteError naming its cause (see
// THandleStream); a new file that cannot be created, or a file that cannot be replaced,
// raises EFCreateError "Cannot create file \"FileName\". <system reason>".
void SaveFileSafely(const std::string& FileName, const std::function<void(TStream&)>& Write);

// Writes through Write directly to an open descriptor (standard output is STDOUT_FILENO),
// flushing everything before it returns; the descriptor stays open. Whatever else the
// program writes to that descriptor through other buffers must be flushed first.
void SaveToHandle(int Handle, const std::function<void(TStream&)>& Write);

// A file created by CreateTemporaryFile: its open descriptor (write only) and its path.
struct TTemporaryFile {
  int Handle = -1;
  std::string Name;
};

// Creates a new, empty file in the folder of Target, named ".pnglumora-" + 12 random lower-case
// letters and digits drawn from Random (the system's random source when empty) + ".tmp": the
// name is as short for every target, so a target whose name is as long as the folder allows
// still gets one. The file is opened with O_CREAT | O_EXCL: a name where a file or a link
// already is gets never opened, another name is tried instead (up to 100). Mode gives its
// permission bits, less the process's umask. Returns Handle -1 with errno set when no file
// could be created.
TTemporaryFile CreateTemporaryFile(const std::string& Target, mode_t Mode,
                                   const std::function<uint64_t()>& Random = {});
