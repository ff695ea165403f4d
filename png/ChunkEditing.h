// The edits a chunk editor makes, on a chunk sequence (ChunkSequence.h): removing chunks by
// name or keeping only some, stripping metadata, removing and setting texts, setting the
// modification time, splitting the image data into chunks of a size, taking over re-encoded
// image data, and dropping the chunks that point into image data an edit changed. Every chunk
// an edit makes is written by the library's own chunk object; every other chunk keeps its
// bytes and its place.
#pragma once

#include "ChunkSequence.h"

class TPortableNetworkGraphic;

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The chunks that change how the image looks or moves, which StripMetadata keeps: tRNS, gAMA,
// cHRM, sRGB, iCCP, cICP, mDCV, cLLI, sBIT, acTL, fcTL, fdAT.
std::span<const TChunkName> AppearanceChunks();

// Removes every chunk named in Names; naming any of acTL, fcTL and fdAT removes all three (an
// animation is kept whole or not at all). Raises EPngError for a critical name. Returns the
// number of chunks removed.
size_t RemoveChunks(TChunkSequence& Sequence, std::span<const TChunkName> Names);
// Removes every ancillary chunk not named in Names, with the animation rule of RemoveChunks.
// Raises EPngError for a critical name.
size_t KeepChunks(TChunkSequence& Sequence, std::span<const TChunkName> Names);
// KeepChunks(AppearanceChunks()): every critical chunk (PLTE among them) stays.
size_t StripMetadata(TChunkSequence& Sequence);

// The keyword rule a Latin-1 keyword breaks, as one sentence naming the rule; nullopt for a
// valid keyword (1 to 79 printable Latin-1 characters, no leading, trailing or double spaces).
std::optional<std::string> KeywordProblem(const std::string& Latin1Keyword);
// Converts UTF-8 to Latin-1; false for invalid UTF-8 or a character beyond U+00FF.
bool Utf8ToLatin1(const std::string& Utf8, std::string& Latin1);
// Whether Text is well-formed UTF-8.
bool IsUtf8(const std::string& Text);

// Removes every tEXt, zTXt and iTXt chunk whose keyword is Keyword (Latin-1 bytes); returns
// how many.
size_t RemoveText(TChunkSequence& Sequence, const std::string& Keyword);
// Sets the text of Keyword (Latin-1, valid by KeywordProblem) to Text (UTF-8): the first
// text chunk with that keyword keeps its place and kind (a tEXt or zTXt becomes an iTXt,
// compressed for a zTXt, when Text is not Latin-1; an iTXt keeps its language tag, translated
// keyword and compression flag), the others with that keyword are removed; without one, a
// tEXt (an iTXt for a text that is not Latin-1) is inserted before the first IDAT. Raises
// EPngError for a keyword that breaks the rules or a text that is not UTF-8.
void SetText(TChunkSequence& Sequence, const std::string& Keyword, const std::string& Text);

struct TPngTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
// Parses "YYYY-MM-DDTHH:MM:SS" (exactly so, a date that exists, 24-hour time); nullopt
// otherwise.
std::optional<TPngTime> ParsePngTime(const std::string& Text);
// The current time in UTC.
TPngTime CurrentPngTime();
// A tIME chunk holding Time, made by the library's tIME object. Raises EConvertError for a
// date or time that does not exist (TChunkPngTime::CheckFields) and EPngError for a year
// outside 0 .. 65535.
TSequenceChunk MakeTimeChunk(const TPngTime& Time);
// Sets the modification time: the first tIME keeps its place, others are removed; without
// one a tIME is inserted before the first IDAT.
void SetModificationTime(TChunkSequence& Sequence, const TPngTime& Time);

// Joins the IDAT chunks and splits their data again into chunks of MaxChunkSize bytes (the
// last one shorter), where the first IDAT stood. Raises EPngError for a size outside
// 1 .. 2^31 - 1 or a sequence without IDAT.
void SplitImageData(TChunkSequence& Sequence, int64_t MaxChunkSize);

// Takes the IHDR, the IDAT chunks and the fdAT chunks (one for one, in order) of Encoded, a
// re-encoding of the same image, into Sequence, in the places of Sequence's own. Raises
// EPngError when the two do not hold the same number of fdAT chunks.
void ReplaceImageData(TChunkSequence& Sequence, const TChunkSequence& Encoded);

// Removes each iDOT and mARK chunk of Edited (a chunk read from Original) when the bytes from
// its end to the end of the last IDAT chunk differ from what they were in Original: such a
// chunk holds offsets into, or segments of, image data that moved. Returns one note per chunk
// removed.
std::vector<std::string> DropStaleImageDataPointers(const TChunkSequence& Original,
                                                    TChunkSequence& Edited);

// Removes every iDOT and mARK chunk a document holds: called before its image data is
// re-encoded (a new compression level or interlace method), since the offsets and segments
// such a chunk holds describe image data that is then gone. Returns one note per chunk
// removed.
std::vector<std::string> RemoveImageDataPointers(TPortableNetworkGraphic& Document);
