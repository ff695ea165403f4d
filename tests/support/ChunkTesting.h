// Test helpers for driving one chunk directly: feeding it a payload the way the document does,
// taking its written payload back, catching the message of what it raises, finding the chunks
// of a class in a loaded document, and taking a document's saved file and inflated image data.
#pragma once

#include "png/Deflate.h"
#include "png/PngError.h"
#include "png/PortableNetworkGraphic.h"

#include "support/PngBuilder.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Sets the deflate blocking (png/Deflate.h) for one test and restores it afterwards.
class TBlockingScope {
public:
  explicit TBlockingScope(TDeflateBlocking New) : FOld(GetDeflateBlocking()) {
    SetDeflateBlocking(New);
  }
  TBlockingScope(const TBlockingScope&) = delete;
  TBlockingScope& operator=(const TBlockingScope&) = delete;
  ~TBlockingScope() { SetDeflateBlocking(FOld); }

private:
  TDeflateBlocking FOld;
};

// A stream of Size bytes that all read as zero, of which only the first Readable can really
// be read (a file cut while it is read; all of them by default). What is written is counted,
// not kept, and grows the size.
class TGeneratedStream : public TStream {
public:
  explicit TGeneratedStream(int64_t Size, int64_t Readable = -1)
      : FSize(Size), FReadable(Readable < 0 ? INT64_MAX : Readable) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override { FSize = NewSize; }

private:
  int64_t FSize;
  int64_t FReadable;
  int64_t FPosition = 0;
};

// A stream laid out as the document hands it to a chunk: the four name bytes, then the
// payload, with the position at the first payload byte.
std::unique_ptr<TMemoryStream> ChunkStream(const std::string& Name, const Bytes& Payload);

// Reads Payload into Chunk through a stream named after the chunk.
void ReadPayload(TCustomChunk& Chunk, const Bytes& Payload);

// The payload bytes Chunk writes.
Bytes Written(TCustomChunk& Chunk);

// Loads tests/data/pngsuite/Name into Png; false, loading nothing, when the file is not there.
bool LoadSuiteFile(TPortableNetworkGraphic& Png, const std::string& Name);

// The file Doc saves, as bytes.
Bytes Save(TPortableNetworkGraphic& Doc);

// Doc's image data inflated: the filtered scanlines.
Bytes Inflated(TPortableNetworkGraphic& Doc);

// Doc's image data as it is stored: the IDAT chunks' bytes joined.
Bytes JoinedImageData(TPortableNetworkGraphic& Doc);

// Raw deflated by the library's own compressor at Level (ZCompress), as the document and the
// zTXt chunk compress; the PngBuilder's Deflate is zlib's.
Bytes LibraryDeflate(const Bytes& Raw, int Level);

// The names of File's chunks in file order, as the order-keeping reader (png/ChunkSequence.h)
// frames them up to IEND.
std::vector<std::string> SequenceNames(const Bytes& File);
// The whole chunks of File whose names are not in Changed, sorted: what an edit that changes
// only the kinds in Changed (and may move chunks) must leave as it was.
std::vector<Bytes> UntouchedChunks(const Bytes& File, const std::set<std::string>& Changed);

// The message of the exception of type E that Call raises, or a marker when none is raised.
template <class E = EPngError, class F> std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "<nothing raised>";
}

// The additional chunks of Png that are of class T, in file order.
template <class T> std::vector<const T*> ChunksOf(const TPortableNetworkGraphic& Png) {
  std::vector<const T*> Result;
  for (const auto& Chunk : Png.AdditionalChunkList())
    if (auto* Typed = dynamic_cast<const T*>(Chunk.get()))
      Result.push_back(Typed);
  return Result;
}

// The first additional chunk of Png that is of class T, or null.
template <class T> const T* FirstChunkOf(const TPortableNetworkGraphic& Png) {
  const auto Chunks = ChunksOf<T>(Png);
  return Chunks.empty() ? nullptr : Chunks.front();
}
