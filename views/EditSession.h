// The chunk edits of the window's File Layout mode, free of any window framework: a file held
// as its chunks in file order (png/ChunkSequence.h), the operations a chunk editor offers on
// them, each made through the library's chunk objects and refused with its reason when it
// would break a rule, and the undo history of those operations. The window's dialogs only
// gather values; what an edit does, and whether it may, is decided here.
#pragma once

#include "png/ChunkEditing.h"
#include "png/ChunkRepair.h"
#include "png/ChunkSequence.h"
#include "png/PngValidator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The fields of a tEXt, zTXt or iTXt chunk as the text dialog shows them.
struct TTextChunkFields {
  TChunkName Kind = ChunkNameOf("tEXt");
  std::string Keyword;           // UTF-8 of Latin-1 characters
  std::string Text;              // UTF-8; Latin-1 characters only in tEXt and zTXt
  bool Compressed = false;       // iTXt's compression flag (zTXt is always, tEXt never)
  std::string Language;          // iTXt: a language tag such as "en-GB", or empty
  std::string TranslatedKeyword; // iTXt, UTF-8

  bool operator==(const TTextChunkFields&) const = default;
};

struct TPhysicalDimensions {
  uint32_t PixelsPerUnitX = 0;
  uint32_t PixelsPerUnitY = 0;
  uint8_t Unit = 0; // 0 unknown (an aspect ratio), 1 the metre
};

// A bKGD chunk's value: the grey sample (colour types 0 and 4), the red, green and blue samples
// (2 and 6) or the palette index (3), as the image's colour type has it.
struct TBackgroundValue {
  uint16_t Gray = 0;
  uint16_t Red = 0, Green = 0, Blue = 0;
  uint8_t PaletteIndex = 0;
};

// What the image header says about samples, for the bKGD dialog.
struct TEditImageInfo {
  uint8_t ColorType = 0;
  uint8_t BitDepth = 8;
  uint32_t PaletteEntries = 0; // of the first PLTE; 0 without one
};

class TEditSession {
public:
  // The file as read (to the end of IEND; what follows IEND is not part of it). Raises
  // EPngError for a file TChunkSequence::Read refuses.
  explicit TEditSession(std::span<const uint8_t> File);
  // A repaired file (png/ChunkRepair.h) of the broken file Broken: it opens as modified (it
  // differs from the file on disk until saved), without its iDOT and mARK chunks when anything
  // was repaired (their offsets may have moved; Notes says so), and the problems the saving
  // check compares with are those of Broken, so that whatever the repair left broken is asked
  // about.
  TEditSession(TRepairedFile Repaired, std::span<const uint8_t> Broken);

  const TChunkSequence& Sequence() const { return FSequence; }
  size_t ChunkCount() const { return FSequence.Chunks.size(); }
  const TSequenceChunk& Chunk(size_t Index) const { return FSequence.Chunks.at(Index); }
  // The file as it stands: the signature and every chunk in order, also in an order the writer
  // would refuse (so that the layout view can show it).
  std::vector<uint8_t> Bytes() const;

  // --- Reading a chunk's fields for its dialog (through the chunk's library object) --------
  // Each raises EPngError when the chunk at Index is not of that kind or does not read.
  TTextChunkFields TextFields(size_t Index) const;
  TPngTime Time(size_t Index) const;
  uint32_t Gamma(size_t Index) const; // times 100000, as stored
  TPhysicalDimensions Physical(size_t Index) const;
  uint8_t RenderingIntent(size_t Index) const;
  TBackgroundValue Background(size_t Index) const;
  TEditImageInfo ImageInfo() const;
  // The chunk's data (its payload, without length, type and CRC).
  std::vector<uint8_t> ExportData(size_t Index) const;

  // Whether the chunk at Index has a dialog of its own: a text chunk, tIME, gAMA, pHYs, sRGB
  // or bKGD.
  bool Editable(size_t Index) const;

  // --- Operations ------------------------------------------------------------------------------
  // Each either changes the file and becomes the newest step of the history (clearing what
  // could be redone), or raises EPngError with the reason and changes nothing. Each returns the
  // index of the chunk the window selects afterwards. An operation whose result breaks an order
  // rule the file did not break before is refused with the rule ("tEXt after IEND").

  size_t Delete(size_t Index);
  // Moves the chunk one place up (Direction -1) or down (+1); a chunk that meets the image data
  // passes its run of IDAT chunks as a whole. Two IDAT chunks never swap.
  size_t Move(size_t Index, int Direction);
  // A new text chunk after the chunk at After (before IEND at the latest, after the image data
  // when that would split it).
  size_t InsertText(size_t After, const TTextChunkFields& Fields);
  size_t ReplaceText(size_t Index, const TTextChunkFields& Fields);
  // The tIME chunk at Index, or when Index is not a tIME the file's first one; without one a
  // new tIME before the first IDAT.
  size_t SetTime(std::optional<size_t> Index, const TPngTime& Time);
  size_t ReplaceGamma(size_t Index, uint32_t Gamma);
  size_t ReplacePhysical(size_t Index, const TPhysicalDimensions& Value);
  size_t ReplaceRenderingIntent(size_t Index, uint8_t Intent);
  size_t ReplaceBackground(size_t Index, const TBackgroundValue& Value);
  // The chunk at Index with Data as its data and its CRC computed; a chunk of a kind the
  // library knows must read as that kind.
  size_t ImportData(size_t Index, std::span<const uint8_t> Data);
  // The image data in IDAT chunks of at most MaxChunkSize bytes, or in one chunk.
  size_t SplitImageData(int64_t MaxChunkSize);
  size_t JoinImageData();

  // What the last operation removed on its own (an iDOT or mARK chunk pointing into image data
  // that moved), one line each.
  const std::vector<std::string>& Notes() const { return FNotes; }

  // --- History ---------------------------------------------------------------------------------
  bool CanUndo() const { return FApplied > 0; }
  bool CanRedo() const { return FApplied < FHistory.size(); }
  // What Undo or Redo would act on ("Delete tEXt"); empty when there is nothing.
  std::string UndoName() const;
  std::string RedoName() const;
  // Each returns the index of the chunk to select.
  size_t Undo();
  size_t Redo();
  // Whether the file differs from the one saved or opened last.
  bool Modified() const { return !FSavedAt || *FSavedAt != FApplied; }

  // --- Saving ----------------------------------------------------------------------------------
  // The checker's problems of the file as it stands; without WithImageData the image data is
  // not inflated (every other rule still runs).
  TPngValidation Check(bool WithImageData = true) const;
  // The size of the image data inflated, as the header gives it (rows with their filter bytes,
  // without interlacing); 0 for a header that does not read.
  int64_t InflatedImageSize() const;
  // The problems of the file as it stands that the file as opened did not have (compared by
  // chunk, severity and message without the offsets it names: an offset moves with every
  // edit).
  std::vector<TPngProblem> NewProblems() const;
  // Writes the file to FileName through the library's safe writer, by the order-keeping writer
  // (which refuses an order the chunk table forbids before anything is written); afterwards the
  // file counts as saved. Raises what the writer raises.
  void Save(const std::string& FileName);

private:
  // Chunks swapped in and out at a place: Count chunks from Index are in the sequence, Chunks
  // are the ones they replaced. Doing a step again swaps them back.
  struct TStep {
    size_t Index = 0;
    size_t Count = 0;
    std::vector<TSequenceChunk> Chunks;
  };
  struct TRecord {
    std::string Name;
    std::vector<TStep> Steps;
    size_t SelectAfter = 0;
    size_t SelectBefore = 0;
  };

  void Swap(TStep& Step);
  // Replaces Count chunks from Index with Chunks as one operation named Name; refuses an order
  // the file did not break before; drops the iDOT and mARK chunks the change made stale.
  size_t Apply(std::string Name, size_t Index, size_t Count, std::vector<TSequenceChunk> Chunks,
               size_t SelectAfter, size_t SelectBefore);
  // The chunk at Index, refused when there is none or it is not Name.
  const TSequenceChunk& ChunkOfKind(size_t Index, const char (&Name)[5]) const;
  size_t Replace(size_t Index, TSequenceChunk Made);
  // The first and last IDAT of the file; refused without one or when they are not consecutive.
  std::pair<size_t, size_t> ImageDataRun() const;

  TChunkSequence FSequence;
  TChunkSequence FOriginal; // as opened, for the chunks that point into image data
  std::vector<TPngProblem> FOriginalProblems;
  std::vector<TRecord> FHistory;
  size_t FApplied = 0; // the records of FHistory that are in effect
  std::optional<size_t> FSavedAt = 0;
  std::vector<std::string> FNotes;
};
