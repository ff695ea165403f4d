// Payload fields of the GIF conversion family: gIFg (graphic control), gIFx (application
// extension) and gIFt (plain text, deprecated).
#pragma once

#include "PayloadReader.h"

void ReadGifControlFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadGifApplicationFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadGifTextFields(TPayloadReader& Reader, const THeaderInfo* Header);
