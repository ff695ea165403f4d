/*
 * Reads the PNG chunks that carry over GIF extension data: the graphic control, the application
 * block and the plain text. Fields are taken in payload order through the shared reader, with the
 * application block's fixed part read directly from the payload and then skipped.
 */
#include "GifFields.h"

#include "views/ValueFormats.h"

#include <cstdio>

// Four bytes: the disposal method, the user input flag and a two-byte delay.
void ReadGifControlFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Disposals[] = {"none", "do not dispose", "restore to background",
                                          "restore to previous"};
  Reader.Named(1, "Disposal Method", "disposal_method", Disposals);
  Reader.Unsigned(1, "User Input", "user_input_flag");
  const size_t At = Reader.Position();
  // The delay is in hundredths of a second. The text shows seconds while the typed value keeps the
  // raw number: 250 reads as 2.5 seconds and stays 250.
  const auto Delay = Reader.Take(2, "the delay time");
  if (Delay)
    Reader.Add("Delay Time", FixedDecimal(*Delay, 2) + " s", "delay_time", int64_t{*Delay}, At, 2);
  Reader.ExpectEnd();
}

void ReadGifApplicationFields(TPayloadReader& Reader, const THeaderInfo*) {
  // Covers the 8-byte identifier and the 3-byte code, so both views below stay inside the payload.
  if (Reader.Remaining() < 11) {
    Reader.Problem("the payload has " + FormatDecimal(uint64_t(Reader.Remaining())) +
                       " bytes, fewer than the 11 of identifier and code",
                   0, Reader.Remaining());
    return;
  }
  const auto Bytes = Reader.Payload();
  const std::string Identifier = SignatureText(Bytes.first(8));
  Reader.Add("Application Identifier", Identifier, "application_identifier", Identifier, 0, 8);
  const std::string Code = SignatureText(Bytes.subspan(8, 3));
  Reader.Add("Authentication Code", Code, "authentication_code", Code, 8, 3);
  // The two fields above were read without moving the position. Skipping them makes Remaining the
  // size of the data alone: 3 for a payload of 14 bytes.
  Reader.Skip(11, "the identifier");
  const size_t Size = Reader.Remaining();
  Reader.Add("Application Data", FormatDecimal(uint64_t(Size)) + " bytes", "data_length",
             int64_t(Size), 11, Size);
}

namespace {
// Three bytes read as one number print as six hexadecimal digits, so FF 80 00 becomes "#FF8000".
// With the sign and the NUL this fills the 8-byte buffer exactly.
void Colour(TPayloadReader& Reader, const std::string& Name, const std::string& Key) {
  const size_t At = Reader.Position();
  const auto Value = Reader.Take(3, Name);
  if (!Value)
    return;
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%06X", unsigned{*Value});
  Reader.Add(Name, Text, Key, std::string(Text), At, 3);
}
} // namespace

// The fixed part takes 24 bytes: four four-byte numbers, two single bytes and two colours of
// three.
void ReadGifTextFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Unsigned(4, "Grid Left", "grid_left");
  Reader.Unsigned(4, "Grid Top", "grid_top");
  Reader.Unsigned(4, "Grid Width", "grid_width");
  Reader.Unsigned(4, "Grid Height", "grid_height");
  Reader.Unsigned(1, "Cell Width", "cell_width");
  Reader.Unsigned(1, "Cell Height", "cell_height");
  Colour(Reader, "Foreground Colour", "foreground_color");
  Colour(Reader, "Background Colour", "background_color");
  // The text has no length of its own and runs to the end, so it is read only if the fixed part
  // was complete.
  if (!Reader.Failed())
    Reader.RestAsText("Text", "text");
}
