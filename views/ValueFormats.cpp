/*
 * Turns numbers, colours, dates and durations into text, with the locale's separator, names and
 * patterns handed in as a TViewLocale. FormatGeneral does the work for FormatFraction and
 * FormatTiming. A date from either source is first made a TBrokenDownTime by BreakDown, and
 * AppendPattern then writes it out by a strftime-like pattern, calling itself for conversions that
 * stand for other patterns. Only FromEnvironment and TTimingCounter look outside their arguments,
 * at the environment's locale and at the steady clock.
 */
#include "ValueFormats.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>

// --- Locale -------------------------------------------------------------------------------------

TViewLocale TViewLocale::FromEnvironment() {
  // Starts with the defaults of TViewLocale, which are returned unchanged if the locale cannot be
  // opened and otherwise fill in for items it leaves empty.
  TViewLocale Result;
  locale_t Loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (!Loc)
    return Result;
  // Returns a copy, since the text of nl_langinfo_l belongs to the C library and may not outlast a
  // later call or freelocale. Copying also makes it harmless that Fallback is the very member
  // being assigned.
  auto Item = [Loc](nl_item What, const std::string& Fallback) {
    const char* Text = nl_langinfo_l(What, Loc);
    return Text && *Text ? std::string(Text) : Fallback;
  };
  Result.DecimalSeparator = Item(RADIXCHAR, Result.DecimalSeparator);
  Result.ShortDateFormat = Item(D_FMT, Result.ShortDateFormat);
  Result.LongTimeFormat = Item(T_FMT, Result.LongTimeFormat);
  // The constants are listed one by one because POSIX does not promise that their values are
  // consecutive.
  static const nl_item Months[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item ShortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                          ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  // DAY_1 is Sunday, which agrees with WeekDay 0 in TBrokenDownTime.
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
  // These two do not go through Item: its fallback would put AM and PM into a locale that has
  // none.
  Result.TimeAmPm = {Am ? Am : "", Pm ? Pm : ""};
  freelocale(Loc);
  return Result;
}

// --- Value formats ------------------------------------------------------------------------------

std::string FormatDecimal(int64_t Value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code need not be checked. It writes no terminator, hence the string built
  // from two pointers.
  char Buffer[24];
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, R.ptr);
}

std::string FormatDecimal(uint64_t Value) {
  char Buffer[24];
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, R.ptr);
}

std::string FormatColor(const TRGB24& Color) {
  // Room for the #, six digits and the terminator. Red 255, green 128 and blue 0 give #FF8000.
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "#%02X%02X%02X", Color.R, Color.G, Color.B);
  return Buffer;
}

// Lets to_chars round, then takes its scientific text apart into sign, digits and exponent and
// puts the result together by hand, so the separator comes from the argument and not from the C
// locale.
std::string FormatGeneral(double Value, int Precision, int MinExponentDigits,
                          const std::string& DecimalSeparator) {
  if (std::isnan(Value))
    return "NAN";
  if (std::isinf(Value))
    return Value < 0 ? "-INF" : "INF";
  // Negative zero also compares equal to 0, so "-0" is not written.
  if (Value == 0)
    return "0";
  if (Precision < 1)
    Precision = 1;

  // Round to Precision significant digits once; the exponent after rounding decides the
  // notation, so 9.99995 at 4 digits becomes 10 in fixed notation.
  char Buffer[64];
  auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific,
                         Precision - 1);
  const std::string Sci(Buffer, R.ptr);
  const size_t EPos = Sci.find('e');
  int Exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped: "e+01" gives 1, "e-05"
  // gives -5.
  std::from_chars(Sci.data() + EPos + 1 + (Sci[EPos + 1] == '+'), Sci.data() + Sci.size(),
                  Exponent);
  const bool Negative = Sci[0] == '-';
  std::string Digits;
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I)
    if (Sci[I] >= '0' && Sci[I] <= '9')
      Digits += Sci[I];
  // One digit is always left. Zeros lost before the decimal point are put back below.
  while (Digits.size() > 1 && Digits.back() == '0')
    Digits.pop_back();

  std::string Result = Negative ? "-" : "";
  // With 4 digits, 123456 is rounded to 1.235e+05; its exponent 5 is not below 4, so it becomes
  // 1.235E5.
  if (Exponent >= -4 && Exponent < Precision) {
    if (Exponent >= 0) {
      const size_t IntDigits = static_cast<size_t>(Exponent) + 1;
      // 1500 has the digits "15" and exponent 3, so two zeros are added to make four places; 12.5
      // has "125" and exponent 1 and is split after "12".
      if (Digits.size() <= IntDigits) {
        Result += Digits + std::string(IntDigits - Digits.size(), '0');
      } else {
        Result += Digits.substr(0, IntDigits) + DecimalSeparator + Digits.substr(IntDigits);
      }
    } else {
      // 0.00123 has the digits "123" and exponent -3: two zeros follow the separator.
      Result +=
          "0" + DecimalSeparator + std::string(static_cast<size_t>(-Exponent - 1), '0') + Digits;
    }
    return Result;
  }
  Result += Digits.substr(0, 1);
  if (Digits.size() > 1)
    Result += DecimalSeparator + Digits.substr(1);
  Result += "E";
  if (Exponent < 0)
    Result += "-";
  std::string ExpText = FormatDecimal(static_cast<int64_t>(std::abs(Exponent)));
  if (static_cast<int>(ExpText.size()) < MinExponentDigits)
    ExpText.insert(0, static_cast<size_t>(MinExponentDigits) - ExpText.size(), '0');
  return Result + ExpText;
}

// Fifteen digits show the float's own rounding: 0.1f gives 0.100000001490116.
std::string FormatFraction(float Value, const TViewLocale& Locale) {
  return FormatGeneral(static_cast<double>(Value), 15, 0, Locale.DecimalSeparator);
}

// 12.3456 gives "12.35 ms", 12345.6 gives "1.235E0004 ms".
std::string FormatTiming(double Milliseconds, const TViewLocale& Locale) {
  return FormatGeneral(Milliseconds, 4, 4, Locale.DecimalSeparator) + " ms";
}

double TTimingCounter::ElapsedMilliseconds() const {
  using Clock = std::chrono::steady_clock;
  const int64_t Ticks = (Clock::now() - FStart).count();
  // Ticks per second; a clock that counts nanoseconds gives 1000000000, and 1500000 ticks are then
  // 1.5 ms.
  const int64_t Frequency = Clock::period::den / Clock::period::num;
  return static_cast<double>(Ticks * 1000) / static_cast<double>(Frequency);
}

namespace {

// Width is a minimum: a longer number is not cut.
std::string Padded(int Value, int Width, char Fill = '0') {
  std::string Text = FormatDecimal(static_cast<int64_t>(Value));
  if (static_cast<int>(Text.size()) < Width)
    Text.insert(0, static_cast<size_t>(Width) - Text.size(), Fill);
  return Text;
}

// WeekDay runs from 0 for Sunday to 6, YearDay from 1 for 1 January.
struct TBrokenDownTime {
  int Year, Month, Day, Hour, Minute, Second, MilliSecond, WeekDay, YearDay;
};

TBrokenDownTime BreakDown(const TDateTimeFields& F) {
  TBrokenDownTime T{F.Year, F.Month, F.Day, F.Hour, F.Minute, F.Second, F.MilliSecond, 0, 0};
  // Without a usable year and month, both derived fields stay 0 and DaysFromEpoch is not called.
  if (F.Year < 1 || F.Month < 1 || F.Month > 12)
    return T;
  // Day 0, 30 December 1899, was a Saturday.
  const int64_t DayNumber = DaysFromEpoch(F.Year, F.Month, F.Day);
  // Adding 7 keeps the sum positive, as the remainder of a negative day number is negative. Day 0
  // gives 6, Saturday; day -1 gives 5, Friday.
  T.WeekDay = static_cast<int>(((DayNumber % 7) + 7 + 6) % 7);
  T.YearDay = static_cast<int>(DayNumber - DaysFromEpoch(F.Year, 1, 1)) + 1;
  return T;
}

TBrokenDownTime BreakDown(TDateTime Value) {
  TDateTimeFields F;
  DecodeDate(Value, F.Year, F.Month, F.Day);
  DecodeTime(Value, F.Hour, F.Minute, F.Second, F.MilliSecond);
  return BreakDown(F);
}

void AppendPattern(std::string& Out, const std::string& Pattern, const TBrokenDownTime& T,
                   const TViewLocale& Locale, int Depth) {
  // %x and %X expand to the locale's own patterns; the depth bound keeps a pattern that names
  // itself from recursing without end.
  if (Depth > 4)
    return;
  // An impossible month gives an empty name instead of an index outside the array.
  auto Month = [&](const std::array<std::string, 12>& Names) {
    return T.Month >= 1 && T.Month <= 12 ? Names[static_cast<size_t>(T.Month - 1)] : "";
  };
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    // A % at the very end of the pattern has no conversion and is copied.
    if (C != '%' || I + 1 >= Pattern.size()) {
      Out += C;
      continue;
    }
    char Conv = Pattern[++I];
    // Modifiers are skipped without effect, so %-d still pads to two places.
    while ((Conv == 'E' || Conv == 'O' || Conv == '-' || Conv == '_' || Conv == '0' ||
            Conv == '^' || Conv == '#') &&
           I + 1 < Pattern.size())
      Conv = Pattern[++I];
    // Hours 0 and 12 both become 12, and 13 becomes 1.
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
      // No range check is needed: BreakDown leaves WeekDay between 0 and 6.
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
std::string FormatBrokenDown(const TBrokenDownTime& T, const TViewLocale& Locale) {
  std::string Out;
  AppendPattern(Out, Locale.ShortDateFormat, T, Locale, 0);
  // Milliseconds count too, so half a second past midnight still gets its time written.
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

// The fields do not pass through TDateTime, so second 60 stays 60.
std::string FormatDateTime(const TDateTimeFields& Fields, const TViewLocale& Locale) {
  return FormatBrokenDown(BreakDown(Fields), Locale);
}
