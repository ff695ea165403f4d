// Payload fields of eXIf: the byte order and the common tags (orientation, date and time,
// make, model, pixel dimensions, software), every other tag by number and type. The walk
// follows the first directory and the Exif and GPS directories it points to, at most
// MaxExifEntries entries in all and MaxExifDepth directories deep; it never reads outside the
// payload, and an offset or count that points outside gives a problem row.
#pragma once

#include "PayloadReader.h"

inline constexpr uint32_t MaxExifEntries = 4096;
inline constexpr int MaxExifDepth = 3;

void ReadExifFields(TPayloadReader& Reader, const THeaderInfo* Header);
