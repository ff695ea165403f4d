#include "ChunkFramework.h"

#include "ByteOrder.h"
#include "PixelGeometry.h"
#include "platform/Limits.h"

#include <typeinfo>

// --- TCustomDefinedChunk ---------------------------------------------------------------------

void TCustomDefinedChunk::CheckChunkSize(TStream& Stream, uint32_t ChunkSize, uint32_t Minimum) {
  if (Stream.GetSize() < static_cast<int64_t>(ChunkSize) || ChunkSize < Minimum)
    throw EPngError("Chunk size too small!");
}

// --- TChunkPngImageHeader --------------------------------------------------------------------

TChunkPngImageHeader::TChunkPngImageHeader() {
  FAdaptiveFilterMethods = TAvailableAdaptiveFilterMethods::All();
  ResetToDefault();
}

void TChunkPngImageHeader::ResetToDefault() {
  FWidth = 0;
  FHeight = 0;
  FBitDepth = 8;
  FColorType = ctTrueColor;
  FCompressionMethod = 0;
  FFilterMethod = fmAdaptiveFilter;
  FInterlaceMethod = imNone;
}

void TChunkPngImageHeader::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, 13);
  FWidth = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FHeight = static_cast<int32_t>(ReadSwappedCardinal(Stream));
  FBitDepth = ReadByte(Stream);
  FColorType = static_cast<TColorType>(ReadByte(Stream));
  // An undefined colour type passes here: BytesPerRow and the decoders refuse it.
  const TPixelGeometry Pixel(FColorType, FBitDepth);
  if (Pixel.KnownColorType() && !Pixel.DepthAllowed())
    throw EPngError("Wrong Bitdepth");
  if (ReadByte(Stream) != 0)
    throw EPngError("Unsupported compression method");
  FCompressionMethod = 0;
  if (ReadByte(Stream) != 0)
    throw EPngError("Unsupported filter method");
  FFilterMethod = fmAdaptiveFilter;
  const uint8_t Interlace = ReadByte(Stream);
  if (Interlace > 1)
    throw EPngError("Unsupported interlace method");
  FInterlaceMethod = static_cast<TInterlaceMethod>(Interlace);
}

void TChunkPngImageHeader::WriteToStream(TStream& Stream) {
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FWidth));
  WriteSwappedCardinal(Stream, static_cast<uint32_t>(FHeight));
  const uint8_t Rest[5] = {FBitDepth, FColorType, FCompressionMethod, FFilterMethod,
                           FInterlaceMethod};
  Stream.WriteBuffer(Rest, 5);
}

void TChunkPngImageHeader::SetCompressionMethod(uint8_t Value) {
  if (Value != 0)
    throw EPngError("Unsupported compression method");
}

void TChunkPngImageHeader::SetFilterMethod(uint8_t Value) {
  if (Value != 0)
    throw EPngError("Unsupported filter method");
}

void TChunkPngImageHeader::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngImageHeader*>(&Dest)) {
    D->FWidth = FWidth;
    D->FHeight = FHeight;
    D->FBitDepth = FBitDepth;
    D->FColorType = FColorType;
    D->FCompressionMethod = FCompressionMethod;
    D->FFilterMethod = FFilterMethod;
    D->FInterlaceMethod = FInterlaceMethod;
    D->FAdaptiveFilterMethods = FAdaptiveFilterMethods;
  } else {
    TCustomDefinedChunk::AssignTo(Dest);
  }
}

// A program may set a depth that the colour type does not allow. The values below then stay
// what the row loops have always computed: a row of several channels counts whole-byte samples
// (depth ÷ 8 bytes each), which is shorter than the packed row the transcoders compare it with,
// so that they refuse such a header.
int32_t TChunkPngImageHeader::BytesPerRow() const {
  const TPixelGeometry Pixel(FColorType, FBitDepth);
  if (!Pixel.KnownColorType())
    throw EPngError("Unknown color type!");
  // The row and its filter byte must fit a signed 32-bit count.
  if (FWidth < 0)
    throw EPngError("Image dimensions are too large");
  const int64_t Bytes = Pixel.Channels() > 1 && !Pixel.DepthAllowed()
                            ? int64_t{FBitDepth / 8} * Pixel.Channels() * FWidth
                            : Pixel.RowBytes(static_cast<uint32_t>(FWidth));
  if (Bytes + 1 > MaxRowBytesWithFilter)
    throw EPngError("Image dimensions are too large");
  return static_cast<int32_t>(Bytes);
}

int32_t TChunkPngImageHeader::PixelByteSize() const {
  const TPixelGeometry Pixel(FColorType, FBitDepth);
  if (!Pixel.KnownColorType())
    return 0;
  if (Pixel.DepthAllowed())
    return Pixel.PixelBytes();
  return Pixel.Channels() > 1 ? Pixel.BitsPerPixel() / 8 : 1;
}

// --- TCustomDefinedChunkWithHeader -----------------------------------------------------------

TCustomDefinedChunkWithHeader::TCustomDefinedChunkWithHeader(TChunkPngImageHeader* Header)
    : FHeader(Header) {
  if (!Header)
    throw EPngError("The provided header is not valid!");
}

void TCustomDefinedChunkWithHeader::AssignTo(TPersistent& Dest) const {
  // A chunk of another class takes nothing of this one but would see its header overwritten
  // and the copy reported as done: it gets the assignment error instead.
  auto* D = dynamic_cast<TCustomDefinedChunkWithHeader*>(&Dest);
  if (D && typeid(*D) == typeid(*this)) {
    if (D->FHeader != FHeader)
      D->FHeader->Assign(*FHeader);
  } else {
    TCustomDefinedChunk::AssignTo(Dest);
  }
}

// --- TChunkPngImageData ----------------------------------------------------------------------

namespace {
// Raises the stream's read error before anything is read when Stream holds fewer than Count
// bytes after its position, so a short stream leaves the reading chunk as it was.
void CheckRemaining(TStream& Stream, uint32_t Count) {
  if (Stream.Remaining() < int64_t{Count})
    throw EReadError("Stream read error");
}
} // namespace

void TChunkPngImageData::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckRemaining(Stream, ChunkSize);
  // A stream can still fail partway (a file cut while it is read): the data then gets its
  // size and position back.
  const int64_t Size = FData.GetSize(), Position = FData.GetPosition();
  try {
    FData.CopyFrom(Stream, ChunkSize);
  } catch (...) {
    FData.SetSize(Size);
    FData.SetPosition(Position);
    throw;
  }
}

void TChunkPngImageData::WriteToStream(TStream& Stream) {
  FData.SetPosition(0);
  Stream.WriteBuffer(FData.Memory(), FData.DataSize());
  FData.SetPosition(FData.DataSize());
}

void TChunkPngImageData::AssignTo(TPersistent& Dest) const {
  auto* D = dynamic_cast<TChunkPngImageData*>(&Dest);
  if (!D) {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
    return;
  }
  // The destination's data becomes exactly this chunk's data. Its header belongs to its own
  // document, whose other chunks and image layout it describes, so it is left alone. Room is
  // made first: when that fails the destination still holds its own data. A chunk assigned to
  // itself keeps its data.
  if (D != this) {
    D->FData.Reserve(FData.DataSize());
    D->FData.SetSize(0);
    D->FData.WriteBuffer(FData.Memory(), FData.DataSize());
  }
  D->FData.SetPosition(0);
}

// --- TChunkPngUnknown ------------------------------------------------------------------------

void TChunkPngUnknown::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckRemaining(Stream, ChunkSize);
  // Read apart, so a stream that fails partway leaves the old bytes.
  TMemoryStream Read;
  Read.CopyFrom(Stream, ChunkSize);
  FDataStream.Swap(Read);
}

void TChunkPngUnknown::WriteToStream(TStream& Stream) {
  Stream.WriteBuffer(FDataStream.Memory(), FDataStream.DataSize());
}

uint8_t TChunkPngUnknown::GetData(int32_t Index) const {
  if (Index < 0 || Index >= FDataStream.DataSize())
    throw EPngError(Format("Index out of bounds (%d)", Index));
  return FDataStream.Memory()[Index];
}

void TChunkPngUnknown::SetData(int32_t Index, uint8_t Value) {
  if (Index < 0 || Index >= FDataStream.DataSize())
    throw EPngError(Format("Index out of bounds (%d)", Index));
  FDataStream.Memory()[Index] = Value;
}

// --- TChunkList ------------------------------------------------------------------------------

void TChunkList::Add(std::unique_ptr<TCustomChunk> Item) {
  FChunks.push_back(std::move(Item));
}

void TChunkList::Clear() {
  for (auto& Chunk : FChunks)
    Chunk.reset();
  FChunks.clear();
}

void TChunkList::Delete(int32_t Index) {
  if (Index < 0 || Index >= static_cast<int32_t>(FChunks.size()))
    throw EPngError("Chunk list is empty");
  FChunks.erase(FChunks.begin() + Index);
}

TCustomChunk* TChunkList::GetChunk(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(FChunks.size()))
    throw EPngError(Format("Index out of bounds (%d)", Index));
  return FChunks[static_cast<size_t>(Index)].get();
}

int32_t TChunkList::IndexOf(const TCustomChunk* Item) const {
  for (size_t I = 0; I < FChunks.size(); ++I)
    if (FChunks[I].get() == Item)
      return static_cast<int32_t>(I);
  return -1;
}

void TChunkList::Remove(const TCustomChunk* Item) {
  Delete(IndexOf(Item));
}

void TChunkList::Swap(TChunkList& Other) noexcept {
  FChunks.swap(Other.FChunks);
}

void TChunkList::AssignTo(TPersistent& Dest) const {
  auto* D = dynamic_cast<TChunkList*>(&Dest);
  if (!D) {
    TPersistent::AssignTo(Dest);
    return;
  }
  // The copies are made apart and take the destination's place only when every chunk was
  // copied, so a failing copy leaves the destination as it was. A chunk class that takes over
  // the source's header values (the base copy of chunks with a header does) would hand them to
  // the destination's header; those are put back on failure.
  TChunkPngImageHeader* OwnerHeader = D->FOwnerHeader;
  TChunkPngImageHeader SavedHeader;
  if (OwnerHeader)
    SavedHeader.Assign(*OwnerHeader);
  std::vector<std::unique_ptr<TCustomChunk>> Copies;
  try {
    Copies.reserve(FChunks.size());
    for (const auto& Chunk : FChunks) {
      auto* Defined = dynamic_cast<const TCustomDefinedChunkWithHeader*>(Chunk.get());
      if (!Defined)
        Chunk->TPersistent::AssignTo(*D); // an unknown chunk cannot be copied: raises here
      // A list that belongs to a document binds its copies to that document's header, so the
      // copies stay valid when the source document is freed.
      auto Copy = Defined->CreateNew(OwnerHeader ? OwnerHeader : Defined->Header());
      Copy->Assign(*Defined);
      Copy->SetPlace(Defined->GetPlace());
      Copies.push_back(std::move(Copy));
    }
  } catch (...) {
    if (OwnerHeader)
      OwnerHeader->Assign(SavedHeader);
    throw;
  }
  D->FChunks.swap(Copies); // the old chunks go with Copies
}

// --- Display names ---------------------------------------------------------------------------

std::string ColorTypeToString(uint8_t Value) {
  static const char* const Names[7] = {"Grayscale",
                                       "undefined",
                                       "True Color",
                                       "Indexed Color",
                                       "Transparent Grayscale",
                                       "undefined",
                                       "Transparent True Color"};
  return Value < 7 ? Names[Value] : "undefined";
}

std::string InterlaceMethodToString(uint8_t Value) {
  static const char* const Names[2] = {"None", "Adam7"};
  return Value < 2 ? Names[Value] : "undefined";
}
