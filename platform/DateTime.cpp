#include "DateTime.h"

#include "Exceptions.h"

#include <cmath>
#include <limits>

namespace {
// Days from 0001-01-01 to 1899-12-30.
constexpr int64_t DateDelta = 693593;
constexpr double MSecsPerDay = 86400000.0;
// Values beyond this many days decode to zeros: their day counts would not fit the arithmetic.
constexpr double MaxDays = 1.0e9;

int64_t DaysBeforeYear(int Year) {
  const int64_t Y = Year - 1;
  return Y * 365 + Y / 4 - Y / 100 + Y / 400;
}
} // namespace

bool IsLeapYear(int Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12)
    return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInMonth(Year, Month))
    return false;
  Result = static_cast<double>(DaysFromEpoch(Year, Month, Day));
  return true;
}

int64_t DaysFromEpoch(int Year, int Month, int Day) {
  int64_t Days = DaysBeforeYear(Year);
  for (int M = 1; M < Month && M <= 12; ++M)
    Days += DaysInMonth(Year, M);
  return Days + Day - 1 - DateDelta;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 ||
      MilliSecond < 0 || MilliSecond > 999)
    return false;
  Result = (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime Result = 0;
  if (!TryEncodeDate(Year, Month, Day, Result))
    throw EConvertError("Invalid argument to date encode");
  return Result;
}

TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond) {
  TDateTime Result = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MilliSecond, Result))
    throw EConvertError("Invalid argument to time encode");
  return Result;
}

namespace {
// Splits into whole days and a non-negative time-of-day part, the way a day count with a
// fraction is read for negative values too (the fraction is the time of day).
void Split(TDateTime Value, int64_t& Days, int64_t& MSecOfDay) {
  // Far outside the years 1..9999 (or not a number): no day count that fits an integer.
  if (!(std::fabs(Value) < MaxDays)) {
    Days = std::numeric_limits<int64_t>::min();
    MSecOfDay = 0;
    return;
  }
  const double WholeDays = std::trunc(Value);
  const double Fraction = std::fabs(Value - WholeDays);
  Days = static_cast<int64_t>(WholeDays);
  MSecOfDay = static_cast<int64_t>(std::llround(Fraction * MSecsPerDay));
  if (MSecOfDay >= 86400000) {
    MSecOfDay -= 86400000;
    Days += Value < 0 ? -1 : 1;
  }
}
} // namespace

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  int64_t Days = 0;
  int64_t MSec = 0;
  Split(Value, Days, MSec);
  if (Days == std::numeric_limits<int64_t>::min()) {
    Year = Month = Day = 0;
    return;
  }
  int64_t D = Days + DateDelta; // days since 0001-01-01
  if (D < 0) {
    Year = Month = Day = 0;
    return;
  }
  int Y = static_cast<int>(D / 366) + 1;
  while (DaysBeforeYear(Y + 1) <= D)
    ++Y;
  D -= DaysBeforeYear(Y);
  int M = 1;
  while (D >= DaysInMonth(Y, M)) {
    D -= DaysInMonth(Y, M);
    ++M;
  }
  Year = Y;
  Month = M;
  Day = static_cast<int>(D) + 1;
}

void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond) {
  int64_t Days = 0;
  int64_t MSec = 0;
  Split(Value, Days, MSec);
  Hour = static_cast<int>(MSec / 3600000);
  Minute = static_cast<int>(MSec / 60000 % 60);
  Second = static_cast<int>(MSec / 1000 % 60);
  MilliSecond = static_cast<int>(MSec % 1000);
}
