#include "LayoutReport.h"

#include "InfoReport.h"
#include "png/CheckPolicies.h"
#include "views/LayoutView.h"

#include <cstdio>
#include <functional>

namespace {

// Reads the fields of every row of File.Layout: the payload of a row that has fields comes
// from ReadAt(Offset, Count), which gives fewer bytes where the file ends. The first IHDR
// gives the image header the other chunks are read with (fcTL's frame is checked against its
// canvas, tRNS and bKGD follow its colour type).
void ReadLayoutFields(TLayoutFile& File,
                      const std::function<std::vector<uint8_t>(int64_t, int64_t)>& ReadAt) {
  const auto PayloadOf = [&](const TLayoutRow& Row) {
    return LayoutFieldsNeedPayload(Row) && Row.End() <= File.Layout.FileSize
               ? ReadAt(Row.Offset + 8, Row.StoredLength)
               : std::vector<uint8_t>();
  };
  std::optional<THeaderInfo> Header;
  for (const TLayoutRow& Row : File.Layout.Rows)
    if (Row.IsChunk() && Row.Is("IHDR")) {
      Header = LayoutHeaderInfo(PayloadOf(Row));
      break;
    }
  for (const TLayoutRow& Row : File.Layout.Rows)
    File.Fields.push_back(
        LayoutChunkFields(Row, LayoutFieldRows(Row, PayloadOf(Row), Header ? &*Header : nullptr)));
}

// Whether Stream, from its first byte, loads as the viewer loads it: none, or the message of
// the failure.
std::optional<std::string> LoadFailure(TStream& Stream) {
  try {
    Stream.SetPosition(0);
    TPortableNetworkGraphic Document;
    Document.LoadFromStream(Stream);
  } catch (const std::exception& E) {
    return E.what();
  }
  return std::nullopt;
}

} // namespace

TLayoutFile LayoutOfFile(const std::string& FileName) {
  TLayoutFile Result;
  Result.File = FileName;
  std::optional<std::string> Failure;
  try {
    OpenInputFile(FileName, [&](TStream& Input, int64_t Size) {
      if (Size < 0) {
        // What can be read once only is held whole.
        TMemoryStream Stream;
        ReadInput(Input, Size, Stream, TInputExtent::Whole);
        const std::span<const uint8_t> Bytes = Stream.Bytes();
        Result.Layout = WalkFileLayout(Bytes);
        AttachProblems(Result.Layout, ValidatePng(Bytes, InspectorCheckPolicy()).Problems);
        Result.Read = true;
        ReadLayoutFields(Result, [&](int64_t Offset, int64_t Count) {
          const auto Begin = Bytes.begin() + static_cast<std::ptrdiff_t>(Offset);
          return std::vector<uint8_t>(Begin, Begin + static_cast<std::ptrdiff_t>(Count));
        });
        Failure = LoadFailure(Stream);
        return;
      }
      // A file is walked and checked in bounded pieces, each payload with fields read on its
      // own: what the file holds beyond them (a long image-data run, a tail after IEND) costs
      // no memory, and loading it costs what the viewer's open costs.
      Result.Layout = WalkFileLayout(Input);
      AttachProblems(Result.Layout, CheckWithInspectorPolicy(Input, Size).Problems);
      Result.Read = true;
      ReadLayoutFields(Result, [&](int64_t Offset, int64_t Count) {
        std::vector<uint8_t> Payload(static_cast<size_t>(Count));
        Input.SetPosition(Offset);
        Input.ReadBuffer(Payload.data(), Count);
        return Payload;
      });
      Failure = LoadFailure(Input);
    });
  } catch (const std::exception& E) {
    Result.Error = E.what();
    return Result;
  }
  Result.Error = std::move(Failure);
  return Result;
}

void WriteLayoutText(std::ostream& Out, const TLayoutFile& File) {
  if (!File.Read)
    return;
  Out << File.File << ":\n";
  for (const TLayoutRow& Row : File.Layout.Rows)
    Out << LayoutRowText(Row) << '\n';
}

namespace {

std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08x", Value);
  return Text;
}

const char* RowTypeText(TLayoutRowKind Kind) {
  switch (Kind) {
  case TLayoutRowKind::Signature:
    return "signature";
  case TLayoutRowKind::AfterIend:
    return "(after IEND)";
  case TLayoutRowKind::Truncated:
    return "(truncated)";
  case TLayoutRowKind::Chunk:
    break;
  }
  return "";
}

} // namespace

nlohmann::ordered_json LayoutToJson(TLayoutFile&& File) {
  nlohmann::ordered_json Object;
  Object["file"] = File.File;
  Object["ok"] = !File.Failed();
  Object["error"] = File.Error ? nlohmann::ordered_json(*File.Error) : nullptr;
  auto& Rows = Object["layout"] = nlohmann::ordered_json::array();
  for (size_t I = 0; I < File.Layout.Rows.size(); ++I) {
    const TLayoutRow& Row = File.Layout.Rows[I];
    nlohmann::ordered_json Item;
    Item["offset"] = Row.Offset;
    Item["stored_length"] = Row.StoredLength;
    if (Row.IsChunk()) {
      Item["type"] = LayoutTypeText(Row.Type);
      Item["crc"] = Hex32(Row.StoredCrc);
      if (!Row.CrcMatches())
        Item["computed_crc"] = Hex32(Row.ComputedCrc);
    } else {
      Item["type"] = RowTypeText(Row.Kind);
      Item["crc"] = nullptr;
    }
    Item["ancillary"] = Row.IsChunk() && Row.Ancillary();
    Item["private"] = Row.IsChunk() && Row.Private();
    Item["reserved"] = Row.IsChunk() && Row.Reserved();
    Item["safe_to_copy"] = Row.IsChunk() && Row.SafeToCopy();
    Item["summary"] = Row.Summary;
    Item["fields"] =
        FieldsToJson(I < File.Fields.size() ? std::move(File.Fields[I]) : TChunkFields{});
    auto& Problems = Item["problems"] = nlohmann::ordered_json::array();
    for (const TPngProblem& Problem : Row.Problems)
      Problems.push_back({{"offset", Problem.Offset},
                          {"chunk", Problem.Chunk},
                          {"severity", SeverityName(Problem.Severity)},
                          {"message", Problem.Message}});
    Rows.push_back(std::move(Item));
  }
  return Object;
}
