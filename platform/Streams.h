// Seekable byte streams: the abstract TStream, the growable TMemoryStream with direct access
// to its buffer, and TFileStream over a file opened for reading or created for writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

  // Makes room for Capacity bytes without changing the size.
  void Reserve(int64_t Capacity);
  // Empties the stream and releases its buffer.
  void Clear();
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

bool FileExists(const std::string& FileName);

// Writes a file through Write into a temporary file beside Target and renames it over Target
// once Write has returned and the file is closed, so a failing write never leaves a truncated
// file in place of an existing one; on any failure the temporary file is removed. With
// KeepMode the temporary file first takes the permissions of the file it replaces. Errors
// raise EFCreateError "Cannot create file \"FileName\". <system reason>", naming FileName (the
// name the caller asked for, which may be a link to Target) rather than the temporary file.
void SaveFileSafely(const std::string& FileName, const std::string& Target, bool KeepMode,
                    const std::function<void(TStream&)>& Write);
