// Payload fields of the image-geometry family: IHDR (the image's size and format), pHYs (pixel
// size, and dots per inch for the metre), oFFs (image position), sCAL (physical scale), sTER
// (stereo layout) and pCAL (pixel calibration with every parameter).
#pragma once

#include "PayloadReader.h"

void ReadImageHeaderFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadPhysicalDimensionsFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadImageOffsetFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadPhysicalScaleFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadStereoFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadPixelCalibrationFields(TPayloadReader& Reader, const THeaderInfo* Header);

// Pixels per metre as dots per inch with two decimals ("72.01" for 2835).
std::string DotsPerInch(uint32_t PixelsPerMetre);
