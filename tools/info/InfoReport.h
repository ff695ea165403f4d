// What pnglumora-info reports for one file: the chunk tree and the detail views the viewer
// shows for it (built by ChunkViews, so the texts are the viewer's own), optionally the result
// of decoding the image, and the writers for the plain-text and JSON forms of that report.
#pragma once

#include "platform/Bitmap32.h"
#include "png/PngValidator.h"
#include "png32/PortableNetworkGraphic32.h"
#include "views/ChunkViews.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

struct TInfoOptions {
  bool Decode = false;  // decode the image into a 32-bit bitmap, as the preview does
  bool Timings = false; // add the viewer's three timing rows
  bool Fields = true;   // build each node's typed fields (only the JSON form shows them)
  bool Check = false;   // run the checker over the file (TInfoFile::Validation)
  // Nothing reads the document's image data after the decode: the decode gives it back as it
  // goes (DrawToBitmap32GivingBackImageData), and the document has none afterwards.
  bool GiveBackImageData = false;
  // Only the report and the writing of frames read the document's chunks: a regular file is
  // loaded with its fdAT data left in it (LoadFromStreamLeavingFrameData), to be read frame by
  // frame from the file.
  bool LeaveFrameData = false;
};

// One tree node and the detail view shown when it is selected.
struct TInfoNode {
  std::string Text;                      // the node's text
  std::optional<uint32_t> Size;          // the size the status bar shows; none for unknown chunks
  std::optional<std::string> StatusText; // "Chunk Size: N", as the status bar shows it
  std::vector<std::string> Columns;
  std::vector<TViewRow> Rows;
  TChunkFields Fields; // the chunk's values, typed
  // The length field of the chunk in the file (which differs from ChunkSize for a zTXt or
  // iTXt whose text is compressed anew); none when the file's chunks were not mapped.
  std::optional<uint32_t> StoredLength;
  // Set when the rows could not be formatted (a tIME with out-of-range fields); the view
  // then has its columns and no rows, as in the window.
  std::optional<std::string> Error;
};

struct TInfoHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t InterlaceMethod = 0;
};

struct TInfoFile {
  std::string File;                 // the name as given on the command line
  std::optional<std::string> Error; // the loading failure's message
  std::optional<TInfoHeader> Header;
  std::vector<TInfoNode> Nodes; // tree order
  bool DecodeAttempted = false;
  std::optional<std::string> DecodeError;
  std::vector<TViewRow> Timings; // "loading time", "interpreting time", "building tree time"
  // The checker's problems and chunk map of the file, with TInfoOptions::Check (for a file
  // that could be read).
  std::optional<TPngValidation> Validation;

  bool Loaded() const { return !Error.has_value(); }
  // Checked, and no problem of error level.
  bool Valid() const { return Validation && !Validation->HasErrors(); }
  // Loaded, decoded when asked to, and every view built.
  bool Succeeded() const;
};

// How much of an input file ReadInputFile reads.
enum class TInputExtent {
  ToIend, // as far as loading reads it (see TPortableNetworkGraphic::ReadPngStream)
  Whole,  // every byte (what a check looks at)
};

// Reads an input file into Stream: "-" is standard input. A missing file raises the viewer's
// "File does not exists", a directory "Is a directory", any other failure to open or read the
// system's reason.
void ReadInputFile(const std::string& FileName, TMemoryStream& Stream,
                   TInputExtent Extent = TInputExtent::ToIend);
// Opens an input file as ReadInputFile does (with its errors) and calls Read with it and its
// size: the size of a regular file, which can also seek, or -1 for standard input, a pipe or a
// device, read once from start to end.
void OpenInputFile(const std::string& FileName,
                   const std::function<void(TStream& Input, int64_t Size)>& Read);
// Reads Input, of Size bytes or -1 when unknown, into Stream as ReadInputFile does.
void ReadInput(TStream& Input, int64_t Size, TMemoryStream& Stream, TInputExtent Extent);

// Writes an output file through Write: "-" is standard output (written once Write is done,
// after what std::cout holds), any other name a file saved safely (see SaveFileSafely).
void WriteOutputFile(const std::string& FileName, const std::function<void(TStream&)>& Write);

// A usage error as command-line tools report it: the problem on one line and where to find
// help on the next, on standard error. Returns the exit status of bad usage, 2.
int UsageError(const std::string& Program, std::string Problem);

// What is wrong with --segments Count for an image of Height rows whose output is Interlaced
// (a count must be 2 or more and below the height, the output not interlaced), or nullopt.
std::optional<std::string> SegmentsProblem(int32_t Count, int32_t Height, bool Interlaced);

// Loads FileName into Document the way the viewer opens a file (the file up to IEND into memory,
// then the document reads it), builds the view of every tree node and, when Options.Decode is
// set, decodes the image into Bitmap. Never throws for a bad file: failures are recorded.
// When Sink is given, each node goes to it as soon as its view is built, and Info.Nodes keeps
// of each node only its text, size and error: a file's views (a text chunk's row may hold
// megabytes) are then never all held at once; the sink may move from the node.
using TInfoNodeSink = std::function<void(TInfoNode&)>;
TInfoFile InspectFile(const std::string& FileName, TPortableNetworkGraphic32& Document,
                      TBitmap32& Bitmap, const TInfoOptions& Options, const TViewLocale& Locale,
                      const TInfoNodeSink& Sink = {});

// Control characters and backslashes as C escapes (\n, \t, \r, \\, \xHH), so that every cell
// of the plain-text report stays on its line.
std::string EscapeCell(const std::string& Text);

// The plain-text report of a loaded file: the file name, the timing rows if any, then per
// node its text, its status-bar text and its view as aligned columns. Prints nothing for a
// file that failed to load.
void WriteInfoText(std::ostream& Out, const TInfoFile& Info);
// The two parts of that report: the file name and timing rows, and one node.
void WriteInfoTextHead(std::ostream& Out, const TInfoFile& Info);
void WriteInfoTextNode(std::ostream& Out, const TInfoNode& Node);

// The stored length of each tree node's chunk, taken from the checker's chunk map: the nodes
// are handed over in tree order, and the k-th node of a name is the file's k-th chunk of that
// name (tree order keeps the file order of chunks of one name).
class TStoredLengths {
public:
  explicit TStoredLengths(const TInfoFile& Info)
      : FMap(Info.Validation ? &Info.Validation->ChunkMap : nullptr) {}
  // Sets Node.StoredLength, when the file's chunks are known.
  void Assign(TInfoNode& Node);

private:
  const std::vector<TPngChunkRecord>* FMap;
  std::vector<std::pair<std::string, size_t>> FNext; // per name: where its search goes on
};

// The JSON object of one file: file, ok, error, valid, problems (as --check --json gives them),
// header, chunks (each with name, size, stored_length, columns, rows, fields, and error when
// its rows failed), and decoded / timings when they were asked for. Its shape is described by
// tools/info/pnglumora-info.schema.json.
nlohmann::ordered_json InfoToJson(const TInfoFile& Info);
// The same object with Chunks as its chunks array (InfoNodeToJson of each node, in tree
// order), for nodes that went to a sink.
nlohmann::ordered_json InfoToJson(const TInfoFile& Info, nlohmann::ordered_json Chunks);
nlohmann::ordered_json InfoNodeToJson(const TInfoNode& Node);
// A chunk's typed fields as one object, name by name.
nlohmann::ordered_json FieldsToJson(TChunkFields&& Fields);
// The same, with the node's rows and fields moved into the object.
nlohmann::ordered_json InfoNodeToJson(TInfoNode&& Node);

// Writes Value as JSON straight to Out (compact for Indent < 0), without building the whole
// text in memory first; invalid UTF-8 is replaced. CurrentIndent is the indent Value itself
// starts at (an element of an array, a member of an object).
void WriteJson(std::ostream& Out, const nlohmann::ordered_json& Value, int Indent,
               int CurrentIndent = 0);

// Writes Bitmap as a PAM file (P7, RGB_ALPHA, 8 bits per sample, samples R G B A); FileName
// "-" is standard output.
void WritePam(const TCustomBitmap32& Bitmap, TStream& Stream);
void WritePam(const TCustomBitmap32& Bitmap, const std::string& FileName);
