#include "InfoReport.h"
#include "CheckReport.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/CheckPolicies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

bool TInfoFile::Succeeded() const {
  if (Error || DecodeError)
    return false;
  return std::none_of(Nodes.begin(), Nodes.end(),
                      [](const TInfoNode& Node) { return Node.Error.has_value(); });
}

namespace {

// The reason of the last failed system call, as the system words it.
[[noreturn]] void ThrowSystemError(int Error) {
  throw Exception(std::strerror(Error));
}

// Reads an open descriptor, which it does not close; a failing read raises the system's
// reason (a plain end of data is no failure). Position is where a regular file stands when it
// is handed over, or -1 where that is not known (standard input, a pipe); while it is known, a
// seek to where the file already stands makes no system call (the checker seeks before each
// read, and a small file is read once).
class TInputDescriptor : public TStream {
public:
  explicit TInputDescriptor(int Handle, int64_t Position = -1)
      : FHandle(Handle), FPosition(Position) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t Done = 0;
    auto* Out = static_cast<uint8_t*>(Buffer);
    while (Done < Count) {
      const ssize_t N = ::read(FHandle, Out + Done, static_cast<size_t>(Count - Done));
      if (N < 0 && errno == EINTR)
        continue;
      if (N < 0) {
        FPosition = -1;
        ThrowSystemError(errno);
      }
      if (N == 0)
        break;
      Done += N;
    }
    if (FPosition >= 0)
      FPosition += Done;
    return Done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // A regular file seeks; a pipe or terminal cannot and gives position 0.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning && FPosition >= 0 && Offset == FPosition)
      return FPosition;
    const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : Origin == TSeekOrigin::soEnd     ? SEEK_END
                                                          : SEEK_CUR;
    const off_t At = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    FPosition = At < 0 ? -1 : static_cast<int64_t>(At);
    return At < 0 ? 0 : static_cast<int64_t>(At);
  }
  void SetSize(int64_t) override {}

private:
  int FHandle;
  int64_t FPosition;
};

// Closes a descriptor when it goes out of scope.
struct TDescriptorCloser {
  int Handle;
  ~TDescriptorCloser() { ::close(Handle); }
};

} // namespace

namespace {

// Reads everything Input holds into Stream; Size as for ReadPngStream. A source of unknown
// size stops early when its first 16 bytes are neither a PNG signature nor followed by an
// IHDR (bytes no check goes on with), so an endless source that is no PNG file costs no more
// than those.
void ReadWhole(TStream& Input, int64_t Size, TMemoryStream& Stream) {
  static constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Stream.Clear();
  if (Size >= 0) {
    Stream.SetSize(Size);
    Stream.SetSize(Input.Read(Stream.Memory(), Size));
    return;
  }
  bool Checked = false;
  for (;;) {
    const int64_t At = Stream.DataSize();
    const int64_t Piece = std::max<int64_t>(int64_t{1} << 16, At);
    Stream.SetSize(At + Piece);
    const int64_t Read = Input.Read(Stream.Memory() + At, Piece);
    Stream.SetSize(At + Read);
    if (!Checked && Stream.DataSize() >= 16) {
      Checked = true;
      const uint8_t* Bytes = Stream.Memory();
      if (std::memcmp(Bytes, Signature, 8) != 0 && std::memcmp(Bytes + 12, "IHDR", 4) != 0)
        break;
    }
    if (Read < Piece)
      break;
  }
  Stream.SetPosition(0);
}

} // namespace

void ReadInput(TStream& Input, int64_t Size, TMemoryStream& Stream, TInputExtent Extent) {
  if (Extent == TInputExtent::Whole)
    ReadWhole(Input, Size, Stream);
  else
    TPortableNetworkGraphic::ReadPngStream(Input, Size, Stream);
}

void ReadInputFile(const std::string& FileName, TMemoryStream& Stream, TInputExtent Extent) {
  OpenInputFile(FileName,
                [&](TStream& Input, int64_t Size) { ReadInput(Input, Size, Stream, Extent); });
}

void OpenInputFile(const std::string& FileName,
                   const std::function<void(TStream& Input, int64_t Size)>& Read) {
  if (FileName == "-") {
    TInputDescriptor Input(STDIN_FILENO);
    Read(Input, -1);
    return;
  }
  // Opened first and then asked what it is: one system call fewer per file than asking the
  // path first, with the same answers (a directory opens for reading, and is refused here).
  const int Descriptor = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    if (errno == ENOENT)
      throw Exception("File does not exists");
    ThrowSystemError(errno);
  }
  const TDescriptorCloser Closer{Descriptor};
  // The size of a regular file is known; a pipe or device is read until it ends or its data
  // stops being a PNG file.
  struct stat Opened {};
  const bool Known = ::fstat(Descriptor, &Opened) == 0;
  if (Known && S_ISDIR(Opened.st_mode))
    ThrowSystemError(EISDIR);
  const bool Regular = Known && S_ISREG(Opened.st_mode);
  TInputDescriptor Input(Descriptor, Regular ? 0 : -1);
  Read(Input, Regular ? Opened.st_size : -1);
}

int UsageError(const std::string& Program, std::string Problem) {
  std::replace(Problem.begin(), Problem.end(), '\n', ' ');
  std::cerr << Program << ": " << Problem << "\nTry '" << Program
            << " --help' for more information." << std::endl;
  return 2;
}

std::optional<std::string> SegmentsProblem(int32_t Count, int32_t Height, bool Interlaced) {
  if (Interlaced)
    return std::string("--segments writes non-interlaced image data: it does not go with Adam7 "
                       "output (give --interlace none for an interlaced file)");
  if (Height < 3)
    return "--segments needs an image of 3 rows or more; this one has " + std::to_string(Height);
  if (Count < 2 || Count >= Height)
    return "--segments takes 2 to " + std::to_string(Height - 1) + " for this image of " +
           std::to_string(Height) + " rows, not " + std::to_string(Count);
  return std::nullopt;
}

void WriteOutputFile(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  if (FileName == "-") {
    // The whole output is made first, so a failing writer leaves nothing half-written in
    // the pipe.
    TMemoryStream Buffer;
    Write(Buffer);
    std::cout.flush();
    SaveToHandle(STDOUT_FILENO, [&](TStream& Out) { Out.WriteBuffer(Buffer.Bytes()); });
    return;
  }
  // Replaces an existing file only once complete: a failing write loses nothing.
  SaveFileSafely(FileName, Write);
}

namespace {

TInfoNode BuildNode(const TChunkTreeNode& TreeNode, const TInfoOptions& Options,
                    const TViewLocale& Locale) {
  const TCustomChunk& Chunk = *TreeNode.Chunk;
  TInfoNode Node;
  Node.Text = TreeNode.Text;
  Node.StatusText = ChunkStatusText(Chunk);
  if (Node.StatusText)
    Node.Size = Chunk.ChunkSize();
  Node.Columns = ChunkViewColumns(ChunkViewKind(Chunk));
  if (Options.Fields)
    Node.Fields = ChunkFields(Chunk);
  try {
    Node.Rows = ChunkViewRows(Chunk, Locale);
  } catch (const std::exception& E) {
    Node.Error = E.what();
  }
  return Node;
}

// Builds the view of every tree node of a loaded Document, in tree order, and hands each to
// Sink.
void ForEachInfoNode(const TPortableNetworkGraphic32& Document, const TInfoOptions& Options,
                     const TViewLocale& Locale, const TInfoNodeSink& Sink) {
  for (const TChunkTreeNode& TreeNode : ChunkTreeNodes(Document)) {
    TInfoNode Node = BuildNode(TreeNode, Options, Locale);
    Sink(Node);
  }
}

// The checker's verdict on the input whose first bytes, as far as loading reads, are Loaded:
// a regular file as --check checks it (in bounded pieces, a tail after IEND by its length);
// what can be read once only (standard input, a pipe) in the bytes loading read.
TPngValidation CheckInput(const std::string& FileName, const TMemoryStream& Loaded) {
  struct stat Status {};
  if (FileName != "-" && ::stat(FileName.c_str(), &Status) == 0 && S_ISREG(Status.st_mode)) {
    TCheckedFile Checked = CheckFile(FileName);
    if (!Checked.Error)
      return std::move(Checked.Validation);
    // the file went away since it was loaded: its loaded bytes are checked
  }
  return ValidatePng(Loaded.Bytes(), InspectorCheckPolicy());
}

} // namespace

TInfoFile InspectFile(const std::string& FileName, TPortableNetworkGraphic32& Document,
                      TBitmap32& Bitmap, const TInfoOptions& Options, const TViewLocale& Locale,
                      const TInfoNodeSink& Sink) {
  TInfoFile Info;
  Info.File = FileName;
  auto Stream = std::make_unique<TMemoryStream>();
  try {
    TTimingCounter Loading;
    ReadInputFile(FileName, *Stream);
    Info.Timings.push_back({"loading time", FormatTiming(Loading.ElapsedMilliseconds(), Locale)});
  } catch (const std::exception& E) {
    Info.Error = E.what();
    Info.Timings.clear();
    return Info;
  }
  try {
    TTimingCounter Interpreting;
    // Only the check reads the file's bytes after loading: otherwise they go as it reads them.
    // What is read from a file once only (standard input, a pipe) keeps its frame data.
    struct stat Status {};
    if (Options.Check)
      Document.LoadFromStream(*Stream);
    else if (Options.LeaveFrameData && FileName != "-" && ::stat(FileName.c_str(), &Status) == 0 &&
             S_ISREG(Status.st_mode))
      Document.LoadFromStreamLeavingFrameData(*Stream);
    else
      Document.LoadFromStreamGivingBack(*Stream);
    Info.Timings.push_back(
        {"interpreting time", FormatTiming(Interpreting.ElapsedMilliseconds(), Locale)});
  } catch (const std::exception& E) {
    Info.Error = E.what();
    Info.Timings.clear();
  }
  // The check runs on what was read, whether or not it loaded.
  if (Options.Check) {
    try {
      Info.Validation = CheckInput(FileName, *Stream);
    } catch (const std::bad_alloc&) {
      Info.Validation.reset(); // no verdict: the file is not counted as valid
    }
  }
  Stream.reset();
  if (!Info.Loaded())
    return Info;

  const TChunkPngImageHeader& H = Document.ImageHeader();
  Info.Header = TInfoHeader{H.GetWidth(), H.GetHeight(), H.GetBitDepth(),
                            static_cast<uint8_t>(H.GetColorType()),
                            static_cast<uint8_t>(H.GetInterlaceMethod())};

  // As in the window, decoding the image counts toward the building time.
  TTimingCounter Building;
  TStoredLengths StoredLengths(Info);
  ForEachInfoNode(Document, Options, Locale, [&](TInfoNode& Node) {
    StoredLengths.Assign(Node);
    if (Sink) {
      // Kept before the sink may take the node over.
      Info.Nodes.push_back(
          {Node.Text, Node.Size, Node.StatusText, {}, {}, {}, Node.StoredLength, Node.Error});
      Sink(Node);
    } else {
      Info.Nodes.push_back(std::move(Node));
    }
  });
  if (Options.Decode) {
    Info.DecodeAttempted = true;
    try {
      if (Options.GiveBackImageData) {
        Bitmap.SetSize(H.GetWidth(), H.GetHeight());
        Document.DrawToBitmap32GivingBackImageData(Bitmap);
      } else {
        Bitmap.Assign(Document);
      }
    } catch (const std::exception& E) {
      Info.DecodeError = E.what();
    }
  }
  if (!Info.DecodeError)
    Info.Timings.push_back(
        {"building tree time", FormatTiming(Building.ElapsedMilliseconds(), Locale)});
  if (!Options.Timings)
    Info.Timings.clear();
  return Info;
}

// --- Plain text ---------------------------------------------------------------------------------

namespace {

// The escape that stands for C in a report cell, or an empty view when C stands for itself.
std::string_view EscapeOf(unsigned char C, char (&Buffer)[5]) {
  switch (C) {
  case '\\':
    return "\\\\";
  case '\n':
    return "\\n";
  case '\r':
    return "\\r";
  case '\t':
    return "\\t";
  default:
    if (C >= 0x20 && C != 0x7F)
      return {};
    static constexpr char Hex[] = "0123456789ABCDEF";
    Buffer[0] = '\\';
    Buffer[1] = 'x';
    Buffer[2] = Hex[C >> 4];
    Buffer[3] = Hex[C & 15];
    return {Buffer, 4};
  }
}

// Hands Text to Append in pieces, each escape in place of its byte.
template <class TAppend> void AppendEscaped(const std::string& Text, TAppend&& Append) {
  const std::string_view View(Text);
  size_t Plain = 0; // start of the bytes not handed on yet
  char Buffer[5];
  for (size_t I = 0; I < View.size(); ++I) {
    const std::string_view Escape = EscapeOf(static_cast<unsigned char>(View[I]), Buffer);
    if (Escape.empty())
      continue;
    Append(View.substr(Plain, I - Plain));
    Append(Escape);
    Plain = I + 1;
  }
  Append(View.substr(Plain));
}

} // namespace

std::string EscapeCell(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  AppendEscaped(Text, [&Out](std::string_view Piece) { Out += Piece; });
  return Out;
}

namespace {

// Characters, not bytes, of a UTF-8 string: the column alignment a terminal shows.
size_t DisplayLength(const std::string& Text) {
  return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  }));
}

// Writes Text with the escapes of EscapeCell, without building the escaped copy (a text
// chunk's cell may hold megabytes).
void WriteEscaped(std::ostream& Out, const std::string& Text) {
  // Pieces are gathered into blocks of a few kilobytes: a text of control bytes is one piece
  // per byte, and a stream write per byte costs far more than the byte.
  constexpr size_t BlockSize = 16384;
  std::string Block;
  Block.reserve(BlockSize + 8);
  auto Flush = [&] {
    Out.write(Block.data(), static_cast<std::streamsize>(Block.size()));
    Block.clear();
  };
  AppendEscaped(Text, [&](std::string_view Piece) {
    if (Piece.size() >= BlockSize) {
      Flush();
      Out.write(Piece.data(), static_cast<std::streamsize>(Piece.size()));
      return;
    }
    Block += Piece;
    if (Block.size() >= BlockSize)
      Flush();
  });
  Flush();
}

// The columns and rows of a view, the first column padded to the widest caption plus two.
void WriteTable(std::ostream& Out, const std::string& Indent,
                const std::vector<std::string>& Columns, const std::vector<TViewRow>& Rows) {
  // Only the first cells are escaped ahead, to measure them: they are names, never long.
  size_t Width = 0;
  auto Measure = [&Width](const std::vector<std::string>& Line) {
    if (Line.size() > 1)
      Width = std::max(Width, DisplayLength(EscapeCell(Line[0])));
  };
  Measure(Columns);
  for (const auto& Row : Rows)
    Measure(Row);
  auto WriteLine = [&](const std::vector<std::string>& Line) {
    // Empty cells at the end of a row leave no padding behind.
    size_t Used = Line.size();
    while (Used > 1 && Line[Used - 1].empty())
      --Used;
    Out << Indent;
    if (!Line.empty())
      WriteEscaped(Out, Line[0]);
    for (size_t I = 1; I < Used; ++I) {
      if (I == 1)
        Out << std::string(Width - DisplayLength(EscapeCell(Line[0])), ' ');
      Out << "  ";
      WriteEscaped(Out, Line[I]);
    }
    Out << '\n';
  };
  WriteLine(Columns);
  for (const auto& Row : Rows)
    WriteLine(Row);
}

} // namespace

void WriteInfoTextHead(std::ostream& Out, const TInfoFile& Info) {
  Out << EscapeCell(Info.File) << '\n';
  if (!Info.Timings.empty())
    WriteTable(Out, "    ", ChunkViewColumns(TChunkViewKind::Generic), Info.Timings);
}

void WriteInfoTextNode(std::ostream& Out, const TInfoNode& Node) {
  Out << "  " << EscapeCell(Node.Text) << '\n';
  if (Node.StatusText)
    Out << "    " << *Node.StatusText << '\n';
  WriteTable(Out, "    ", Node.Columns, Node.Rows);
}

void WriteInfoText(std::ostream& Out, const TInfoFile& Info) {
  if (!Info.Loaded())
    return;
  WriteInfoTextHead(Out, Info);
  for (const TInfoNode& Node : Info.Nodes)
    WriteInfoTextNode(Out, Node);
}

// --- JSON ---------------------------------------------------------------------------------------

namespace {

// The strings move into the JSON values: a text chunk's row may hold megabytes.
nlohmann::ordered_json RowsToJson(std::vector<TViewRow>&& Rows) {
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  for (TViewRow& Row : Rows) {
    nlohmann::ordered_json Cells = nlohmann::ordered_json::array();
    for (std::string& Cell : Row)
      Cells.push_back(std::move(Cell));
    Array.push_back(std::move(Cells));
  }
  return Array;
}

} // namespace

nlohmann::ordered_json FieldsToJson(TChunkFields&& Fields) {
  nlohmann::ordered_json Object = nlohmann::ordered_json::object();
  for (TChunkField& Field : Fields)
    std::visit([&](auto& Value) { Object[Field.Name] = std::move(Value); }, Field.Value);
  return Object;
}

void TStoredLengths::Assign(TInfoNode& Node) {
  if (!FMap)
    return;
  auto Next = std::find_if(FNext.begin(), FNext.end(),
                           [&](const auto& Entry) { return Entry.first == Node.Text; });
  if (Next == FNext.end())
    Next = FNext.insert(FNext.end(), {Node.Text, 0});
  for (size_t I = Next->second; I < FMap->size(); ++I)
    if ((*FMap)[I].Name == Node.Text) {
      Node.StoredLength = (*FMap)[I].Length;
      Next->second = I + 1;
      return;
    }
  Next->second = FMap->size();
}

nlohmann::ordered_json InfoNodeToJson(TInfoNode&& Node) {
  nlohmann::ordered_json Chunk;
  Chunk["name"] = Node.Text;
  Chunk["size"] = Node.Size ? nlohmann::ordered_json(*Node.Size) : nlohmann::ordered_json(nullptr);
  Chunk["stored_length"] = Node.StoredLength ? nlohmann::ordered_json(*Node.StoredLength)
                                             : nlohmann::ordered_json(nullptr);
  Chunk["columns"] = Node.Columns;
  Chunk["rows"] = RowsToJson(std::move(Node.Rows));
  Chunk["fields"] = FieldsToJson(std::move(Node.Fields));
  if (Node.Error)
    Chunk["error"] = *Node.Error;
  return Chunk;
}

nlohmann::ordered_json InfoNodeToJson(const TInfoNode& Node) {
  return InfoNodeToJson(TInfoNode(Node));
}

nlohmann::ordered_json InfoToJson(const TInfoFile& Info) {
  nlohmann::ordered_json Chunks = nlohmann::ordered_json::array();
  for (const TInfoNode& Node : Info.Nodes)
    Chunks.push_back(InfoNodeToJson(Node));
  return InfoToJson(Info, std::move(Chunks));
}

nlohmann::ordered_json InfoToJson(const TInfoFile& Info, nlohmann::ordered_json Chunks) {
  nlohmann::ordered_json Object;
  Object["file"] = Info.File;
  Object["ok"] = Info.Succeeded();
  Object["error"] =
      Info.Error ? nlohmann::ordered_json(*Info.Error) : nlohmann::ordered_json(nullptr);
  Object["valid"] = Info.Valid();
  Object["problems"] =
      Info.Validation ? ProblemsToJson(*Info.Validation) : nlohmann::ordered_json::array();
  if (Info.Header) {
    const TInfoHeader& H = *Info.Header;
    Object["header"] = {{"width", H.Width},
                        {"height", H.Height},
                        {"bit_depth", H.BitDepth},
                        {"color_type", H.ColorType},
                        {"interlace_method", H.InterlaceMethod}};
  } else {
    Object["header"] = nullptr;
  }
  Object["chunks"] = std::move(Chunks);
  if (Info.DecodeAttempted)
    Object["decoded"] =
        Info.DecodeError ? nlohmann::ordered_json(*Info.DecodeError) : nlohmann::ordered_json(true);
  if (!Info.Timings.empty())
    Object["timings"] = RowsToJson(std::vector<TViewRow>(Info.Timings));
  return Object;
}

void WriteJson(std::ostream& Out, const nlohmann::ordered_json& Value, int Indent,
               int CurrentIndent) {
  nlohmann::detail::serializer<nlohmann::ordered_json> Serializer(
      nlohmann::detail::output_adapter<char>(Out), ' ',
      nlohmann::ordered_json::error_handler_t::replace);
  Serializer.dump(Value, Indent >= 0, false, static_cast<unsigned>(std::max(Indent, 0)),
                  static_cast<unsigned>(CurrentIndent));
}

// --- PAM ----------------------------------------------------------------------------------------

void WritePam(const TCustomBitmap32& Bitmap, TStream& File) {
  const int32_t Width = Bitmap.GetWidth();
  const int32_t Height = Bitmap.GetHeight();
  const std::string Header = "P7\nWIDTH " + std::to_string(Width) + "\nHEIGHT " +
                             std::to_string(Height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  File.WriteBuffer(Header.data(), static_cast<int64_t>(Header.size()));
  std::vector<uint8_t> Row(static_cast<size_t>(Width) * 4);
  for (int32_t Y = 0; Y < Height; ++Y) {
    const TColor32* Pixels = Bitmap.ScanLine(Y);
    for (int32_t X = 0; X < Width; ++X) {
      const TColor32 P = Pixels[X];
      uint8_t* Out = Row.data() + static_cast<size_t>(X) * 4;
      Out[0] = static_cast<uint8_t>(P >> 16);
      Out[1] = static_cast<uint8_t>(P >> 8);
      Out[2] = static_cast<uint8_t>(P);
      Out[3] = static_cast<uint8_t>(P >> 24);
    }
    File.WriteBuffer(Row.data(), static_cast<int64_t>(Row.size()));
  }
}

void WritePam(const TCustomBitmap32& Bitmap, const std::string& FileName) {
  WriteOutputFile(FileName, [&](TStream& File) { WritePam(Bitmap, File); });
}
