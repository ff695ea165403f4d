// Walks the fuzz bytes as the File Layout mode and pnglumora-info --layout do, with the
// checker's problems attached, every chunk's typed fields, detail rows and first hex page. The
// rows must cover the bytes end to end, each problem must land on one row, and the walk from a
// stream must equal the walk from memory. Nothing here may throw.
#include "png/FileLayout.h"
#include "views/LayoutView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::span<const uint8_t> File(Data, Size);
  TFileLayout Layout = WalkFileLayout(File);
  if (Layout.Rows.empty() || Layout.FileSize != static_cast<int64_t>(Size))
    std::abort();
  for (size_t I = 1; I < Layout.Rows.size(); ++I)
    if (Layout.Rows[I].Offset != Layout.Rows[I - 1].End() &&
        Layout.Rows[I].Kind != TLayoutRowKind::Truncated)
      std::abort();
  if (Layout.Rows.back().End() != static_cast<int64_t>(Size) && Size >= 8)
    std::abort();

  TMemoryStream Stream;
  Stream.WriteBuffer(File);
  Stream.SetPosition(0);
  const TFileLayout FromStream = WalkFileLayout(Stream);
  if (FromStream.Rows.size() != Layout.Rows.size())
    std::abort();
  for (size_t I = 0; I < Layout.Rows.size(); ++I)
    if (LayoutRowText(FromStream.Rows[I]) != LayoutRowText(Layout.Rows[I]))
      std::abort();

  const TPngValidation Validation = ValidatePng(File);
  AttachProblems(Layout, Validation.Problems);
  size_t Attached = 0;
  std::optional<THeaderInfo> Header;
  for (const TLayoutRow& Row : Layout.Rows) {
    Attached += Row.Problems.size();
    std::span<const uint8_t> Payload;
    if (LayoutFieldsNeedPayload(Row))
      Payload =
          File.subspan(static_cast<size_t>(Row.Offset + 8), static_cast<size_t>(Row.StoredLength));
    if (!Header && Row.IsChunk() && Row.Is("IHDR"))
      Header = LayoutHeaderInfo(Payload); // the header of the chunks after it
    const TFieldRows Fields = LayoutFieldRows(Row, Payload, Header ? &*Header : nullptr);
    LayoutChunkFields(Row, Fields);
    for (const TLayoutDetailRow& Detail : LayoutDetailRows(Row, Fields))
      if (Detail.HasBytes() &&
          (Detail.Begin < Row.Offset || Detail.End > std::max(Row.End(), Row.Offset)))
        std::abort();
    const auto [First, Last] = HexPageBytes(Row.Offset, std::min<int64_t>(Row.End(), Size), 0);
    const std::string Text = HexPageText(
        First, File.subspan(static_cast<size_t>(First), static_cast<size_t>(Last - First)));
    for (const auto& [Position, Length] :
         HexHighlightSpans(First, Last - First, Row.Offset, Row.End()))
      if (Position < 0 || static_cast<size_t>(Position + Length) > Text.size())
        std::abort();
  }
  if (Attached != Validation.Problems.size())
    std::abort();
  return 0;
}
