/*
 * Feeds chunks and documents through streams and hands the outcome back as plain byte vectors that
 * a test can compare. TGeneratedStream keeps only a size, a readable bound and a position, so a
 * huge stream costs no memory. The last two functions split a file into its chunks with
 * TChunkSequence and compare by name or by content.
 */
#include "support/ChunkTesting.h"

#include "png/ChunkSequence.h"
#include "png/ZLib.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<TMemoryStream> ChunkStream(const std::string& Name, const Bytes& Payload) {
  auto S = StreamOf(Concat({Text(Name), Payload}));
  S->SetPosition(4);
  return S;
}

void ReadPayload(TCustomChunk& Chunk, const Bytes& Payload) {
  auto S = ChunkStream(ChunkNameToString(Chunk.GetChunkName()), Payload);
  // The length counts the payload alone, without the four name bytes already passed.
  Chunk.ReadFromStream(*S, static_cast<uint32_t>(Payload.size()));
}

Bytes Written(TCustomChunk& Chunk) {
  TMemoryStream S;
  Chunk.WriteToStream(S);
  return Bytes(S.Bytes().begin(), S.Bytes().end());
}

bool LoadSuiteFile(TPortableNetworkGraphic& Png, const std::string& Name) {
  const std::string Path = TestDataPath("pngsuite/" + Name);
  // Only a missing file gives false; what LoadFromFile raises for a file that is there reaches the
  // caller.
  if (!FileExists(Path))
    return false;
  Png.LoadFromFile(Path);
  return true;
}

Bytes Save(TPortableNetworkGraphic& Doc) {
  TMemoryStream S;
  Doc.SaveToStream(S);
  return Bytes(S.Memory(), S.Memory() + S.DataSize());
}

Bytes Inflated(TPortableNetworkGraphic& Doc) {
  TMemoryStream S;
  Doc.DecompressImageDataToStream(S);
  return Bytes(S.Memory(), S.Memory() + S.DataSize());
}

Bytes JoinedImageData(TPortableNetworkGraphic& Doc) {
  TMemoryStream S;
  Doc.CopyImageData(S);
  return Bytes(S.Memory(), S.Memory() + S.DataSize());
}

Bytes LibraryDeflate(const Bytes& Raw, int Level) {
  TMemoryStream S;
  ZCompress(Raw.data(), static_cast<int64_t>(Raw.size()), S, Level);
  return Bytes(S.Bytes().begin(), S.Bytes().end());
}

int64_t TGeneratedStream::Read(void* Buffer, int64_t Count) {
  // With size 100, 60 readable and position 50, a Count of 20 gives min(20, 50, 10) = 10, and the
  // next read gives 0. The outer max matters after a Seek past the end, where a negative count
  // would turn into a huge size for memset.
  const int64_t N =
      std::max<int64_t>(0, std::min({Count, FSize - FPosition, FReadable - FPosition}));
  std::memset(Buffer, 0, size_t(N));
  FPosition += N;
  return N;
}

int64_t TGeneratedStream::Write(const void*, int64_t Count) {
  FPosition += Count;
  // Writing 20 at position 90 of 100 grows the size to 110; overwriting inside the stream leaves
  // it alone. FReadable stays as it was.
  FSize = std::max(FSize, FPosition);
  return Count;
}

int64_t TGeneratedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The position is not clamped. From the end, an Offset of -8 in a stream of 100 gives 92.
  FPosition = Origin == TSeekOrigin::soBeginning ? Offset
              : Origin == TSeekOrigin::soCurrent ? FPosition + Offset
                                                 : FSize + Offset;
  return FPosition;
}

std::vector<std::string> SequenceNames(const Bytes& File) {
  std::vector<std::string> Names;
  for (const TSequenceChunk& Chunk : TChunkSequence::Read(File).Chunks)
    Names.push_back(Chunk.NameString());
  return Names;
}

std::vector<Bytes> UntouchedChunks(const Bytes& File, const std::set<std::string>& Changed) {
  std::vector<Bytes> Kept;
  for (const TSequenceChunk& Chunk : TChunkSequence::Read(File).Chunks)
    if (!Changed.count(Chunk.NameString()))
      Kept.push_back(Chunk.Bytes);
  // Sorting removes the file order, so moved chunks compare equal, while a chunk that occurs twice
  // still counts twice.
  std::sort(Kept.begin(), Kept.end());
  return Kept;
}
