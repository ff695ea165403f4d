// The formats of the values the views show: the user's locale settings, decimal numbers,
// colours, general floating-point numbers, dates and times by pattern, and durations. Plain
// functions of their arguments (the locale is passed in), free of any window framework.
#pragma once

#include "platform/DateTime.h"
#include "png/PngTypes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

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
