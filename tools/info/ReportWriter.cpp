#include "ReportWriter.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <streambuf>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A temporary file that is gone from its folder already (it vanishes when closed), in Folder.
// Null when none can be made there.
std::FILE* OpenTemporaryFile(const std::string& Folder) {
  int Handle = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Handle < 0) {
    // A file system without unnamed temporary files: a named one, removed at once.
    std::string Path = Folder + "/pnglumora-info-XXXXXX";
    Handle = ::mkstemp(Path.data());
    if (Handle >= 0)
      ::unlink(Path.c_str());
  }
  if (Handle < 0)
    return nullptr;
  std::FILE* File = ::fdopen(Handle, "w+b");
  if (!File)
    ::close(Handle);
  return File;
}

// The same in TMPDIR, or else in /tmp.
std::FILE* OpenTemporaryFile() {
  const char* Folder = std::getenv("TMPDIR");
  std::FILE* File = Folder && *Folder ? OpenTemporaryFile(Folder) : nullptr;
  return File ? File : OpenTemporaryFile("/tmp");
}

// What a report writes ahead of the part that comes before it (a file's chunks before its
// outcome): held in memory up to MemoryLimit bytes, then in a temporary file, and copied to
// its place in one go. Without a temporary file it stays in memory.
class TSpillBuffer : public std::streambuf {
public:
  static constexpr size_t MemoryLimit = size_t{1} << 20;

  TSpillBuffer() = default;
  TSpillBuffer(const TSpillBuffer&) = delete;
  TSpillBuffer& operator=(const TSpillBuffer&) = delete;
  ~TSpillBuffer() override { Clear(); }

  void Clear() {
    std::string().swap(FMemory);
    if (FFile)
      std::fclose(FFile);
    FFile = nullptr;
    FWriteError = 0;
  }

  // Raises when writing the temporary file failed (the disk is full, say): what it holds is
  // incomplete.
  void ThrowIfIncomplete() const {
    if (FWriteError)
      throw Exception(std::string("cannot write a temporary file: ") + std::strerror(FWriteError));
  }

  // Writes everything held to Out, then holds nothing.
  void MoveTo(std::ostream& Out) {
    ThrowIfIncomplete();
    if (FFile) {
      std::vector<char> Block(size_t{1} << 16);
      if (std::fflush(FFile) != 0 || std::fseek(FFile, 0, SEEK_SET) != 0)
        throw Exception(std::string("cannot read a temporary file: ") + std::strerror(errno));
      for (;;) {
        const size_t Read = std::fread(Block.data(), 1, Block.size(), FFile);
        Out.write(Block.data(), static_cast<std::streamsize>(Read));
        if (Read < Block.size())
          break;
      }
      if (std::ferror(FFile))
        throw Exception(std::string("cannot read a temporary file: ") + std::strerror(errno));
    }
    Out.write(FMemory.data(), static_cast<std::streamsize>(FMemory.size()));
    Clear();
  }

protected:
  std::streamsize xsputn(const char* Data, std::streamsize Count) override {
    Append(Data, static_cast<size_t>(Count));
    return Count;
  }
  int_type overflow(int_type C) override {
    if (traits_type::eq_int_type(C, traits_type::eof()))
      return traits_type::not_eof(C);
    const char Byte = traits_type::to_char_type(C);
    Append(&Byte, 1);
    return C;
  }

private:
  void Append(const char* Data, size_t Count) {
    if (!FFile && FMemory.size() + Count > MemoryLimit)
      FFile = OpenTemporaryFile();
    if (FFile) {
      // What memory holds goes first, so the file keeps the order.
      if (!FMemory.empty()) {
        Put(FMemory.data(), FMemory.size());
        std::string().swap(FMemory);
      }
      Put(Data, Count);
      return;
    }
    FMemory.append(Data, Count);
  }
  void Put(const char* Data, size_t Count) {
    if (!FWriteError && std::fwrite(Data, 1, Count, FFile) != Count)
      FWriteError = errno ? errno : EIO;
  }

  std::string FMemory;
  std::FILE* FFile = nullptr;
  int FWriteError = 0;
};

// --- Plain text ---------------------------------------------------------------------------------

class TTextReport final : public TReportWriter {
public:
  TTextReport(std::ostream& Out, bool Timings) : FOut(Out), FTimings(Timings) {}

  void File(const std::string& Name) override {
    FName = Name;
    FHeadWritten = false;
    FNodes.Clear();
  }

  // Without timing rows the head is the file name alone, written before the first node.
  void Node(TInfoNode&& Node) override {
    if (FTimings) {
      WriteInfoTextNode(FNodeStream, Node);
      return;
    }
    if (!FHeadWritten) {
      TInfoFile Head;
      Head.File = FName;
      WriteHead(Head);
    }
    WriteInfoTextNode(FOut, Node);
  }

  // A file that failed to load prints nothing.
  void EndFile(const TInfoFile& Info) override {
    if (!Info.Loaded())
      return;
    if (!FHeadWritten)
      WriteHead(Info);
    FNodes.MoveTo(FOut);
  }

  void Layout(TLayoutFile&& File) override {
    if (!File.Read)
      return;
    Separate();
    WriteLayoutText(FOut, File);
  }

private:
  void Separate() {
    if (!FFirst)
      FOut << '\n';
    FFirst = false;
  }
  void WriteHead(const TInfoFile& Info) {
    FNodes.ThrowIfIncomplete();
    Separate();
    WriteInfoTextHead(FOut, Info);
    FHeadWritten = true;
  }

  std::ostream& FOut;
  const bool FTimings;
  bool FFirst = true; // no file printed yet
  std::string FName;
  bool FHeadWritten = false;
  TSpillBuffer FNodes; // with timing rows: the file's nodes, written after them
  std::ostream FNodeStream{&FNodes};
};

// --- The check's text ---------------------------------------------------------------------------

class TCheckReport final : public TReportWriter {
public:
  TCheckReport(std::ostream& Out, bool ChunkMap) : FOut(Out), FChunkMap(ChunkMap) {}

  void Checked(const TCheckedFile& Checked) override { WriteCheckText(FOut, Checked, FChunkMap); }

private:
  std::ostream& FOut;
  const bool FChunkMap;
};

// --- JSON ---------------------------------------------------------------------------------------

class TJsonReport final : public TReportWriter {
public:
  TJsonReport(std::ostream& Out, bool Lines) : FOut(Out), FLines(Lines) {}

  bool ShowsFields() const override { return true; }
  bool ShowsCheck() const override { return true; }

  void File(const std::string&) override {
    FChunks.Clear();
    FAnyChunk = false;
  }

  // The chunk objects wait in FChunks: the object names the file's outcome first.
  void Node(TInfoNode&& Node) override {
    FChunkStream << (FAnyChunk ? "," : "[");
    if (Pretty())
      FChunkStream << '\n' << Spaces(ChunkIndent());
    FAnyChunk = true;
    WriteJson(FChunkStream, InfoNodeToJson(std::move(Node)), Indent(), ChunkIndent());
  }

  // The object's members one per line at one more indent step when pretty, as the serializer
  // lays out an object, with the chunks array in its place.
  void EndFile(const TInfoFile& Info) override {
    FChunks.ThrowIfIncomplete();
    StartElement();
    const nlohmann::ordered_json Object = InfoToJson(Info, nlohmann::ordered_json::array());
    const std::string Member = Spaces(MemberIndent());
    FOut << (Pretty() ? "{\n" : "{");
    size_t Left = Object.size();
    for (const auto& [Key, Value] : Object.items()) {
      FOut << Member;
      WriteJson(FOut, Key, Indent());
      FOut << (Pretty() ? ": " : ":");
      if (Key != "chunks") {
        WriteJson(FOut, Value, Indent(), MemberIndent());
      } else if (!FAnyChunk) {
        FOut << "[]";
      } else {
        FChunks.MoveTo(FOut);
        if (Pretty())
          FOut << '\n' << Member;
        FOut << "]";
      }
      if (--Left > 0)
        FOut << ",";
      if (Pretty())
        FOut << "\n";
    }
    FOut << Spaces(ObjectIndent()) << "}";
    EndElement();
  }

  void Checked(const TCheckedFile& Checked) override {
    StartElement();
    WriteJson(FOut, CheckToJson(Checked), Indent(), ObjectIndent());
    EndElement();
  }

  // A layout object is written at the indent of a document of its own, inside the array.
  void Layout(TLayoutFile&& File) override {
    StartElement();
    WriteJson(FOut, LayoutToJson(std::move(File)), Indent());
    EndElement();
  }

  void End() override {
    if (!FLines)
      FOut << (FFirst ? "[]" : "\n]") << '\n';
  }

private:
  static constexpr int Step = 2;

  bool Pretty() const { return !FLines; }
  int Indent() const { return Pretty() ? Step : -1; }
  // The indent of a file's object (an element of the document's array), of its members and of
  // its chunks; none when compact.
  int ObjectIndent() const { return Pretty() ? Step : 0; }
  int MemberIndent() const { return Pretty() ? ObjectIndent() + Step : 0; }
  int ChunkIndent() const { return Pretty() ? ObjectIndent() + 2 * Step : 0; }
  static std::string Spaces(int Count) { return std::string(static_cast<size_t>(Count), ' '); }

  void StartElement() {
    if (!FLines)
      FOut << (FFirst ? "[\n  " : ",\n  ");
    FFirst = false;
  }
  // A line is written out as soon as its file is done.
  void EndElement() {
    if (FLines)
      FOut << '\n' << std::flush;
  }

  std::ostream& FOut;
  const bool FLines;
  bool FFirst = true; // no element written yet
  TSpillBuffer FChunks;
  std::ostream FChunkStream{&FChunks};
  bool FAnyChunk = false;
};

} // namespace

std::unique_ptr<TReportWriter> MakeTextReport(std::ostream& Out, bool Timings) {
  return std::make_unique<TTextReport>(Out, Timings);
}

std::unique_ptr<TReportWriter> MakeCheckReport(std::ostream& Out, bool ChunkMap) {
  return std::make_unique<TCheckReport>(Out, ChunkMap);
}

std::unique_ptr<TReportWriter> MakeJsonReport(std::ostream& Out, bool Lines) {
  return std::make_unique<TJsonReport>(Out, Lines);
}
