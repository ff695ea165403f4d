// Payload fields of the palette family: tRNS (the grey or RGB key, or one alpha per palette
// entry) and sPLT (a suggested palette: name, sample depth, entries).
#pragma once

#include "PayloadReader.h"

void ReadTransparencyFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadSuggestedPaletteFields(TPayloadReader& Reader, const THeaderInfo* Header);
