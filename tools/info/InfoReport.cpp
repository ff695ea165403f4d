#include "InfoReport.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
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

// Reads everything from Descriptor into Stream. SizeHint, when known (a regular file), sizes
// the buffer once. A stream of unknown size (a pipe, a device) is read only as long as it
// starts like a PNG file: whatever else it holds, the document refuses it at its signature,
// so an endless source such as /dev/zero costs no more than its first bytes.
void ReadDescriptor(int Descriptor, TMemoryStream& Stream, int64_t SizeHint) {
  static constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Stream.Clear();
  if (SizeHint > 0)
    Stream.Reserve(SizeHint);
  uint8_t Buffer[65536];
  for (;;) {
    const ssize_t Count = ::read(Descriptor, Buffer, sizeof Buffer);
    if (Count < 0) {
      if (errno == EINTR)
        continue;
      ThrowSystemError(errno);
    }
    if (Count == 0)
      break;
    Stream.WriteBuffer(Buffer, Count);
    const int64_t Size = Stream.GetSize();
    if (SizeHint <= 0 && Size >= 8 && std::memcmp(Stream.Memory(), Signature, 8) != 0)
      break;
  }
  Stream.SetPosition(0);
}

} // namespace

void ReadInputFile(const std::string& FileName, TMemoryStream& Stream) {
  if (FileName == "-") {
    ReadDescriptor(STDIN_FILENO, Stream, 0);
    return;
  }
  struct stat Status {};
  if (::stat(FileName.c_str(), &Status) != 0) {
    if (errno == ENOENT)
      throw Exception("File does not exists");
    ThrowSystemError(errno);
  }
  if (S_ISDIR(Status.st_mode))
    ThrowSystemError(EISDIR);
  const int Descriptor = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0)
    ThrowSystemError(errno);
  try {
    ReadDescriptor(Descriptor, Stream, S_ISREG(Status.st_mode) ? Status.st_size : 0);
  } catch (...) {
    ::close(Descriptor);
    throw;
  }
  ::close(Descriptor);
}

void WriteStandardOutput(std::span<const uint8_t> Bytes) {
  std::cout.flush();
  while (!Bytes.empty()) {
    const ssize_t Count = ::write(STDOUT_FILENO, Bytes.data(), Bytes.size());
    if (Count < 0) {
      if (errno == EINTR)
        continue;
      throw Exception(std::string("Stream write error (") + std::strerror(errno) + ")");
    }
    Bytes = Bytes.subspan(static_cast<size_t>(Count));
  }
}

void WriteOutputFile(const std::string& FileName, const std::function<void(TStream&)>& Write) {
  if (FileName == "-") {
    TMemoryStream Buffer;
    Write(Buffer);
    WriteStandardOutput(Buffer.Bytes());
    return;
  }
  // Renamed over the destination only once complete: a failing write loses no existing file.
  SaveFileSafely(FileName, FileName, false, Write);
}

namespace {

TInfoNode BuildNode(const TChunkTreeNode& TreeNode, const TViewLocale& Locale) {
  const TCustomChunk& Chunk = *TreeNode.Chunk;
  TInfoNode Node;
  Node.Text = TreeNode.Text;
  Node.StatusText = ChunkStatusText(Chunk);
  if (Node.StatusText)
    Node.Size = Chunk.ChunkSize();
  Node.Columns = ChunkViewColumns(ChunkViewKind(Chunk));
  Node.Fields = ChunkFields(Chunk);
  try {
    Node.Rows = ChunkViewRows(Chunk, Locale);
  } catch (const std::exception& E) {
    Node.Error = E.what();
  }
  return Node;
}

} // namespace

TInfoFile InspectFile(const std::string& FileName, TPortableNetworkGraphic32& Document,
                      TBitmap32& Bitmap, const TInfoOptions& Options, const TViewLocale& Locale) {
  TInfoFile Info;
  Info.File = FileName;
  try {
    auto Stream = std::make_unique<TMemoryStream>();
    TTimingCounter Loading;
    ReadInputFile(FileName, *Stream);
    Info.Timings.push_back({"loading time", FormatTiming(Loading.ElapsedMilliseconds(), Locale)});
    TTimingCounter Interpreting;
    Document.LoadFromStream(*Stream);
    Info.Timings.push_back(
        {"interpreting time", FormatTiming(Interpreting.ElapsedMilliseconds(), Locale)});
  } catch (const std::exception& E) {
    Info.Error = E.what();
    Info.Timings.clear();
    return Info;
  }

  const TChunkPngImageHeader& H = Document.ImageHeader();
  Info.Header = TInfoHeader{H.GetWidth(), H.GetHeight(), H.GetBitDepth(),
                            static_cast<uint8_t>(H.GetColorType()),
                            static_cast<uint8_t>(H.GetInterlaceMethod())};

  // As in the window, decoding the image counts toward the building time.
  TTimingCounter Building;
  for (const TChunkTreeNode& TreeNode : ChunkTreeNodes(Document))
    Info.Nodes.push_back(BuildNode(TreeNode, Locale));
  if (Options.Decode) {
    Info.DecodeAttempted = true;
    try {
      Bitmap.Assign(Document);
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

std::string EscapeCell(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char C : Text) {
    switch (C) {
    case '\\':
      Out += "\\\\";
      break;
    case '\n':
      Out += "\\n";
      break;
    case '\r':
      Out += "\\r";
      break;
    case '\t':
      Out += "\\t";
      break;
    default:
      if (C < 0x20 || C == 0x7F) {
        char Buffer[8];
        std::snprintf(Buffer, sizeof Buffer, "\\x%02X", unsigned{C});
        Out += Buffer;
      } else {
        Out += static_cast<char>(C);
      }
    }
  }
  return Out;
}

namespace {

// Characters, not bytes, of a UTF-8 string: the column alignment a terminal shows.
size_t DisplayLength(const std::string& Text) {
  return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char C) {
    return (static_cast<unsigned char>(C) & 0xC0) != 0x80;
  }));
}

// The columns and rows of a view, the first column padded to the widest caption plus two.
void WriteTable(std::ostream& Out, const std::string& Indent,
                const std::vector<std::string>& Columns, const std::vector<TViewRow>& Rows) {
  std::vector<std::vector<std::string>> Lines;
  Lines.reserve(Rows.size() + 1);
  auto AddLine = [&Lines](const std::vector<std::string>& Cells) {
    std::vector<std::string> Escaped;
    for (const auto& Cell : Cells)
      Escaped.push_back(EscapeCell(Cell));
    Lines.push_back(std::move(Escaped));
  };
  AddLine(Columns);
  for (const auto& Row : Rows)
    AddLine(Row);

  size_t Width = 0;
  for (const auto& Line : Lines)
    if (Line.size() > 1)
      Width = std::max(Width, DisplayLength(Line[0]));
  for (const auto& Line : Lines) {
    // Empty cells at the end of a row leave no padding behind.
    size_t Used = Line.size();
    while (Used > 1 && Line[Used - 1].empty())
      --Used;
    std::string Text = Indent + (Line.empty() ? std::string() : Line[0]);
    for (size_t I = 1; I < Used; ++I) {
      if (I == 1)
        Text.append(Width - DisplayLength(Line[0]), ' ');
      Text += "  " + Line[I];
    }
    Out << Text << '\n';
  }
}

} // namespace

void WriteInfoText(std::ostream& Out, const TInfoFile& Info) {
  if (!Info.Loaded())
    return;
  Out << EscapeCell(Info.File) << '\n';
  if (!Info.Timings.empty())
    WriteTable(Out, "    ", ChunkViewColumns(TChunkViewKind::Generic), Info.Timings);
  for (const TInfoNode& Node : Info.Nodes) {
    Out << "  " << EscapeCell(Node.Text) << '\n';
    if (Node.StatusText)
      Out << "    " << *Node.StatusText << '\n';
    WriteTable(Out, "    ", Node.Columns, Node.Rows);
  }
}

// --- JSON ---------------------------------------------------------------------------------------

namespace {

nlohmann::ordered_json RowsToJson(const std::vector<TViewRow>& Rows) {
  nlohmann::ordered_json Array = nlohmann::ordered_json::array();
  for (const auto& Row : Rows)
    Array.push_back(Row);
  return Array;
}

nlohmann::ordered_json FieldsToJson(const TChunkFields& Fields) {
  nlohmann::ordered_json Object = nlohmann::ordered_json::object();
  for (const TChunkField& Field : Fields)
    std::visit([&](const auto& Value) { Object[Field.Name] = Value; }, Field.Value);
  return Object;
}

} // namespace

nlohmann::ordered_json InfoToJson(const TInfoFile& Info) {
  nlohmann::ordered_json Object;
  Object["file"] = Info.File;
  Object["ok"] = Info.Succeeded();
  Object["error"] =
      Info.Error ? nlohmann::ordered_json(*Info.Error) : nlohmann::ordered_json(nullptr);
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
  nlohmann::ordered_json Chunks = nlohmann::ordered_json::array();
  for (const TInfoNode& Node : Info.Nodes) {
    nlohmann::ordered_json Chunk;
    Chunk["name"] = Node.Text;
    Chunk["size"] =
        Node.Size ? nlohmann::ordered_json(*Node.Size) : nlohmann::ordered_json(nullptr);
    Chunk["columns"] = Node.Columns;
    Chunk["rows"] = RowsToJson(Node.Rows);
    Chunk["fields"] = FieldsToJson(Node.Fields);
    if (Node.Error)
      Chunk["error"] = *Node.Error;
    Chunks.push_back(std::move(Chunk));
  }
  Object["chunks"] = std::move(Chunks);
  if (Info.DecodeAttempted)
    Object["decoded"] =
        Info.DecodeError ? nlohmann::ordered_json(*Info.DecodeError) : nlohmann::ordered_json(true);
  if (!Info.Timings.empty())
    Object["timings"] = RowsToJson(Info.Timings);
  return Object;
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
