/*
 * Reads the chunks that describe an image's size, position, scale and calibration, each field in
 * payload order through the shared reader. Binary chunks are a plain run of numbers closed by
 * ExpectEnd, while the scale and calibration chunks carry numbers as text separated by NULs and
 * need checks of their own. Some rows are derived from others, such as dots per inch from pixels
 * per metre.
 */
#include "GeometryFields.h"

#include "platform/Utf8.h"
#include "views/ValueFormats.h"

std::string DotsPerInch(uint32_t PixelsPerMetre) {
  // An inch is 0.0254 m: hundredths of dots per inch are ppm * 254 / 100, rounded half up.
  const uint64_t Hundredths = (uint64_t{PixelsPerMetre} * 254 + 50) / 100;
  // The remainder loses its leading zero as a number, so it is padded: 2835 gives 7201 hundredths,
  // split into 72 and 1, and must read "72.01", not "72.1".
  std::string Fraction = FormatDecimal(Hundredths % 100);
  if (Fraction.size() < 2)
    Fraction.insert(0, "0");
  return FormatDecimal(Hundredths / 100) + "." + Fraction;
}

// Two four-byte sizes and five single bytes, 13 in all.
void ReadImageHeaderFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Unsigned(4, "Width", "width");
  Reader.Unsigned(4, "Height", "height");
  Reader.Unsigned(1, "Bit Depth", "bit_depth");
  // Colour types 1 and 5 do not exist in PNG; their empty entries keep the later names at the
  // right index, such as 6 for truecolour with alpha.
  static const char* const ColorTypes[] = {"greyscale",
                                           "",
                                           "truecolour",
                                           "indexed",
                                           "greyscale with alpha",
                                           "",
                                           "truecolour with alpha"};
  Reader.Named(1, "Color Type", "color_type", ColorTypes);
  static const char* const Compressions[] = {"deflate"};
  Reader.Named(1, "Compression Method", "compression_method", Compressions);
  static const char* const Filters[] = {"adaptive"};
  Reader.Named(1, "Filter Method", "filter_method", Filters);
  static const char* const Interlaces[] = {"none", "Adam7"};
  Reader.Named(1, "Interlace Method", "interlace_method", Interlaces);
  Reader.ExpectEnd();
}

void ReadPhysicalDimensionsFields(TPayloadReader& Reader, const THeaderInfo*) {
  const auto X = Reader.Unsigned(4, "Pixels per unit X", "pixels_per_unit_x");
  const auto Y = Reader.Unsigned(4, "Pixels per unit Y", "pixels_per_unit_y");
  static const char* const Units[] = {"unknown", "metre"};
  const auto Unit = Reader.Named(1, "Unit", "unit", Units);
  // Only the metre gives a known size; with unit 0 the two numbers state just an aspect ratio. X
  // and Y are used unchecked, relying on the unit being present only when the fields before it
  // were read.
  if (Unit && *Unit == 1) {
    const std::string XDpi = DotsPerInch(*X), YDpi = DotsPerInch(*Y);
    // Uses the same rounding as DotsPerInch, so the typed value agrees with the text; a change to
    // one formula has to be made in both.
    auto Number = [](uint32_t Ppm) {
      return FixedNumber(int64_t((uint64_t{Ppm} * 254 + 50) / 100), 2);
    };
    Reader.Add("Dots per inch X", XDpi, "dots_per_inch_x", Number(*X), 0, 0);
    Reader.Add("Dots per inch Y", YDpi, "dots_per_inch_y", Number(*Y), 0, 0);
  }
  Reader.ExpectEnd();
}

// The positions are signed, since an image may lie left of or above the page's origin.
void ReadImageOffsetFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Signed32("Position X", "x");
  Reader.Signed32("Position Y", "y");
  static const char* const Units[] = {"pixel", "micrometre"};
  Reader.Named(1, "Unit", "unit", Units);
  Reader.ExpectEnd();
}

namespace {
// An ASCII floating-point number of sCAL: digits, an optional point and fraction, an optional
// exponent; positive.
bool IsScaleNumber(const std::string& Text) {
  // Digits counts both sides of the point together, so "5." and ".5" pass while "." does not. A
  // leading sign stops the scan at once and is refused for lack of digits.
  size_t I = 0, Digits = 0;
  while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9')
    ++I, ++Digits;
  if (I < Text.size() && Text[I] == '.')
    for (++I; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I)
      ++Digits;
  if (Digits == 0)
    return false;
  if (I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
    // An exponent mark needs at least one digit after its optional sign: "1e-3" passes, "1e" and
    // "1e+" do not.
    ++I;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-'))
      ++I;
    size_t Exponent = 0;
    for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I)
      ++Exponent;
    if (Exponent == 0)
      return false;
  }
  // The scan must have used up the whole text, so a trailing unit as in "1.5m" is refused.
  return I == Text.size() && Text.find_first_not_of("0.eE+-") != std::string::npos;
}
} // namespace

void ReadPhysicalScaleFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Units[] = {"", "metre", "radian"};
  if (!Reader.Named(1, "Unit", "unit", Units))
    return;
  // Both positions are kept before reading, because the checks run only after both rows exist and
  // their problem rows must point back at the text.
  const size_t WidthAt = Reader.Position();
  const auto Width = Reader.Latin1Terminated("Pixel Width", "pixel_width");
  if (!Width)
    return;
  // The height has no terminator and takes the rest of the payload. An empty one fails the number
  // check.
  const size_t HeightAt = Reader.Position();
  const std::string Height = Reader.RestAsText("Pixel Height", "pixel_height");
  if (!IsScaleNumber(*Width))
    Reader.Problem("the pixel width is no positive number", WidthAt, Width->size());
  if (!IsScaleNumber(Height))
    Reader.Problem("the pixel height is no positive number", HeightAt, Height.size());
}

void ReadStereoFields(TPayloadReader& Reader, const THeaderInfo*) {
  static const char* const Modes[] = {"cross-fuse layout", "diverging-fuse layout"};
  Reader.Named(1, "Mode", "mode", Modes);
  Reader.ExpectEnd();
}

void ReadPixelCalibrationFields(TPayloadReader& Reader, const THeaderInfo*) {
  if (!Reader.Latin1Terminated("Calibration Name", "calibration_name"))
    return;
  Reader.Signed32("Original Zero", "x0");
  Reader.Signed32("Original Maximum", "x1");
  static const char* const Equations[] = {"linear", "base-e exponential",
                                          "arbitrary-base exponential", "hyperbolic"};
  // Indexed by equation type like the names above it, so the two tables must stay in step.
  static const uint32_t ParameterCounts[] = {2, 3, 4, 4};
  const auto Equation = Reader.Named(1, "Equation Type", "equation_type", Equations);
  const auto Count = Reader.Unsigned(1, "Parameters", "parameter_count");
  if (!Equation || !Count)
    return;
  // The first condition also guards the table index; an unknown equation type skips the check. A
  // mismatch is only reported, and the parameters are still read by the declared count.
  if (*Equation < 4 && *Count != ParameterCounts[*Equation])
    Reader.Problem("equation type " + FormatDecimal(*Equation) + " takes " +
                   FormatDecimal(ParameterCounts[*Equation]) + " parameters, not " +
                   FormatDecimal(*Count));
  // The unit name ends at a NUL; the parameters are separated by NULs, the last one ends with
  // the payload.
  if (!Reader.Latin1Terminated("Unit Name", "unit_name", *Count > 0))
    return;
  std::vector<std::string> Parameters;
  // A count of 0 skips the loop and leaves an empty list. After a failed read the loop stops, and
  // the parameters read so far are kept.
  for (uint32_t K = 0; K < *Count && !Reader.Failed(); ++K) {
    const bool Last = K + 1 == *Count;
    // Catches a count larger than the parameters present: with a count of 3 and two parameters,
    // the message names parameter 2, as they are numbered from 0.
    if (Reader.AtEnd()) {
      Reader.Problem("the payload ends before parameter " + FormatDecimal(K));
      break;
    }
    // The last parameter may end with the payload instead of a NUL. Its row gets no key, because
    // the values are added together as one list below.
    const auto Text = Reader.Latin1Terminated("Parameter " + FormatDecimal(K), {}, !Last);
    if (Text)
      Parameters.push_back(Latin1ToUtf8(*Text));
    if (Last && !Reader.AtEnd())
      Reader.Problem("more parameters than the count of " + FormatDecimal(*Count));
  }
  Reader.Add({}, {}, "parameters", std::move(Parameters), 0, 0);
}
