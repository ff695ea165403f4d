// The texts of the preview's readout panel in the status bar: the zoom, the frame and the pixel
// under the mouse, with the file's own samples at that pixel. Plain strings, shared by the
// window and the tests.
#pragma once

#include "platform/Bitmap32.h"
#include "png32/FileSamples.h"

#include <cstdint>
#include <optional>
#include <string>

// "Zoom 200%", "Zoom 12.5%"; while fitting "Fit 37.5%". One decimal at most, none when whole.
std::string ZoomReadoutText(double Scale, bool Fitting);

// The file's samples of one pixel: "grey 7 (4-bit)", "grey, alpha 1234 65535 (16-bit)",
// "RGB 4660 22136 39612 (16-bit)", "RGBA 1 2 3 4 (8-bit)"; a palette pixel
// "index 5 = RGB 255 0 0 (8-bit)", "index 9 (not in the palette)", followed by
// ", tRNS alpha 128" when the file has a tRNS chunk; a grey or RGB pixel that matches the tRNS
// key colour ends in ", tRNS key".
std::string SamplesReadoutText(const TPngPixelSamples& Samples);

// "x 12, y 34: ARGB FF2040A0", then "; " and the samples when they are known.
std::string PixelReadoutText(int32_t X, int32_t Y, TColor32 Displayed,
                             const std::optional<TPngPixelSamples>& Samples);

// The panel's whole text: the parts that are not empty, three spaces between them.
std::string PreviewPanelText(const std::string& Zoom, const std::string& Frame,
                             const std::string& Pixel);
