// What the viewer shows for a document and its chunks, as plain strings: the tree nodes of a
// document, the detail rows of every chunk kind, the status-bar text, and the number, colour,
// fraction, date-time and timing formats. Nothing here depends on a window framework, so the
// main window and the command-line tool produce the same texts from the same code.
//
// Every string returned is UTF-8. The 8-bit strings kept in chunks (keywords, texts, chunk
// names) are read as ISO 8859-1, the character set PNG prescribes for them; the text and the
// translated keyword of an iTXt chunk are UTF-8 already (invalid sequences are shown as U+FFFD).
#pragma once

#include "ChunkFields.h"
#include "platform/DateTime.h"
#include "png/PortableNetworkGraphic.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The user's formatting settings that the views depend on.
//
// Date and time patterns use the conversions of strftime: %d %e %m %y %Y %H %I %M %S %p %b %B
// %a %A %j %D %F %T %R %r %n %t %%; %x and %X stand for the short date and long time patterns;
// the E and O modifiers are accepted and ignored; anything else is copied as it is. The
// conversions are carried out here (not by the C library), so a fixed locale gives fixed texts.
struct TViewLocale {
  std::string DecimalSeparator = ".";
  std::string ShortDateFormat = "%m/%d/%y";
  std::string LongTimeFormat = "%H:%M:%S";
  std::array<std::string, 12> MonthNames = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Sunday first.
  std::array<std::string, 7> DayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 2> TimeAmPm = {"AM", "PM"};

  // The settings of the C locale (full stop, %m/%d/%y, %H:%M:%S, English names).
  static TViewLocale Fixed() { return {}; }
  // The settings of the locale the environment names (LC_ALL, LC_NUMERIC, LC_TIME, LANG), read
  // without changing the process's current C locale. An unknown locale name gives Fixed().
  static TViewLocale FromEnvironment();
};

// --- Value formats ------------------------------------------------------------------------------

// Base 10, no grouping, a minus sign for negative values.
std::string FormatDecimal(int64_t Value);
std::string FormatDecimal(uint64_t Value);
inline std::string FormatDecimal(int32_t Value) {
  return FormatDecimal(int64_t(Value));
}
inline std::string FormatDecimal(uint32_t Value) {
  return FormatDecimal(uint64_t(Value));
}
inline std::string FormatDecimal(uint16_t Value) {
  return FormatDecimal(uint64_t(Value));
}
inline std::string FormatDecimal(uint8_t Value) {
  return FormatDecimal(uint64_t(Value));
}

// "#RRGGBB", upper-case hexadecimal.
std::string FormatColor(const TRGB24& Color);

// General number format with Precision significant digits: trailing zeros dropped; fixed
// notation when 0.0001 <= |Value| and the value has at most Precision digits before the
// decimal point, otherwise scientific notation "dE[-]x" with at least MinExponentDigits
// exponent digits; 0 gives "0".
std::string FormatGeneral(double Value, int Precision, int MinExponentDigits,
                          const std::string& DecimalSeparator);

// A single-precision property value widened to double, 15 significant digits.
std::string FormatFraction(float Value, const TViewLocale& Locale);

// The fields of a date and time as they are written: second 60 (a leap second) and years
// beyond 9999 are shown as they are.
struct TDateTimeFields {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

// The short date, and unless the time of day is exactly midnight, a space and the long time.
std::string FormatDateTime(TDateTime Value, const TViewLocale& Locale);
// The same for fields that form a valid date (from year 1 on) and time.
std::string FormatDateTime(const TDateTimeFields& Fields, const TViewLocale& Locale);
// Pattern conversion as described at TViewLocale, for the date-time Value.
std::string FormatDateTimePattern(const std::string& Pattern, TDateTime Value,
                                  const TViewLocale& Locale);

// A duration in milliseconds: 4 significant digits, at least 4 exponent digits, then " ms".
std::string FormatTiming(double Milliseconds, const TViewLocale& Locale);

// Milliseconds from a high-resolution counter: the tick difference times 1000 as a 64-bit
// integer, divided as floating point by the counter's frequency.
class TTimingCounter {
public:
  TTimingCounter() : FStart(std::chrono::steady_clock::now()) {}
  double ElapsedMilliseconds() const;

private:
  std::chrono::steady_clock::time_point FStart;
};

// The bytes of an ISO 8859-1 string as UTF-8.
std::string Latin1ToUtf8(const std::string& Text);
// Text that should be UTF-8 with every byte that starts no valid UTF-8 sequence (overlong
// forms, surrogates and code points beyond U+10FFFF included) replaced by U+FFFD.
std::string ValidUtf8(const std::string& Text);

// --- Tree ---------------------------------------------------------------------------------------

struct TChunkTreeNode {
  std::string Text;    // UTF-8
  TCustomChunk* Chunk; // owned by the document
};

// The named-slot chunks of Document in tree order: PLTE, gAMA, tIME, sBIT, cHRM, pHYs. Empty
// slots are left out.
std::vector<TChunkTreeNode> NamedSlotNodes(const TPortableNetworkGraphic& Document);

// The children of the tree's root: "IHDR" with the header, the named slots, then every chunk of
// the additional list in list order under its chunk name. Image-data chunks get no node.
std::vector<TChunkTreeNode> ChunkTreeNodes(const TPortableNetworkGraphic& Document);

// --- Detail views -------------------------------------------------------------------------------

enum class TChunkViewKind {
  Header,
  Palette,
  Gamma,
  Time,
  Text,
  RenderingIntent,
  Histogram,
  Background,
  Chromaticities,
  PhysicalDimensions,
  SignificantBits,
  Generic
};

using TViewRow = std::vector<std::string>; // caption cell, then the value cells

struct TChunkView {
  TChunkViewKind Kind = TChunkViewKind::Generic;
  std::vector<std::string> Columns;
  std::vector<TViewRow> Rows;
  // "Chunk Size: N" for every chunk of a defined class; none for an unknown chunk, which leaves
  // the status bar as it was.
  std::optional<std::string> StatusText;
};

// The first view kind whose class test the chunk passes (a class test accepts subclasses).
TChunkViewKind ChunkViewKind(const TCustomChunk& Chunk);
// True when the chunk's class has an entry in the table of chunk kinds (every class but the
// unknown chunk should); such a chunk gets its own fields.
bool HasChunkKind(const TCustomChunk& Chunk);
// The column captions of a view: "Index"/"Color" for the palette, "Index"/"Frequency" for the
// histogram, "Name"/"Value" for every other view.
std::vector<std::string> ChunkViewColumns(TChunkViewKind Kind);
std::optional<std::string> ChunkStatusText(const TCustomChunk& Chunk);
// The rows of the chunk's view. A tIME chunk whose fields form no date or time raises the date
// or time conversion error (EConvertError); its own fields are shown otherwise, a leap second
// too. A text chunk shows its keyword (an iTXt's translated keyword after it in parentheses,
// unless it repeats the keyword) and its text, or why the text is not shown (see
// TextNotShownReason).
std::vector<TViewRow> ChunkViewRows(const TCustomChunk& Chunk, const TViewLocale& Locale);
// The chunk's values as typed fields (see ChunkFields.h); never raises.
TChunkFields ChunkFields(const TCustomChunk& Chunk);
// All of the above at once; raises as ChunkViewRows does.
TChunkView BuildChunkView(const TCustomChunk& Chunk, const TViewLocale& Locale);

// Why a compressed text is not shown, in parentheses: an unknown compression method, or more
// inflated text than one chunk or one file may hold. Empty for a text that is shown.
std::string TextNotShownReason(const TCustomChunkPngText& Chunk);

// The rendering-intent text of an sRGB value.
std::string RenderingIntentToString(uint8_t Value);
