/*
 * Builds the status bar's readout strings from values passed in, with no state kept between calls.
 * PixelReadoutText puts position and displayed colour first and appends what SamplesReadoutText
 * makes of the file's samples. PreviewPanelText then joins finished parts, so an empty string is
 * how a caller leaves one out.
 */
#include "PreviewReadout.h"

#include "platform/Exceptions.h"
#include "png/PngTypes.h"

#include <cmath>

std::string ZoomReadoutText(double Scale, bool Fitting) {
  // Rounding to tenths of a percent comes before the whole-number test, so both see the same
  // value: 0.125 gives 125 and "12.5", 0.9999 gives 1000 and "100".
  const double Tenths = std::round(Scale * 1000.0);
  std::string Percent = std::fmod(Tenths, 10.0) == 0.0 ? Format("%.0f", Tenths / 10.0)
                                                       : Format("%.1f", Tenths / 10.0);
  return (Fitting ? "Fit " : "Zoom ") + Percent + "%";
}

std::string SamplesReadoutText(const TPngPixelSamples& Samples) {
  const std::string Depth = " (" + std::to_string(Samples.BitDepth) + "-bit)";
  auto Values = [&Samples](int32_t Count) {
    std::string Text;
    for (int32_t C = 0; C < Count; ++C)
      Text += (C ? " " : "") + std::to_string(Samples.Values[C]);
    return Text;
  };
  std::string Text;
  switch (Samples.ColorType) {
  case ctGrayscale:
    Text = "grey " + Values(1) + Depth;
    break;
  case ctGrayscaleAlpha:
    Text = "grey, alpha " + Values(2) + Depth;
    break;
  case ctTrueColor:
    Text = "RGB " + Values(3) + Depth;
    break;
  case ctTrueColorAlpha:
    Text = "RGBA " + Values(4) + Depth;
    break;
  // Returns early, since a palette pixel reports its tRNS alpha as a number and must not also get
  // the key suffix below.
  case ctIndexedColor:
    Text = "index " + Values(1);
    if (Samples.Entry)
      Text +=
          Format(" = RGB %u %u %u", Samples.Entry->R, Samples.Entry->G, Samples.Entry->B) + Depth;
    else
      Text += " (not in the palette)";
    if (Samples.TransparencyAlpha)
      Text += ", tRNS alpha " + std::to_string(*Samples.TransparencyAlpha);
    return Text;
  default:
    return Text;
  }
  // An absent alpha does not compare equal to 0, so pixels without tRNS information get no suffix.
  if (Samples.TransparencyAlpha == 0)
    Text += ", tRNS key";
  return Text;
}

std::string PixelReadoutText(int32_t X, int32_t Y, TColor32 Displayed,
                             const std::optional<TPngPixelSamples>& Samples) {
  std::string Text = Format("x %d, y %d: ARGB %08X", X, Y, Displayed);
  if (Samples)
    Text += "; " + SamplesReadoutText(*Samples);
  return Text;
}

std::string PreviewPanelText(const std::string& Zoom, const std::string& Frame,
                             const std::string& Pixel) {
  std::string Text;
  for (const std::string* Part : {&Zoom, &Frame, &Pixel})
    if (!Part->empty())
      Text += (Text.empty() ? "" : "   ") + *Part;
  return Text;
}
