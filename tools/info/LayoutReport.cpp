#include "LayoutReport.h"

#include "InfoReport.h"
#include "views/LayoutView.h"

#include <cstdio>

TLayoutFile LayoutOfFile(const std::string& FileName) {
  TLayoutFile Result;
  Result.File = FileName;
  TMemoryStream Stream;
  try {
    ReadInputFile(FileName, Stream, TInputExtent::Whole);
  } catch (const std::exception& E) {
    Result.Error = E.what();
    return Result;
  }
  Result.Read = true;
  const std::span<const uint8_t> Bytes = Stream.Bytes();
  Result.Layout = WalkFileLayout(Bytes);
  AttachProblems(Result.Layout, ValidatePng(Bytes).Problems);

  // The first IHDR gives the image header the other chunks are read with (fcTL's frame is
  // checked against its canvas, tRNS and bKGD follow its colour type).
  const auto PayloadOf = [&](const TLayoutRow& Row) {
    return LayoutFieldsNeedPayload(Row) && Row.End() <= static_cast<int64_t>(Bytes.size())
               ? Bytes.subspan(static_cast<size_t>(Row.Offset + 8),
                               static_cast<size_t>(Row.StoredLength))
               : std::span<const uint8_t>();
  };
  std::optional<THeaderInfo> Header;
  for (const TLayoutRow& Row : Result.Layout.Rows)
    if (Row.IsChunk() && Row.Is("IHDR")) {
      Header = LayoutHeaderInfo(PayloadOf(Row));
      break;
    }
  for (const TLayoutRow& Row : Result.Layout.Rows)
    Result.Fields.push_back(
        LayoutChunkFields(Row, LayoutFieldRows(Row, PayloadOf(Row), Header ? &*Header : nullptr)));

  try {
    Stream.SetPosition(0);
    TPortableNetworkGraphic Document;
    Document.LoadFromStream(Stream);
  } catch (const std::exception& E) {
    Result.Error = E.what();
  }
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
