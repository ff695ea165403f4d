/*
 * Builds what is shown for a document's chunks: the list of chunk nodes and, for one chunk, a view
 * kind, two column titles, a status text and rows of text cells. The table ChunkKinds ties this
 * together: an entry pairs a class test with the functions that make the rows and the typed
 * fields, the first entry that matches is used, and OtherChunk serves chunks that match none.
 * Locale-dependent values are formatted with the separators, names and date patterns of a
 * TViewLocale that the caller passes in, so the process-wide C locale is neither read nor changed
 * by the formatting.
 */
#include "ChunkViews.h"

#include <type_traits>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>

// --- Locale -------------------------------------------------------------------------------------

TViewLocale TViewLocale::FromEnvironment() {
  // Starts from the default values of TViewLocale, which stay in place wherever the environment's
  // locale supplies nothing.
  TViewLocale Result;
  // The empty name selects the locale from the environment variables. newlocale makes a separate
  // object and leaves the global locale alone; it fails when the environment names a locale that
  // is not installed, and the defaults are then returned whole.
  locale_t Loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (!Loc)
    return Result;
  // Copies the text into a std::string, because the pointer from nl_langinfo_l belongs to Loc and
  // must not be used after freelocale. A missing or empty item keeps the fallback.
  auto Item = [Loc](nl_item What, const std::string& Fallback) {
    const char* Text = nl_langinfo_l(What, Loc);
    return Text && *Text ? std::string(Text) : Fallback;
  };
  Result.DecimalSeparator = Item(RADIXCHAR, Result.DecimalSeparator);
  Result.ShortDateFormat = Item(D_FMT, Result.ShortDateFormat);
  Result.LongTimeFormat = Item(T_FMT, Result.LongTimeFormat);
  // The constants are listed one by one because POSIX does not promise that they are consecutive
  // numbers.
  static const nl_item Months[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item ShortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                          ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  // DAY_1 is Sunday, so index 0 of the day names is Sunday; BreakDown counts its WeekDay the same
  // way.
  static const nl_item Days[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static const nl_item ShortDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                       ABDAY_5, ABDAY_6, ABDAY_7};
  for (int I = 0; I < 12; ++I) {
    Result.MonthNames[I] = Item(Months[I], Result.MonthNames[I]);
    Result.ShortMonthNames[I] = Item(ShortMonths[I], Result.ShortMonthNames[I]);
  }
  for (int I = 0; I < 7; ++I) {
    Result.DayNames[I] = Item(Days[I], Result.DayNames[I]);
    Result.ShortDayNames[I] = Item(ShortDays[I], Result.ShortDayNames[I]);
  }
  // A locale without a 12-hour clock has empty AM/PM strings; %p then writes nothing.
  const char* Am = nl_langinfo_l(AM_STR, Loc);
  const char* Pm = nl_langinfo_l(PM_STR, Loc);
  // Item is not used for these two, since it would replace an empty string with the default.
  Result.TimeAmPm = {Am ? Am : "", Pm ? Pm : ""};
  freelocale(Loc);
  return Result;
}

// --- Value formats ------------------------------------------------------------------------------

std::string FormatDecimal(int64_t Value) {
  // The longest value, -9223372036854775808, has 20 characters. to_chars writes no terminating
  // null, so the string is built from the pointer range. It also ignores the locale: no digit
  // grouping appears.
  char Buffer[24];
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, R.ptr);
}

// Separate from the signed version because values above the int64_t maximum would turn negative
// there; the longest value has 20 digits.
std::string FormatDecimal(uint64_t Value) {
  char Buffer[24];
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, R.ptr);
}

std::string FormatColor(const TRGB24& Color) {
  // Seven characters and the terminating null fill the buffer exactly, which holds for channels of
  // one byte each: 255, 0, 128 gives "#FF0080".
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "#%02X%02X%02X", Color.R, Color.G, Color.B);
  return Buffer;
}

// Formats much like printf's %G, but with a given decimal separator, no plus sign in the exponent
// and a chosen minimum of exponent digits. The value is rounded once by to_chars, taken apart into
// digits and exponent, and laid out again in fixed or scientific notation.
std::string FormatGeneral(double Value, int Precision, int MinExponentDigits,
                          const std::string& DecimalSeparator) {
  // NaN and the infinities must leave before the parsing below, which relies on finding an 'e' in
  // the text.
  if (std::isnan(Value))
    return "NAN";
  if (std::isinf(Value))
    return Value < 0 ? "-INF" : "INF";
  // Negative zero also compares equal to 0, so no "-0" is ever shown.
  if (Value == 0)
    return "0";
  if (Precision < 1)
    Precision = 1;

  // Round to Precision significant digits once; the exponent after rounding decides the
  // notation, so 9.99995 at 4 digits becomes 10 in fixed notation.
  char Buffer[64];
  // Precision - 1 digits after the point make Precision significant digits in all. The buffer has
  // room for a sign, the point, five exponent characters and up to 57 digits, so Precision must
  // stay within that; FormatFraction and FormatTiming pass 15 and 4.
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific,
                         Precision - 1);
  const std::string Sci(Buffer, R.ptr);
  const size_t EPos = Sci.find('e');
  int Exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a '+' is stepped over: "e+01" gives 1 and
  // "e-05" gives -5.
  std::from_chars(Sci.data() + EPos + 1 + (Sci[EPos + 1] == '+'), Sci.data() + Sci.size(),
                  Exponent);
  const bool Negative = Sci[0] == '-';
  std::string Digits;
  // Keeps the digits and drops the point, so "1.000e+01" leaves "1000", which the next loop trims
  // to "1".
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I)
    if (Sci[I] >= '0' && Sci[I] <= '9')
      Digits += Sci[I];
  while (Digits.size() > 1 && Digits.back() == '0')
    Digits.pop_back();

  std::string Result = Negative ? "-" : "";
  // Fixed notation covers exponents from -4 to Precision - 1: 0.0001 stays as it is, while 0.00001
  // becomes "1E-5" when no exponent padding is asked for.
  if (Exponent >= -4 && Exponent < Precision) {
    if (Exponent >= 0) {
      const size_t IntDigits = static_cast<size_t>(Exponent) + 1;
      if (Digits.size() <= IntDigits) {
        // Puts back the zeros that trimming removed from the integer part: digits "1" with
        // exponent 1 need two integer digits and give "10".
        Result += Digits + std::string(IntDigits - Digits.size(), '0');
      } else {
        // Digits "12345" with exponent 2 split after the third digit, as in 123.45.
        Result += Digits.substr(0, IntDigits) + DecimalSeparator + Digits.substr(IntDigits);
      }
    } else {
      // Exponent -3 with the digit "5" puts two zeros behind the separator, as in 0.005.
      Result +=
          "0" + DecimalSeparator + std::string(static_cast<size_t>(-Exponent - 1), '0') + Digits;
    }
    return Result;
  }
  // At 4 digits 1234567 arrives here as digits "1235" and exponent 6, and becomes "1.235E6", or
  // "1.235E0006" with four exponent digits.
  Result += Digits.substr(0, 1);
  if (Digits.size() > 1)
    Result += DecimalSeparator + Digits.substr(1);
  Result += "E";
  if (Exponent < 0)
    Result += "-";
  std::string ExpText = FormatDecimal(static_cast<int64_t>(std::abs(Exponent)));
  // The sign was written before, so only the digits count towards the minimum width.
  if (static_cast<int>(ExpText.size()) < MinExponentDigits)
    ExpText.insert(0, static_cast<size_t>(MinExponentDigits) - ExpText.size(), '0');
  return Result + ExpText;
}

std::string FormatFraction(float Value, const TViewLocale& Locale) {
  // Fifteen digits are more than a float holds, so the float's own rounding becomes visible: the
  // float nearest to 0.45455 prints as 0.454549998 and further digits. The typed fields divide in
  // double and do not show this.
  return FormatGeneral(static_cast<double>(Value), 15, 0, Locale.DecimalSeparator);
}

std::string FormatTiming(double Milliseconds, const TViewLocale& Locale) {
  // Four significant digits and at least four exponent digits: 12.3456 gives "12.35 ms" and
  // 0.00001234 gives "1.234E-0005 ms".
  return FormatGeneral(Milliseconds, 4, 4, Locale.DecimalSeparator) + " ms";
}

// Uses the steady clock, so a change of the system time cannot bend or reverse a measurement.
double TTimingCounter::ElapsedMilliseconds() const {
  using Clock = std::chrono::steady_clock;
  const int64_t Ticks = (Clock::now() - FStart).count();
  // Ticks per second. With nanosecond ticks this is 1000000000, and 2500000 ticks come out as 2.5
  // ms. The integer product with 1000 leaves room for about 106 days of such ticks.
  const int64_t Frequency = Clock::period::den / Clock::period::num;
  return static_cast<double>(Ticks * 1000) / static_cast<double>(Frequency);
}

namespace {

// Fills on the left up to Width and never cuts: 7 at width 2 gives "07", while 123 stays "123".
std::string Padded(int Value, int Width, char Fill = '0') {
  std::string Text = FormatDecimal(static_cast<int64_t>(Value));
  if (static_cast<int>(Text.size()) < Width)
    Text.insert(0, static_cast<size_t>(Width) - Text.size(), Fill);
  return Text;
}

// A date and time split into the parts that the pattern conversions need. WeekDay counts from 0
// for Sunday and YearDay from 1 for 1 January.
struct TBrokenDownTime {
  int Year, Month, Day, Hour, Minute, Second, MilliSecond, WeekDay, YearDay;
};

TBrokenDownTime BreakDown(const TDateTimeFields& F) {
  TBrokenDownTime T{F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.MilliSecond, 0, 0};
  // The day number is not computed for a year or month outside these limits. WeekDay and YearDay
  // then stay 0, and 0 is still a valid index into the day names.
  if (F.Year < 1 || F.Month < 1 || F.Month > 12)
    return T;
  // Day 0, 30 December 1899, was a Saturday.
  const int64_t DayNumber = DaysFromEpoch(F.Year, F.Month, F.Day);
  // The 6 places day 0 on Saturday, and day 1 gives (1 + 7 + 6) % 7 = 0, a Sunday. The extra 7 is
  // for dates before day 0, whose remainder is negative in C++: day -1 gives 12 % 7 = 5, a Friday.
  T.WeekDay = static_cast<int>(((DayNumber % 7) + 7 + 6) % 7);
  // The distance from 1 January of the same year, plus one so that this day itself is day 1.
  T.YearDay = static_cast<int>(DayNumber - DaysFromEpoch(F.Year, 1, 1)) + 1;
  return T;
}

// Splits the serial value first, then shares the weekday and day-of-year computation with the
// version for separate fields.
TBrokenDownTime BreakDown(TDateTime Value) {
  TDateTimeFields F;
  DecodeDate(Value, F.Year, F.Month, F.Day);
  DecodeTime(Value, F.Hour, F.Minute, F.Second, F.MilliSecond);
  return BreakDown(F);
}

// Interprets a strftime-style pattern and appends the result to Out. Names and nested patterns
// come from the Locale argument, and numbers are written as they stand in T without a range check.
// Combined conversions such as %T call the function again with Depth + 1.
void AppendPattern(std::string& Out, const std::string& Pattern, const TBrokenDownTime& T,
                   const TViewLocale& Locale, int Depth) {
  // %x and %X expand to the locale's own patterns; the depth bound keeps a pattern that names
  // itself from recursing without end.
  if (Depth > 4)
    return;
  // A month outside 1 to 12 gives an empty name instead of reading past the array.
  auto Month = [&](const std::array<std::string, 12>& Names) {
    return T.Month >= 1 && T.Month <= 12 ? Names[static_cast<size_t>(T.Month - 1)] : "";
  };
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    // A '%' that ends the pattern has no conversion after it and is copied like ordinary text.
    if (C != '%' || I + 1 >= Pattern.size()) {
      Out += C;
      continue;
    }
    char Conv = Pattern[++I];
    // Modifiers and flags are skipped without effect, so "%-d" on day 5 still writes "05" and
    // "%Ey" equals "%y". The length test keeps the index inside the pattern: if a modifier is the
    // last character, it becomes the conversion itself and ends up in the default case.
    while ((Conv == 'E' || Conv == 'O' || Conv == '-' || Conv == '_' || Conv == '0' ||
            Conv == '^' || Conv == '#') &&
           I + 1 < Pattern.size())
      Conv = Pattern[++I];
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int Hour12 = T.Hour % 12 == 0 ? 12 : T.Hour % 12;
    switch (Conv) {
    case 'd':
      Out += Padded(T.Day, 2);
      break;
    case 'e':
      Out += Padded(T.Day, 2, ' ');
      break;
    case 'm':
      Out += Padded(T.Month, 2);
      break;
    case 'y':
      // Adding 100 before the second remainder keeps the result within 0 to 99 for negative years
      // too: -1 gives 99.
      Out += Padded(((T.Year % 100) + 100) % 100, 2);
      break;
    case 'Y':
      Out += FormatDecimal(static_cast<int64_t>(T.Year));
      break;
    case 'C':
      Out += Padded(T.Year / 100, 2);
      break;
    case 'H':
      Out += Padded(T.Hour, 2);
      break;
    case 'k':
      Out += Padded(T.Hour, 2, ' ');
      break;
    case 'I':
      Out += Padded(Hour12, 2);
      break;
    case 'l':
      Out += Padded(Hour12, 2, ' ');
      break;
    case 'M':
      Out += Padded(T.Minute, 2);
      break;
    case 'S':
      Out += Padded(T.Second, 2);
      break;
    case 'p':
      // Midnight counts as AM and noon as PM. In a locale with empty strings this appends nothing.
      Out += Locale.TimeAmPm[T.Hour < 12 ? 0 : 1];
      break;
    case 'b':
    case 'h':
      Out += Month(Locale.ShortMonthNames);
      break;
    case 'B':
      Out += Month(Locale.MonthNames);
      break;
    case 'a':
      // There is no range check here, so WeekDay must be 0 to 6; BreakDown sees to that.
      Out += Locale.ShortDayNames[static_cast<size_t>(T.WeekDay)];
      break;
    case 'A':
      Out += Locale.DayNames[static_cast<size_t>(T.WeekDay)];
      break;
    case 'j':
      Out += Padded(T.YearDay, 3);
      break;
    case 'D':
      AppendPattern(Out, "%m/%d/%y", T, Locale, Depth + 1);
      break;
    case 'F':
      AppendPattern(Out, "%Y-%m-%d", T, Locale, Depth + 1);
      break;
    case 'T':
      AppendPattern(Out, "%H:%M:%S", T, Locale, Depth + 1);
      break;
    case 'R':
      AppendPattern(Out, "%H:%M", T, Locale, Depth + 1);
      break;
    case 'r':
      AppendPattern(Out, "%I:%M:%S %p", T, Locale, Depth + 1);
      break;
    case 'x':
      // This pattern comes from the locale and may itself contain %x or %X, which is the case that
      // Depth guards against.
      AppendPattern(Out, Locale.ShortDateFormat, T, Locale, Depth + 1);
      break;
    case 'X':
      AppendPattern(Out, Locale.LongTimeFormat, T, Locale, Depth + 1);
      break;
    case 'n':
      Out += '\n';
      break;
    case 't':
      Out += '\t';
      break;
    case '%':
      Out += '%';
      break;
    default:
      // An unsupported conversion stays visible in the output, percent sign included, rather than
      // vanishing: "%Q" is written as "%Q".
      Out += '%';
      Out += Conv;
      break;
    }
  }
}

} // namespace

std::string FormatDateTimePattern(const std::string& Pattern, TDateTime Value,
                                  const TViewLocale& Locale) {
  std::string Out;
  AppendPattern(Out, Pattern, BreakDown(Value), Locale, 0);
  return Out;
}

namespace {
// Writes the date, and the time after a space only when some part of it is not zero. A time of
// exactly midnight therefore shows as the date alone.
std::string FormatBrokenDown(const TBrokenDownTime& T, const TViewLocale& Locale) {
  std::string Out;
  AppendPattern(Out, Locale.ShortDateFormat, T, Locale, 0);
  if (T.Hour != 0 || T.Minute != 0 || T.Second != 0 || T.MilliSecond != 0) {
    Out += ' ';
    AppendPattern(Out, Locale.LongTimeFormat, T, Locale, 0);
  }
  return Out;
}
} // namespace

std::string FormatDateTime(TDateTime Value, const TViewLocale& Locale) {
  return FormatBrokenDown(BreakDown(Value), Locale);
}

// Works on the separate fields without a detour through TDateTime, so a second of 60, which PNG
// allows for leap seconds, is printed as it is.
std::string FormatDateTime(const TDateTimeFields& Fields, const TViewLocale& Locale) {
  return FormatBrokenDown(BreakDown(Fields), Locale);
}

// Each byte from 0x80 up becomes two bytes, since Latin-1 codes equal the first 256 Unicode code
// points. The reserved size is thus only a lower bound.
std::string Latin1ToUtf8(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  // Runs of ASCII are copied whole: a text of megabytes converts at the speed of a copy.
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80)
      continue;
    Out.append(Text, Run, I - Run);
    // The top two bits go into the first byte and the low six into the second: 0xE9 becomes 0xC3
    // 0xA9.
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
    Run = I + 1;
  }
  // Copies what follows the last converted byte. When that byte was the final one, Run equals the
  // size, which append accepts as an empty range.
  Out.append(Text, Run, std::string::npos);
  return Out;
}

// Copies valid UTF-8 sequences unchanged and puts one replacement character for every byte that
// belongs to none, so a sequence of three bytes cut off after two yields two replacements.
std::string ValidUtf8(const std::string& Text) {
  static const char Replacement[] = "\xEF\xBF\xBD";
  std::string Out;
  Out.reserve(Text.size());
  const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N) {
    const unsigned char C = P[I];
    // The length of the sequence C starts and the range its second byte must lie in, which
    // rules out overlong forms, surrogates and code points beyond U+10FFFF.
    size_t Length = 0;
    unsigned char Low = 0x80, High = 0xBF;
    if (C < 0x80) {
      Length = 1;
    } else if (C >= 0xC2 && C <= 0xDF) {
      Length = 2;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Length = 3;
      Low = C == 0xE0 ? 0xA0 : 0x80;
      High = C == 0xED ? 0x9F : 0xBF;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Length = 4;
      Low = C == 0xF0 ? 0x90 : 0x80;
      High = C == 0xF4 ? 0x8F : 0xBF;
    }
    // Length is still 0 for a stray continuation byte and for values that can start no sequence.
    // The size test comes before the loop, so P[I + K] stays inside the text.
    bool Valid = Length > 0 && N - I >= Length;
    for (size_t K = 1; Valid && K < Length; ++K) {
      const unsigned char Next = P[I + K];
      // Only the second byte has the narrowed range; later ones may be any continuation byte.
      Valid = K == 1 ? Next >= Low && Next <= High : Next >= 0x80 && Next <= 0xBF;
    }
    if (Valid) {
      Out.append(Text, I, Length);
      I += Length;
    } else {
      Out += Replacement;
      // Moves on by a single byte, so that a good character right after a broken start survives:
      // 0xC3 0x41 gives one replacement and then "A".
      ++I;
    }
  }
  return Out;
}

// --- Tree ---------------------------------------------------------------------------------------

std::vector<TChunkTreeNode> NamedSlotNodes(const TPortableNetworkGraphic& Document) {
  // The order of these nodes is fixed here and does not follow the chunks' order in the file;
  // empty slots get no node. The nodes hold plain pointers to the document's chunks, so they must
  // not be used once the document drops or replaces those chunks.
  std::vector<TChunkTreeNode> Nodes;
  auto Add = [&Nodes](const char* Name, TCustomChunk* Chunk) {
    if (Chunk)
      Nodes.push_back({Name, Chunk});
  };
  Add("PLTE", Document.PaletteChunk());
  Add("gAMA", Document.GammaChunk());
  Add("tIME", Document.TimeChunk());
  Add("sBIT", Document.SignificantBits());
  Add("cHRM", Document.ChromaChunk());
  Add("pHYs", Document.PhysicalDimensions());
  return Nodes;
}

std::vector<TChunkTreeNode> ChunkTreeNodes(const TPortableNetworkGraphic& Document) {
  std::vector<TChunkTreeNode> Nodes;
  // The header always comes first, then the filled slots, then the additional chunks in list
  // order. Names in that last group are read from the chunks themselves, hence the conversion to
  // UTF-8.
  Nodes.push_back({"IHDR", &Document.ImageHeader()});
  for (auto& Node : NamedSlotNodes(Document))
    Nodes.push_back(std::move(Node));
  for (const auto& Chunk : Document.AdditionalChunkList())
    Nodes.push_back({Latin1ToUtf8(Chunk->ChunkNameAsString()), Chunk.get()});
  return Nodes;
}

// --- Detail views -------------------------------------------------------------------------------

std::optional<std::string> ChunkStatusText(const TCustomChunk& Chunk) {
  // Chunks outside the TCustomDefinedChunk classes get no status text, which differs from an empty
  // one.
  if (!dynamic_cast<const TCustomDefinedChunk*>(&Chunk))
    return std::nullopt;
  return "Chunk Size: " + FormatDecimal(Chunk.ChunkSize());
}

namespace {
// A limit in whole mebibytes, as the reasons name them.
std::string Mebibytes(int64_t Bytes) {
  // The shift divides by 1048576 and drops any remainder: 8388608 gives "8 MiB". A limit that is
  // not a whole number of mebibytes would be shown rounded down.
  return FormatDecimal(Bytes >> 20) + " MiB";
}
} // namespace

std::string TextNotShownReason(const TCustomChunkPngText& Chunk) {
  // There is no default case, so a compiler that warns about unhandled enum values can point here
  // when a state is added. An inflated text has no reason to give and yields an empty string.
  switch (Chunk.GetTextState()) {
  case tsInflated:
    break;
  case tsUnknownMethod: {
    uint8_t Method = 0;
    if (auto* Z = dynamic_cast<const TChunkPngCompressedText*>(&Chunk))
      Method = Z->GetCompressionMethod();
    else if (auto* I = dynamic_cast<const TChunkPngInternationalText*>(&Chunk))
      Method = I->GetCompressionMethod();
    return "(text not shown: compression method " + FormatDecimal(Method) + " is unknown)";
  }
  case tsOverLimit:
    return "(text not shown: more than " + Mebibytes(MaxInflatedTextSize) +
           " inflated, over the limit per chunk)";
  case tsOverBudget:
    return "(text not shown: past the budget of " + Mebibytes(MaxInflatedDocumentSize) +
           " of inflated text per file)";
  }
  return {};
}

std::string RenderingIntentToString(uint8_t Value) {
  switch (Value) {
  case 0:
    return "Perceptual";
  case 1:
    return "Relative Colorimetric";
  case 2:
    return "Saturation";
  case 3:
    return "Absolute Colorimetric";
  default:
    // A value outside the four defined intents is shown as its number.
    return FormatDecimal(Value);
  }
}

namespace {

std::vector<TViewRow> HeaderRows(const TChunkPngImageHeader& H) {
  // The colour type and the interlace method are shown by name. The filter method cell is a fixed
  // text; the number stored in the chunk appears in the typed fields.
  return {{"Width", FormatDecimal(H.GetWidth())},
          {"Height", FormatDecimal(H.GetHeight())},
          {"Bit Depth", FormatDecimal(H.GetBitDepth())},
          {"Color Type", ColorTypeToString(H.GetColorType())},
          {"Compression Method", FormatDecimal(H.GetCompressionMethod())},
          {"Filter Method", "Adaptive"},
          {"Interlace Method", InterlaceMethodToString(H.GetInterlaceMethod())}};
}

std::vector<TViewRow> PaletteRows(const TChunkPngPalette& Palette) {
  std::vector<TViewRow> Rows;
  const auto Entries = Palette.Entries();
  Rows.reserve(Entries.size());
  // The first column is the palette index, counted from 0.
  for (size_t K = 0; K < Entries.size(); ++K)
    Rows.push_back({FormatDecimal(static_cast<uint64_t>(K)), FormatColor(Entries[K])});
  return Rows;
}

std::vector<TViewRow> GammaRows(const TChunkPngGamma& Chunk, const TViewLocale& Locale) {
  return {{"Gamma", FormatFraction(Chunk.GetGammaAsSingle(), Locale)}};
}

// The row is built by moving its cells in: a text may be megabytes long.
TViewRow TextRow(const TCustomChunkPngText& Chunk) {
  const auto* International = dynamic_cast<const TChunkPngInternationalText*>(&Chunk);
  // The caption is the keyword with a differing translation in parentheses, as in "Title (Titel)".
  // The two are compared as raw bytes, before either is converted.
  std::string Caption = Latin1ToUtf8(Chunk.GetKeyword());
  // A translation that only repeats the keyword adds nothing.
  if (International && !International->GetTranslatedKeyword().empty() &&
      International->GetTranslatedKeyword() != Chunk.GetKeyword())
    Caption += " (" + ValidUtf8(International->GetTranslatedKeyword()) + ")";
  std::string Value;
  // A text that could not be inflated shows the reason in its value cell, so the row is never
  // missing.
  if (Chunk.GetTextState() != tsInflated)
    Value = TextNotShownReason(Chunk);
  else
    Value = International ? ValidUtf8(Chunk.GetText()) : Latin1ToUtf8(Chunk.GetText());
  TViewRow Row;
  Row.reserve(2);
  Row.push_back(std::move(Caption));
  Row.push_back(std::move(Value));
  return Row;
}

TDateTimeFields FieldsOf(const TChunkPngTime& Time) {
  // Runs before any field is read. Its result is not used, so it can stop the view only by
  // throwing, and such an exception passes on to the caller of ChunkViewRows.
  Time.CheckFields();
  TDateTimeFields F;
  F.Year = Time.GetYear();
  F.Month = Time.GetMonth();
  F.Day = Time.GetDay();
  F.Hour = Time.GetHour();
  F.Minute = Time.GetMinute();
  F.Second = Time.GetSecond();
  return F;
}

std::vector<TViewRow> TimeRows(const TChunkPngTime& Chunk, const TViewLocale& Locale) {
  return {{"Time", FormatDateTime(FieldsOf(Chunk), Locale)}};
}

// Wraps the single row in a list, the shape that the table of chunk kinds expects; all three text
// classes share it.
std::vector<TViewRow> TextRows(const TCustomChunkPngText& Text) {
  std::vector<TViewRow> Rows;
  Rows.push_back(TextRow(Text));
  return Rows;
}

std::vector<TViewRow> RenderingIntentRows(const TChunkPngStandardColorSpaceRGB& Chunk) {
  return {{"Rendering Indent", RenderingIntentToString(Chunk.GetRenderingIntent())}};
}

std::vector<TViewRow> HistogramRows(const TChunkPngImageHistogram& Histogram) {
  std::vector<TViewRow> Rows;
  const uint32_t Count = Histogram.GetCount();
  Rows.reserve(Count);
  // One row per histogram entry, with its index in the first column.
  for (uint32_t K = 0; K < Count; ++K)
    Rows.push_back(
        {FormatDecimal(K), FormatDecimal(Histogram.GetFrequency(static_cast<int32_t>(K)))});
  return Rows;
}

std::vector<TViewRow> BackgroundRows(const TChunkPngBackgroundColor& Chunk) {
  const TCustomPngBackgroundColor* B = Chunk.GetBackground();
  if (auto F04 = dynamic_cast<const TPngBackgroundColorFormat04*>(B))
    return {{"Grey", FormatDecimal(F04->GetGraySampleValue())}};
  if (auto F26 = dynamic_cast<const TPngBackgroundColorFormat26*>(B))
    return {{"Red", FormatDecimal(F26->GetRedSampleValue())},
            {"Blue", FormatDecimal(F26->GetBlueSampleValue())},
            {"Green", FormatDecimal(F26->GetGreenSampleValue())}};
  if (auto F3 = dynamic_cast<const TPngBackgroundColorFormat3*>(B))
    return {{"Palette Index", FormatDecimal(F3->GetPaletteIndex())}};
  // Without a known format object the view has no rows, but it is still a Background view with its
  // own columns.
  return {};
}

std::vector<TViewRow> SignificantBitsRows(const TChunkPngSignificantBits& Chunk) {
  const TCustomPngSignificantBits* S = Chunk.GetSignificantBits();
  if (auto F0 = dynamic_cast<const TPngSignificantBitsFormat0*>(S))
    return {{"Greyscale Bits", FormatDecimal(F0->GetGrayBits())}};
  if (auto F23 = dynamic_cast<const TPngSignificantBitsFormat23*>(S))
    return {{"Red Bits", FormatDecimal(F23->GetRedBits())},
            {"Green Bits", FormatDecimal(F23->GetGreenBits())},
            {"Blue Bits", FormatDecimal(F23->GetBlueBits())}};
  if (auto F4 = dynamic_cast<const TPngSignificantBitsFormat4*>(S))
    return {{"Greyscale Bits", FormatDecimal(F4->GetGrayBits())},
            {"Alpha Bits", FormatDecimal(F4->GetAlphaBits())}};
  if (auto F6 = dynamic_cast<const TPngSignificantBitsFormat6*>(S))
    return {{"Red Bits", FormatDecimal(F6->GetRedBits())},
            {"Green Bits", FormatDecimal(F6->GetGreenBits())},
            {"Blue Bits", FormatDecimal(F6->GetBlueBits())},
            {"Alpha Bits", FormatDecimal(F6->GetAlphaBits())}};
  // As for the background colour, an absent or unknown format gives an empty list and not an
  // error.
  return {};
}

std::vector<TViewRow> ChromaticitiesRows(const TChunkPngPrimaryChromaticities& C,
                                         const TViewLocale& L) {
  return {{"White X", FormatFraction(C.GetWhiteXAsSingle(), L)},
          {"White Y", FormatFraction(C.GetWhiteYAsSingle(), L)},
          {"Red X", FormatFraction(C.GetRedXAsSingle(), L)},
          {"Red Y", FormatFraction(C.GetRedYAsSingle(), L)},
          {"Green X", FormatFraction(C.GetGreenXAsSingle(), L)},
          {"Green Y", FormatFraction(C.GetGreenYAsSingle(), L)},
          {"Blue X", FormatFraction(C.GetBlueXAsSingle(), L)},
          {"Blue Y", FormatFraction(C.GetBlueYAsSingle(), L)}};
}

std::vector<TViewRow> PhysicalDimensionsRows(const TChunkPngPhysicalPixelDimensions& P) {
  return {{"Pixels per unit X", FormatDecimal(P.GetPixelsPerUnitX())},
          {"Pixels per unit Y", FormatDecimal(P.GetPixelsPerUnitY())}};
}

// Uses only what every chunk offers, so it serves both unknown chunks and known ones without a
// view of their own.
std::vector<TViewRow> GenericRows(const TCustomChunk& Chunk) {
  return {{"Chunk Name", Latin1ToUtf8(Chunk.ChunkNameAsString())},
          {"Chunk Size", FormatDecimal(Chunk.ChunkSize())}};
}

// --- The chunk kinds ----------------------------------------------------------------------------

using TViewColumns = std::array<const char*, 2>;
// The default titles for KindOf, and the answer of ChunkViewColumns for a kind that is not in the
// table.
constexpr TViewColumns NameValue = {"Name", "Value"};

// What the views know of one chunk class: the class test, the view it gets (kind, columns,
// rows) and its typed fields (ChunkFieldsOf, chosen by the class).
struct TChunkKindEntry {
  // Must have returned true for a chunk before Rows or Fields is called with it, because those
  // cast to the entry's class without a check.
  bool (*Is)(const TCustomChunk&);
  TChunkViewKind Kind;
  // Entries that share a Kind must have the same columns: ChunkViewColumns looks them up by kind
  // and takes the first entry it finds.
  TViewColumns Columns;
  std::vector<TViewRow> (*Rows)(const TCustomChunk&, const TViewLocale&);
  TChunkFields (*Fields)(const TCustomChunk&);
};

// The entry of class T, whose rows come from RowsOf (with or without the locale).
template <class T, auto RowsOf>
constexpr TChunkKindEntry KindOf(TChunkViewKind Kind, TViewColumns Columns = NameValue) {
  // The three lambdas capture nothing, so they convert to plain function pointers and the entry
  // can be a compile-time constant. Each instantiation builds its own set for T.
  return {[](const TCustomChunk& Chunk) {
            if constexpr (std::is_same_v<T, TCustomChunk>)
              return true;
            else
              return dynamic_cast<const T*>(&Chunk) != nullptr;
          },
          Kind, Columns,
          [](const TCustomChunk& Chunk, const TViewLocale& Locale) {
            // Decided at compile time from the signature of RowsOf, so a rows function that needs
            // no locale can leave the parameter out.
            if constexpr (std::is_invocable_v<decltype(RowsOf), const T&, const TViewLocale&>)
              return RowsOf(static_cast<const T&>(Chunk), Locale);
            else
              return RowsOf(static_cast<const T&>(Chunk));
          },
          [](const TCustomChunk& Chunk) { return ChunkFieldsOf(static_cast<const T&>(Chunk)); }};
}

// Every chunk class the views know, in the order of the class tests: a chunk gets the first
// entry its class passes (a test also accepts subclasses, so the text chunks with fields of
// their own come before their common base). A new chunk kind adds its entry here, besides its
// registry entry in png/ChunkRegistry.cpp.
const TChunkKindEntry ChunkKinds[] = {
    KindOf<TChunkPngImageHeader, HeaderRows>(TChunkViewKind::Header),
    KindOf<TChunkPngPalette, PaletteRows>(TChunkViewKind::Palette, {"Index", "Color"}),
    KindOf<TChunkPngGamma, GammaRows>(TChunkViewKind::Gamma),
    KindOf<TChunkPngTime, TimeRows>(TChunkViewKind::Time),
    KindOf<TChunkPngInternationalText, TextRows>(TChunkViewKind::Text),
    KindOf<TChunkPngCompressedText, TextRows>(TChunkViewKind::Text),
    KindOf<TCustomChunkPngText, TextRows>(TChunkViewKind::Text),
    KindOf<TChunkPngStandardColorSpaceRGB, RenderingIntentRows>(TChunkViewKind::RenderingIntent),
    KindOf<TChunkPngImageHistogram, HistogramRows>(TChunkViewKind::Histogram,
                                                   {"Index", "Frequency"}),
    KindOf<TChunkPngBackgroundColor, BackgroundRows>(TChunkViewKind::Background),
    KindOf<TChunkPngPrimaryChromaticities, ChromaticitiesRows>(TChunkViewKind::Chromaticities),
    KindOf<TChunkPngPhysicalPixelDimensions, PhysicalDimensionsRows>(
        TChunkViewKind::PhysicalDimensions),
    KindOf<TChunkPngSignificantBits, SignificantBitsRows>(TChunkViewKind::SignificantBits),
    // Chunks with fields of their own and the generic view.
    KindOf<TChunkPngTransparency, GenericRows>(TChunkViewKind::Generic),
    KindOf<TChunkPngEmbeddedIccProfile, GenericRows>(TChunkViewKind::Generic),
    KindOf<TChunkPngImageOffset, GenericRows>(TChunkViewKind::Generic),
    KindOf<TChunkPngPixelCalibrator, GenericRows>(TChunkViewKind::Generic),
};

// Any other chunk (an unknown one): the generic view and its length.
constexpr TChunkKindEntry OtherChunk = KindOf<TCustomChunk, GenericRows>(TChunkViewKind::Generic);

// Returns the first entry whose test passes, or null for a class the table does not know. Callers
// that need an entry in any case use EntryOf.
const TChunkKindEntry* FindEntry(const TCustomChunk& Chunk) {
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Is(Chunk))
      return &Entry;
  return nullptr;
}

const TChunkKindEntry& EntryOf(const TCustomChunk& Chunk) {
  const TChunkKindEntry* Entry = FindEntry(Chunk);
  // Both the table and OtherChunk have static storage, so the reference stays valid for the whole
  // run.
  return Entry ? *Entry : OtherChunk;
}

} // namespace

bool HasChunkKind(const TCustomChunk& Chunk) {
  // Asks FindEntry and not EntryOf, whose fallback would make every chunk look known. A known
  // chunk may still have the Generic kind, so the kind alone cannot answer this question.
  return FindEntry(Chunk) != nullptr;
}

TChunkViewKind ChunkViewKind(const TCustomChunk& Chunk) {
  return EntryOf(Chunk).Kind;
}

std::vector<std::string> ChunkViewColumns(TChunkViewKind Kind) {
  // Searches by kind because no chunk is at hand. Several text entries share one kind, and the
  // first of them answers.
  for (const TChunkKindEntry& Entry : ChunkKinds)
    if (Entry.Kind == Kind)
      return {Entry.Columns[0], Entry.Columns[1]};
  return {NameValue[0], NameValue[1]};
}

std::vector<TViewRow> ChunkViewRows(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  // The entry found by the class test supplies the function, so its cast to the chunk's class
  // holds.
  return EntryOf(Chunk).Rows(Chunk, Locale);
}

TChunkFields ChunkFields(const TCustomChunk& Chunk) {
  // Takes no locale: the typed fields are the same for every user.
  return EntryOf(Chunk).Fields(Chunk);
}

TChunkView BuildChunkView(const TCustomChunk& Chunk, const TViewLocale& Locale) {
  TChunkView View;
  // The kind is set first because the columns are derived from it. If building the rows throws,
  // the exception leaves this function and no half-filled view is returned.
  View.Kind = ChunkViewKind(Chunk);
  View.Columns = ChunkViewColumns(View.Kind);
  View.StatusText = ChunkStatusText(Chunk);
  View.Rows = ChunkViewRows(Chunk, Locale);
  return View;
}
