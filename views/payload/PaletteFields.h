// Payload fields of the palette family: PLTE (entries), hIST (frequencies) and sPLT (a
// suggested palette: name, sample depth, entries).
#pragma once

#include "PayloadReader.h"

void ReadPaletteFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadHistogramFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadSuggestedPaletteFields(TPayloadReader& Reader, const THeaderInfo* Header);
