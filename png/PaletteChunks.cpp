/*
 * Reads, writes, copies and converts the PNG chunks whose payload depends on the palette or the
 * colour type: the palette itself, transparency, background colour, significant bits, histogram
 * and suggested palettes. For three of them a chunk template owns one format object, whose class
 * is chosen from the header's colour type and which does the actual reading and writing. When the
 * header changes, the object is replaced if its class no longer fits, and its values pass through
 * a neutral set of samples into the new one. Readers that take variable-length data fill local
 * variables first and store them in the members last.
 */
#include "PaletteChunks.h"

#include "ByteOrder.h"
#include "ColorSpaceChunks.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <typeinfo>

namespace {
// Reads Count bytes into Buffer; what the stream does not hold reads as zero.
void ReadAvailable(TStream& Stream, void* Buffer, size_t Count) {
  // An empty vector may hand over a null pointer, which memset must not receive even for zero
  // bytes.
  if (Count == 0)
    return;
  // Clearing comes first because Read may deliver fewer bytes than asked; its result is ignored,
  // so whatever it leaves untouched has to be zero already.
  std::memset(Buffer, 0, Count);
  Stream.Read(Buffer, static_cast<int64_t>(Count));
}
} // namespace

// --- TChunkPngPalette ------------------------------------------------------------------------

void TChunkPngPalette::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  // Each entry takes three bytes, so a payload of 768 bytes gives 256 entries, while 767 bytes is
  // refused.
  if (ChunkSize % 3 != 0)
    throw EPngError("Palette is incomplete");
  // The length is only trusted once the stream is known to hold that many bytes.
  if (Stream.Remaining() < static_cast<int64_t>(ChunkSize))
    throw EPngError("Chunk size too small!");
  // The entries are read into a local vector, so an exception during the read leaves the old
  // palette in place. The bytes go straight into the array, which works only while TRGB24 is
  // exactly three bytes laid out in file order.
  std::vector<TRGB24> Entries(ChunkSize / 3);
  if (ChunkSize > 0)
    Stream.ReadBuffer(Entries.data(), ChunkSize);
  FPaletteEntries = std::move(Entries);
}

void TChunkPngPalette::WriteToStream(TStream& Stream) {
  // An empty palette writes nothing. The entries go out as raw memory, relying on the same
  // three-byte layout as the read.
  if (!FPaletteEntries.empty())
    Stream.WriteBuffer(FPaletteEntries.data(),
                       static_cast<int64_t>(FPaletteEntries.size() * sizeof(TRGB24)));
}

void TChunkPngPalette::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngPalette*>(&Dest))
    D->FPaletteEntries = FPaletteEntries;
  else
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
}

// Growing keeps the existing entries and adds value-initialised ones at the end; shrinking drops
// the last ones. The parameter is unsigned, so only the upper bound needs a test.
void TChunkPngPalette::SetCount(uint32_t Value) {
  if (Value > 256)
    throw EPngError("Palette is limited to 256 entries");
  // Setting the present count again returns here, so CountChanged runs only for a real change.
  if (Value == FPaletteEntries.size())
    return;
  FPaletteEntries.resize(Value);
  // Called after the resize, so that whatever reacts to it already sees the new number of entries.
  CountChanged();
}

TRGB24 TChunkPngPalette::GetPaletteEntry(int32_t Index) const {
  // The sign is tested before the cast, since a negative index would turn into a huge size_t. With
  // 16 entries, 15 is the last index accepted, and an empty palette refuses every index.
  if (Index < 0 || static_cast<size_t>(Index) >= FPaletteEntries.size())
    throw EPngError(Format("Index out of bounds (%d)", Index));
  return FPaletteEntries[static_cast<size_t>(Index)];
}

void TChunkPngPalette::SetPaletteEntry(int32_t Index, const TRGB24& Value) {
  if (Index < 0 || static_cast<size_t>(Index) >= FPaletteEntries.size())
    throw EPngError(Format("Index out of bounds (%d)", Index));
  FPaletteEntries[static_cast<size_t>(Index)] = Value;
}

// --- tRNS format objects ---------------------------------------------------------------------

void TPngTransparencyFormat0::ReadFromStream(TStream& Stream) {
  FGraySampleValue = ReadSwappedWord(Stream);
}

void TPngTransparencyFormat0::WriteToStream(TStream& Stream) {
  WriteSwappedWord(Stream, FGraySampleValue);
}

void TPngTransparencyFormat0::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngTransparencyFormat0*>(&Dest))
    D->FGraySampleValue = FGraySampleValue;
  else
    TCustomPngTransparency::AssignTo(Dest);
}

void TPngTransparencyFormat2::ReadFromStream(TStream& Stream) {
  // Each call moves the stream on by one sample, so these three lines must stay in red, green,
  // blue order and match WriteToStream.
  FRedSampleValue = ReadSwappedWord(Stream);
  FGreenSampleValue = ReadSwappedWord(Stream);
  FBlueSampleValue = ReadSwappedWord(Stream);
}

void TPngTransparencyFormat2::WriteToStream(TStream& Stream) {
  WriteSwappedWord(Stream, FRedSampleValue);
  WriteSwappedWord(Stream, FGreenSampleValue);
  WriteSwappedWord(Stream, FBlueSampleValue);
}

void TPngTransparencyFormat2::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngTransparencyFormat2*>(&Dest)) {
    D->FRedSampleValue = FRedSampleValue;
    D->FBlueSampleValue = FBlueSampleValue;
    D->FGreenSampleValue = FGreenSampleValue;
  } else {
    TCustomPngTransparency::AssignTo(Dest);
  }
}

void TPngTransparencyFormat3::ReadFromStream(TStream& Stream) {
  // This format has no fixed length: it takes everything left in the stream as one alpha byte per
  // palette index. The stream must therefore stand at the start of the payload and end with it, or
  // foreign bytes would join the table.
  std::vector<uint8_t> Alpha(static_cast<size_t>(Stream.Remaining()));
  if (!Alpha.empty())
    Stream.ReadBuffer(Alpha.data(), static_cast<int64_t>(Alpha.size()));
  FTransparency = std::move(Alpha);
}

void TPngTransparencyFormat3::WriteToStream(TStream& Stream) {
  if (!FTransparency.empty())
    Stream.WriteBuffer(FTransparency);
}

void TPngTransparencyFormat3::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngTransparencyFormat3*>(&Dest))
    D->FTransparency = FTransparency;
  else
    TCustomPngTransparency::AssignTo(Dest);
}

// The table can be shorter than the palette. An index past its end raises the error here, even
// when the palette has an entry of that number; no default alpha is supplied.
uint8_t TPngTransparencyFormat3::GetTransparency(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FTransparency.size())
    throw EPngError(Format("Index out of bounds (%d)", Index));
  return FTransparency[static_cast<size_t>(Index)];
}

// --- bKGD format objects ---------------------------------------------------------------------

void TPngBackgroundColorFormat04::ReadFromStream(TStream& Stream) {
  // The same class serves greyscale with and without alpha, as the alpha channel plays no part in
  // a background colour.
  FGraySampleValue = ReadSwappedWord(Stream);
}

void TPngBackgroundColorFormat04::WriteToStream(TStream& Stream) {
  WriteSwappedWord(Stream, FGraySampleValue);
}

void TPngBackgroundColorFormat04::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngBackgroundColorFormat04*>(&Dest))
    D->FGraySampleValue = FGraySampleValue;
  else
    TCustomPngBackgroundColor::AssignTo(Dest);
}

void TPngBackgroundColorFormat26::ReadFromStream(TStream& Stream) {
  // The order red, green, blue is the file's order and must match the writer below.
  FRedSampleValue = ReadSwappedWord(Stream);
  FGreenSampleValue = ReadSwappedWord(Stream);
  FBlueSampleValue = ReadSwappedWord(Stream);
}

void TPngBackgroundColorFormat26::WriteToStream(TStream& Stream) {
  WriteSwappedWord(Stream, FRedSampleValue);
  WriteSwappedWord(Stream, FGreenSampleValue);
  WriteSwappedWord(Stream, FBlueSampleValue);
}

void TPngBackgroundColorFormat26::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngBackgroundColorFormat26*>(&Dest)) {
    D->FRedSampleValue = FRedSampleValue;
    D->FBlueSampleValue = FBlueSampleValue;
    D->FGreenSampleValue = FGreenSampleValue;
  } else {
    TCustomPngBackgroundColor::AssignTo(Dest);
  }
}

void TPngBackgroundColorFormat3::ReadFromStream(TStream& Stream) {
  FIndex = ReadByte(Stream);
}

void TPngBackgroundColorFormat3::WriteToStream(TStream& Stream) {
  WriteByte(Stream, FIndex);
}

void TPngBackgroundColorFormat3::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngBackgroundColorFormat3*>(&Dest))
    D->FIndex = FIndex;
  else
    TCustomPngBackgroundColor::AssignTo(Dest);
}

// --- sBIT format objects ---------------------------------------------------------------------

void TPngSignificantBitsFormat0::ReadFromStream(TStream& Stream) {
  FGrayBits = ReadByte(Stream);
}

void TPngSignificantBitsFormat0::WriteToStream(TStream& Stream) {
  WriteByte(Stream, FGrayBits);
}

void TPngSignificantBitsFormat0::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngSignificantBitsFormat0*>(&Dest))
    D->FGrayBits = FGrayBits;
  else
    TCustomPngSignificantBits::AssignTo(Dest);
}

void TPngSignificantBitsFormat23::ReadFromStream(TStream& Stream) {
  FRedBits = ReadByte(Stream);
  FGreenBits = ReadByte(Stream);
  FBlueBits = ReadByte(Stream);
}

void TPngSignificantBitsFormat23::WriteToStream(TStream& Stream) {
  // The bytes are gathered in file order and written with one call; the order here has to agree
  // with the reads above.
  const uint8_t B[3] = {FRedBits, FGreenBits, FBlueBits};
  Stream.WriteBuffer(B, 3);
}

void TPngSignificantBitsFormat23::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngSignificantBitsFormat23*>(&Dest)) {
    D->FRedBits = FRedBits;
    D->FBlueBits = FBlueBits;
    D->FGreenBits = FGreenBits;
  } else {
    TCustomPngSignificantBits::AssignTo(Dest);
  }
}

void TPngSignificantBitsFormat4::ReadFromStream(TStream& Stream) {
  // Grey comes before alpha in the payload, and WriteToStream puts them back in that order.
  FGrayBits = ReadByte(Stream);
  FAlphaBits = ReadByte(Stream);
}

void TPngSignificantBitsFormat4::WriteToStream(TStream& Stream) {
  const uint8_t B[2] = {FGrayBits, FAlphaBits};
  Stream.WriteBuffer(B, 2);
}

void TPngSignificantBitsFormat4::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngSignificantBitsFormat4*>(&Dest)) {
    D->FGrayBits = FGrayBits;
    D->FAlphaBits = FAlphaBits;
  } else {
    TCustomPngSignificantBits::AssignTo(Dest);
  }
}

void TPngSignificantBitsFormat6::ReadFromStream(TStream& Stream) {
  // Alpha is the last of the four bytes, after the colour channels.
  FRedBits = ReadByte(Stream);
  FGreenBits = ReadByte(Stream);
  FBlueBits = ReadByte(Stream);
  FAlphaBits = ReadByte(Stream);
}

void TPngSignificantBitsFormat6::WriteToStream(TStream& Stream) {
  const uint8_t B[4] = {FRedBits, FGreenBits, FBlueBits, FAlphaBits};
  Stream.WriteBuffer(B, 4);
}

void TPngSignificantBitsFormat6::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TPngSignificantBitsFormat6*>(&Dest)) {
    D->FRedBits = FRedBits;
    D->FBlueBits = FBlueBits;
    D->FGreenBits = FGreenBits;
    D->FAlphaBits = FAlphaBits;
  } else {
    TCustomPngSignificantBits::AssignTo(Dest);
  }
}

// --- Format choice and carrying values between format classes --------------------------------

namespace {
// The samples a format object holds, independent of its class.
struct TSamples {
  // The flags tell which values below mean anything. The SamplesOf functions set grey or colour
  // but not both, and leave every flag false for a palette-based format. For significant bits the
  // same fields hold bit counts instead of sample values.
  bool HasGray = false;
  bool HasColor = false;
  bool HasAlpha = false;
  uint16_t Gray = 0;
  uint16_t Red = 0;
  uint16_t Green = 0;
  uint16_t Blue = 0;
  uint16_t Alpha = 0;
};

// A grey sample from a colour one: only a grey colour (three equal samples) carries over.
bool GrayFromColor(const TSamples& S, uint16_t& Gray) {
  // Samples 200, 200, 200 give grey 200; 200, 200, 199 returns false and leaves Gray untouched, so
  // the caller must look at the result before using it.
  if (!S.HasColor || S.Red != S.Green || S.Green != S.Blue)
    return false;
  Gray = S.Red;
  return true;
}

// tRNS and bKGD hold one grey sample (TGray) or three colour samples (TColor), or a palette
// entry that carries nothing.
template <class TGray, class TColor, class TFormat>
TSamples GrayOrColorSamplesOf(const TFormat& F) {
  // All flags start false, so an object of neither class, such as a palette format, returns a set
  // that the apply step ignores.
  TSamples S;
  if (auto* GrayFormat = dynamic_cast<const TGray*>(&F)) {
    S.HasGray = true;
    S.Gray = GrayFormat->GetGraySampleValue();
  } else if (auto* ColorFormat = dynamic_cast<const TColor*>(&F)) {
    S.HasColor = true;
    S.Red = ColorFormat->GetRedSampleValue();
    S.Green = ColorFormat->GetGreenSampleValue();
    S.Blue = ColorFormat->GetBlueSampleValue();
  }
  return S;
}

// The reverse of GrayOrColorSamplesOf. Grey spreads to all three channels, so grey 90 becomes 90,
// 90, 90; colour goes to grey only through GrayFromColor. Where nothing carries over, the target
// keeps the values it was constructed with.
template <class TGray, class TColor, class TFormat>
void ApplyGrayOrColorSamples(TFormat& F, const TSamples& S) {
  if (auto* GrayFormat = dynamic_cast<TGray*>(&F)) {
    uint16_t Gray = 0;
    if (S.HasGray)
      GrayFormat->SetGraySampleValue(S.Gray);
    else if (GrayFromColor(S, Gray))
      GrayFormat->SetGraySampleValue(Gray);
  } else if (auto* ColorFormat = dynamic_cast<TColor*>(&F)) {
    if (S.HasColor) {
      ColorFormat->SetRedSampleValue(S.Red);
      ColorFormat->SetGreenSampleValue(S.Green);
      ColorFormat->SetBlueSampleValue(S.Blue);
    } else if (S.HasGray) {
      ColorFormat->SetRedSampleValue(S.Gray);
      ColorFormat->SetGreenSampleValue(S.Gray);
      ColorFormat->SetBlueSampleValue(S.Gray);
    }
  }
}

// tRNS
std::unique_ptr<TCustomPngTransparency> CreateTransparencyFormat(TColorType ColorType) {
  // The two colour types with an alpha channel of their own take the default branch along with
  // unknown values: PNG allows no tRNS chunk for them, so there is no format object.
  switch (ColorType) {
  case ctGrayscale:
    return std::make_unique<TPngTransparencyFormat0>();
  case ctTrueColor:
    return std::make_unique<TPngTransparencyFormat2>();
  case ctIndexedColor:
    return std::make_unique<TPngTransparencyFormat3>();
  default:
    return nullptr;
  }
}

// SwitchFormat finds SamplesOf and ApplySamples by overload on the family's base class. An
// overload for a new family must be declared above SwitchFormat, because later lookup by argument
// type does not search this unnamed namespace.
TSamples SamplesOf(const TCustomPngTransparency& F) {
  return GrayOrColorSamplesOf<TPngTransparencyFormat0, TPngTransparencyFormat2>(F);
}

void ApplySamples(TCustomPngTransparency& F, const TSamples& S) {
  ApplyGrayOrColorSamples<TPngTransparencyFormat0, TPngTransparencyFormat2>(F, S);
}

// bKGD
std::unique_ptr<TCustomPngBackgroundColor> CreateBackgroundFormat(TColorType ColorType) {
  // Colour types that differ only in alpha share a class, so switching between them keeps the
  // present object and its values.
  switch (ColorType) {
  case ctGrayscale:
  case ctGrayscaleAlpha:
    return std::make_unique<TPngBackgroundColorFormat04>();
  case ctTrueColor:
  case ctTrueColorAlpha:
    return std::make_unique<TPngBackgroundColorFormat26>();
  case ctIndexedColor:
    return std::make_unique<TPngBackgroundColorFormat3>();
  default:
    return nullptr;
  }
}

TSamples SamplesOf(const TCustomPngBackgroundColor& F) {
  return GrayOrColorSamplesOf<TPngBackgroundColorFormat04, TPngBackgroundColorFormat26>(F);
}

void ApplySamples(TCustomPngBackgroundColor& F, const TSamples& S) {
  ApplyGrayOrColorSamples<TPngBackgroundColorFormat04, TPngBackgroundColorFormat26>(F, S);
}

// sBIT
std::unique_ptr<TCustomPngSignificantBits> CreateSignificantBitsFormat(TColorType ColorType) {
  // Indexed images use the three-channel class, because the counts describe the colours in the
  // palette and not the indices. Changing between true colour and indexed therefore keeps the
  // object.
  switch (ColorType) {
  case ctGrayscale:
    return std::make_unique<TPngSignificantBitsFormat0>();
  case ctTrueColor:
  case ctIndexedColor:
    return std::make_unique<TPngSignificantBitsFormat23>();
  case ctGrayscaleAlpha:
    return std::make_unique<TPngSignificantBitsFormat4>();
  case ctTrueColorAlpha:
    return std::make_unique<TPngSignificantBitsFormat6>();
  default:
    return nullptr;
  }
}

TSamples SamplesOf(const TCustomPngSignificantBits& F) {
  TSamples S;
  if (auto* F0 = dynamic_cast<const TPngSignificantBitsFormat0*>(&F)) {
    S.HasGray = true;
    S.Gray = F0->GetGrayBits();
  } else if (auto* F23 = dynamic_cast<const TPngSignificantBitsFormat23*>(&F)) {
    S.HasColor = true;
    S.Red = F23->GetRedBits();
    S.Green = F23->GetGreenBits();
    S.Blue = F23->GetBlueBits();
  } else if (auto* F4 = dynamic_cast<const TPngSignificantBitsFormat4*>(&F)) {
    // This class and the four-channel one are the only ones that report alpha, which lets the
    // count survive a change between grey and colour with alpha.
    S.HasGray = S.HasAlpha = true;
    S.Gray = F4->GetGrayBits();
    S.Alpha = F4->GetAlphaBits();
  } else if (auto* F6 = dynamic_cast<const TPngSignificantBitsFormat6*>(&F)) {
    S.HasColor = S.HasAlpha = true;
    S.Red = F6->GetRedBits();
    S.Green = F6->GetGreenBits();
    S.Blue = F6->GetBlueBits();
    S.Alpha = F6->GetAlphaBits();
  }
  return S;
}

// Significant bits of a grey sample made from colour ones: the widest channel's.
uint8_t GrayBitsFromColor(const TSamples& S) {
  // Counts of 5, 6 and 5 give 6, so the grey claims no less precision than the best channel.
  // Unlike sample values, the counts need not be equal to carry over.
  return static_cast<uint8_t>(std::max({S.Red, S.Green, S.Blue}));
}

void ApplySamples(TCustomPngSignificantBits& F, const TSamples& S) {
  // Without this return, a source holding neither grey nor colour would overwrite the target's
  // counts with zeros.
  if (!S.HasGray && !S.HasColor)
    return;
  // Both forms are worked out up front so that each class below takes what it needs. From grey 5
  // with alpha 8, the four-channel class receives 5, 5, 5 and 8.
  const auto Gray = static_cast<uint8_t>(S.HasGray ? S.Gray : GrayBitsFromColor(S));
  const auto R = static_cast<uint8_t>(S.HasColor ? S.Red : S.Gray);
  const auto G = static_cast<uint8_t>(S.HasColor ? S.Green : S.Gray);
  const auto B = static_cast<uint8_t>(S.HasColor ? S.Blue : S.Gray);
  if (auto* F0 = dynamic_cast<TPngSignificantBitsFormat0*>(&F)) {
    F0->SetGrayBits(Gray);
  } else if (auto* F23 = dynamic_cast<TPngSignificantBitsFormat23*>(&F)) {
    F23->SetRedBits(R);
    F23->SetGreenBits(G);
    F23->SetBlueBits(B);
  } else if (auto* F4 = dynamic_cast<TPngSignificantBitsFormat4*>(&F)) {
    F4->SetGrayBits(Gray);
    // When the source had no alpha, the count of the new object stays as constructed instead of
    // becoming zero from the unused field.
    if (S.HasAlpha)
      F4->SetAlphaBits(static_cast<uint8_t>(S.Alpha));
  } else if (auto* F6 = dynamic_cast<TPngSignificantBitsFormat6*>(&F)) {
    F6->SetRedBits(R);
    F6->SetGreenBits(G);
    F6->SetBlueBits(B);
    if (S.HasAlpha)
      F6->SetAlphaBits(static_cast<uint8_t>(S.Alpha));
  }
}

// Follows the header's colour type. An object of the right class is kept; otherwise a new one
// replaces it: from the old one's values when it is of the same class, else carrying over the
// samples whose meaning survives (grey, colour, alpha; a palette index carries nothing).
template <class TFormat, class TCreate>
void SwitchFormat(std::unique_ptr<TFormat>& Current, TColorType ColorType, TCreate Create) {
  // No format for this colour type means the old object is dropped with its values; a later change
  // back starts from a newly constructed one.
  std::unique_ptr<TFormat> Fresh = Create(ColorType);
  if (!Fresh) {
    Current.reset();
    return;
  }
  // The objects are dereferenced so that typeid compares their actual classes and not the shared
  // base. Keeping the object also keeps pointers to it valid.
  if (Current && typeid(*Current) == typeid(*Fresh))
    return;
  // The samples have to be taken before the move below, which destroys the old object.
  if (Current)
    ApplySamples(*Fresh, SamplesOf(*Current));
  Current = std::move(Fresh);
}
} // namespace

// --- TCustomFormatChunk ----------------------------------------------------------------------

namespace {
// The format object of the family TFormat for a colour type (none where it has no format).
template <class TFormat> std::unique_ptr<TFormat> CreateFormat(TColorType ColorType) {
  // The branches return different pointer types, so the choice must be made at compile time; with
  // a plain if, the branches for other families would not compile.
  if constexpr (std::is_same_v<TFormat, TCustomPngTransparency>)
    return CreateTransparencyFormat(ColorType);
  else if constexpr (std::is_same_v<TFormat, TCustomPngBackgroundColor>)
    return CreateBackgroundFormat(ColorType);
  else
    return CreateSignificantBitsFormat(ColorType);
}
} // namespace

// The header is dereferenced at once to choose the first format object, so it must not be null.
// Later changes of colour type arrive through HeaderChanged.
template <class TFormat>
TCustomFormatChunk<TFormat>::TCustomFormatChunk(TChunkPngImageHeader* Header)
    : TCustomDefinedChunkWithHeader(Header),
      FFormat(CreateFormat<TFormat>(Header->GetColorType())) {}

// A chunk whose colour type has no format reports a size of zero, in line with WriteToStream,
// which then writes nothing.
template <class TFormat> uint32_t TCustomFormatChunk<TFormat>::GetChunkSize() const {
  return FFormat ? FFormat->GetChunkSize() : 0;
}

template <class TFormat>
void TCustomFormatChunk<TFormat>::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  // Without a format object the payload is left unread and no error is raised.
  if (!FFormat)
    return;
  // Only a payload that is too short is refused. A longer one passes, and the format object
  // decides how much of it is read.
  if (ChunkSize < FFormat->GetChunkSize())
    throw EPngError("Chunk size too small!");
  FFormat->ReadFromStream(Stream);
}

template <class TFormat> void TCustomFormatChunk<TFormat>::WriteToStream(TStream& Stream) {
  if (FFormat)
    FFormat->WriteToStream(Stream);
}

template <class TFormat> void TCustomFormatChunk<TFormat>::AssignTo(TPersistent& Dest) const {
  // The cast names this same instantiation, so a chunk of another family does not match and goes
  // to the base class.
  auto* D = dynamic_cast<TCustomFormatChunk*>(&Dest);
  if (!D) {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
    return;
  }
  // The destination keeps the format object of its own header's colour type.
  if (FFormat && D->FFormat) {
    D->FFormat->Assign(*FFormat); // the assignment error when the classes differ
  } else if (FFormat || D->FFormat) {
    // Exactly one side has a format object here, so the message shows "nil" for the other. When
    // neither side has one, there is nothing to copy and the assignment ends quietly.
    auto Name = [](const std::unique_ptr<TFormat>& F) {
      return F ? F->ClassName() : std::string("nil");
    };
    throw EConvertError("Cannot assign a " + Name(FFormat) + " to a " + Name(D->FFormat));
  }
}

template <class TFormat> void TCustomFormatChunk<TFormat>::HeaderChanged() {
  TCustomDefinedChunkWithHeader::HeaderChanged();
  // CreateFormat is passed in for the family, so one SwitchFormat serves all three chunk kinds. It
  // reads the colour type from the header at this moment, so the header must already hold its new
  // value.
  SwitchFormat(FFormat, FHeader->GetColorType(), CreateFormat<TFormat>);
}

// The template's members are defined in this source file, so other files can link only to the
// instantiations listed here. The list must follow the definitions, and a new family needs a line
// here as well as a branch in CreateFormat.
template class TCustomFormatChunk<TCustomPngTransparency>;
template class TCustomFormatChunk<TCustomPngBackgroundColor>;
template class TCustomFormatChunk<TCustomPngSignificantBits>;

// --- TChunkPngTransparency -------------------------------------------------------------------

void TChunkPngTransparency::ReadFromStream(TStream& Stream, uint32_t /*ChunkSize*/) {
  // No size check: samples the payload does not hold read as zero.
  if (GetTransparency())
    GetTransparency()->ReadFromStream(Stream);
}

// Checks before any byte goes out that the format object still fits the header, which could fail
// if the colour type changed without HeaderChanged running. For the three types listed, a missing
// object also counts as a mismatch; other types pass and leave the decision to the base method.
void TChunkPngTransparency::WriteToStream(TStream& Stream) {
  bool Matches = true;
  switch (FHeader->GetColorType()) {
  case ctGrayscale:
    Matches = dynamic_cast<TPngTransparencyFormat0*>(GetTransparency()) != nullptr;
    break;
  case ctTrueColor:
    Matches = dynamic_cast<TPngTransparencyFormat2*>(GetTransparency()) != nullptr;
    break;
  case ctIndexedColor:
    Matches = dynamic_cast<TPngTransparencyFormat3*>(GetTransparency()) != nullptr;
    break;
  default:
    break;
  }
  if (!Matches)
    throw EPngError("Wrong transparency format");
  TCustomFormatChunk::WriteToStream(Stream);
}

// --- TChunkPngImageHistogram -----------------------------------------------------------------

void TChunkPngImageHistogram::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, GetChunkSize());
  // Each frequency takes two bytes, and the division drops an odd last byte: a size of 5 gives 2
  // entries.
  const size_t Count = ChunkSize / 2;
  std::vector<uint8_t> Raw(Count * 2);
  ReadAvailable(Stream, Raw.data(), Raw.size());
  std::vector<uint16_t> Histogram(Count);
  // The high byte comes first in the file, so bytes 0x01 and 0x2C make 0x012C, or 300. Building
  // the value by shifts gives the same result on any host byte order.
  for (size_t I = 0; I < Count; ++I)
    Histogram[I] = static_cast<uint16_t>((Raw[2 * I] << 8) | Raw[2 * I + 1]);
  FHistogram = std::move(Histogram);
}

void TChunkPngImageHistogram::WriteToStream(TStream& Stream) {
  std::vector<uint8_t> Raw(FHistogram.size() * 2);
  for (size_t I = 0; I < FHistogram.size(); ++I) {
    // Splits each value high byte first, the inverse of the read; the cast on the next line keeps
    // just the low eight bits.
    Raw[2 * I] = static_cast<uint8_t>(FHistogram[I] >> 8);
    Raw[2 * I + 1] = static_cast<uint8_t>(FHistogram[I]);
  }
  if (!Raw.empty())
    Stream.WriteBuffer(Raw);
}

void TChunkPngImageHistogram::AssignTo(TPersistent& Dest) const {
  // The frequencies are copied; the destination's header is its document's and stays as it is.
  if (auto* D = dynamic_cast<TChunkPngImageHistogram*>(&Dest))
    D->FHistogram = FHistogram;
  else
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
}

// An index outside the table raises Exception here, where the palette and transparency getters
// raise EPngError.
uint16_t TChunkPngImageHistogram::GetFrequency(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FHistogram.size())
    throw Exception(Format("Index out of bounds (%d)", Index));
  return FHistogram[static_cast<size_t>(Index)];
}

// --- TChunkPngSuggestedPalette ---------------------------------------------------------------

#if !(defined(PNGLUMORA_BUILD32) && PNGLUMORA_BUILD32)
namespace {
uint32_t SuggestedPaletteEntrySize(uint8_t SampleDepth) {
  // Four samples of one or two bytes plus a two-byte frequency: depth 8 gives 6 and depth 16 gives
  // 10. The added 2 keeps the result above zero for every depth, so it can be used as a divisor.
  return SampleDepth / 8u * 4u + 2u;
}
} // namespace

uint32_t TChunkPngSuggestedPalette::GetChunkSize() const {
  // The final 2 covers the name's terminator and the depth byte. A three-letter name with two
  // entries at depth 8 gives 3 + 12 + 2 = 17. The product is formed in 64 bits and narrowed only
  // at the end.
  return static_cast<uint32_t>(
      FPaletteName.size() +
      uint64_t{SuggestedPaletteEntrySize(FSampleDepth)} * static_cast<uint64_t>(FCount) + 2);
}

void TChunkPngSuggestedPalette::ReadFromStream(TStream& Stream, uint32_t ChunkSize) {
  CheckChunkSize(Stream, ChunkSize, GetChunkSize());
  std::string Name = ReadZeroTerminatedString(Stream);
  const uint8_t Depth = ReadByte(Stream);
  // A name that takes the whole payload leaves no room for the depth byte or any entries.
  const uint64_t Used = uint64_t{Name.size()} + 2;
  // The comparison keeps the unsigned subtraction from wrapping: a ten-byte name filling a
  // ten-byte chunk has Used at 12, and the block becomes empty. In a 17-byte chunk with a
  // three-letter name, 12 bytes remain.
  const uint32_t BlockSize = Used < ChunkSize ? static_cast<uint32_t>(ChunkSize - Used) : 0;
  std::vector<uint8_t> Block(BlockSize);
  // At any other depth the entries are not read and the block stays filled with zeros at its full
  // size.
  if (Depth == 8 || Depth == 16)
    ReadAvailable(Stream, Block.data(), Block.size());
  // The members change only after all reads are done, so an exception while reading leaves the
  // previous palette whole.
  FPaletteName = std::move(Name);
  FSampleDepth = Depth;
  // The division counts whole entries only: 14 bytes at depth 8 make 2 entries, while FData still
  // keeps all 14 bytes.
  FCount = static_cast<int32_t>(BlockSize / SuggestedPaletteEntrySize(Depth));
  FData = std::move(Block);
}

void TChunkPngSuggestedPalette::WriteToStream(TStream& /*Stream*/) {
  throw EPngError("Not yet implemented");
}

void TChunkPngSuggestedPalette::AssignTo(TPersistent& Dest) const {
  if (auto* D = dynamic_cast<TChunkPngSuggestedPalette*>(&Dest)) {
    // Name, data, count and depth are copied together because the count and the depth are what
    // give the raw bytes in FData their layout.
    D->FPaletteName = FPaletteName;
    D->FData = FData;
    D->FCount = FCount;
    D->FSampleDepth = FSampleDepth;
  } else {
    TCustomDefinedChunkWithHeader::AssignTo(Dest);
  }
}
#endif
