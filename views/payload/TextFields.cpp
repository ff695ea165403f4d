/*
 * Splits text and time payloads into rows. Strings that end at a NUL are read first, since their
 * length decides where the following fields start. Compressed text and the text of
 * ReadInternationalTextFields are not decoded; a row gives only their size and byte range.
 */
#include "TextFields.h"

#include "platform/Utf8.h"
#include "views/ValueFormats.h"

void ReadTextFields(TPayloadReader& Reader, const THeaderInfo*) {
  if (Reader.Latin1Terminated("Keyword", "keyword"))
    Reader.RestAsText("Text", "text");
}

void ReadCompressedTextFields(TPayloadReader& Reader, const THeaderInfo*) {
  // Both tests are needed, because a keyword without its NUL is returned although the reader has
  // failed.
  if (!Reader.Latin1Terminated("Keyword", "keyword") || Reader.Failed())
    return;
  static const char* const Methods[] = {"deflate"};
  // An unknown method still returns its value and gets the size row below; only a missing byte
  // stops here.
  if (!Reader.Named(1, "Compression Method", "compression_method", Methods))
    return;
  const size_t Size = Reader.Remaining();
  Reader.Add("Compressed Text", FormatDecimal(uint64_t(Size)) + " bytes", "compressed_length",
             int64_t(Size), Reader.Position(), Size);
}

void ReadTimeFields(TPayloadReader& Reader, const THeaderInfo*) {
  // The fields add up to 7 bytes; ExpectEnd reports anything beyond them.
  Reader.Unsigned(2, "Year", "year");
  Reader.Unsigned(1, "Month", "month");
  Reader.Unsigned(1, "Day", "day");
  Reader.Unsigned(1, "Hour", "hour");
  Reader.Unsigned(1, "Minute", "minute");
  Reader.Unsigned(1, "Second", "second");
  Reader.ExpectEnd();
}

void ReadInternationalTextFields(TPayloadReader& Reader, const THeaderInfo*) {
  if (!Reader.Latin1Terminated("Keyword", "keyword"))
    return;
  Reader.Unsigned(1, "Compression Flag", "compression_flag");
  static const char* const Methods[] = {"deflate"};
  Reader.Named(1, "Compression Method", "compression_method", Methods);
  // One test covers both reads above, since a failure in the first also makes the second give
  // nothing.
  if (Reader.Failed())
    return;
  // The language tag is ASCII (RFC 5646) and the translated keyword UTF-8; bytes that are
  // not valid UTF-8 are shown as U+FFFD.
  if (!Reader.Latin1Terminated("Language Tag", "language_tag", true, true) ||
      !Reader.Latin1Terminated("Translated Keyword", "translated_keyword", true, true) ||
      Reader.Failed())
    return;
  const size_t Size = Reader.Remaining();
  Reader.Add("Text", FormatDecimal(uint64_t(Size)) + " bytes", "text_length", int64_t(Size),
             Reader.Position(), Size);
}
