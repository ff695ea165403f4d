// Date-time values: a floating-point count of days from 30 December 1899 whose fraction is
// the time of day.
#pragma once

#include <cstdint>

using TDateTime = double;

// Raise EConvertError "Invalid argument to date encode" / "... time encode" for fields out of
// range (year 1..9999, a month and a day the month has; hour < 24, minute and second < 60,
// millisecond < 1000).
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Minute, int Second, int MilliSecond);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Result);

// A value that is not a number, or lies more than 10^9 days from the epoch, decodes to zero in
// every field.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Minute, int& Second, int& MilliSecond);

// Days from 30 December 1899 to a date of the proleptic Gregorian calendar, for any year from
// 1 on; the fields are not checked (a day beyond the month counts on into the next).
int64_t DaysFromEpoch(int Year, int Month, int Day);

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);
