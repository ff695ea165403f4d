// Payload fields of the colour-space family: gAMA, cHRM, sRGB, iCCP (profile name, method, inflated
// size, the ICC header and the description tag's text), cICP (code points with their ITU-T
// H.273 names), mDCV (mastering display primaries, white point, luminances) and cLLI (content
// light levels).
#pragma once

#include "PayloadReader.h"

void ReadGammaFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadChromaticitiesFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadStandardRgbFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadIccProfileFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadCodingPointsFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadMasteringDisplayFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadLightLevelFields(TPayloadReader& Reader, const THeaderInfo* Header);

// The fields of an ICC profile's first bytes (Profile: at most the first MaxPayloadInflated
// bytes of the inflated profile): header values and the 'desc' tag's text.
void ReadIccHeaderFields(std::span<const uint8_t> Profile, TFieldRows& Rows);
