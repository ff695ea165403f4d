// Payload fields of the chunks whose layout follows the image's colour type: bKGD (background
// samples or palette index), sBIT (significant bits per channel) and tRNS (the grey or RGB key,
// or one alpha per palette entry). The layout of each kind per colour type is one table,
// SampleLayout; the detail views of the bKGD, sBIT and tRNS classes read their samples through
// it too.
#pragma once

#include "PayloadReader.h"

#include <span>

struct TSampleSlot {
  const char* Caption;
  const char* Key;
  uint8_t Width; // bytes in the payload
};

// The samples a bKGD, sBIT or tRNS payload holds for the colour type, in payload order; empty
// when the kind has no format for the colour type. The alpha list of a palette image's tRNS
// has no slots (its length is the payload's).
std::span<const TSampleSlot> SampleLayout(TChunkName Kind, uint8_t ColorType);

void ReadBackgroundFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadSignificantBitsFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadTransparencyFields(TPayloadReader& Reader, const THeaderInfo* Header);
