// Draws the PNG Lumora application icon and writes it into a hicolor icon theme tree: a PNG per
// size, encoded by this project's own encoder, and a scalable SVG of the same drawing.
//
//   lumora_make_icon HICOLOR-DIR           writes HICOLOR-DIR/<n>x<n>/apps/<id>.png for every
//                                          size and HICOLOR-DIR/scalable/apps/<id>.svg
//   lumora_make_icon --check HICOLOR-DIR   decodes the PNGs found there and compares them pixel
//                                          for pixel (and the SVG byte for byte) with a fresh
//                                          drawing; exits 1 on the first difference
//
// The picture: a violet tile holding a chunk tree (a root node, a stem and three coloured chunk
// bars) under a four-pointed star of light. All geometry and colour arithmetic is integer, so the
// 64-bit and the 32-bit builds draw identical pixels.
#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* IconName = "io.github.pnglumora.PNGLumora";
constexpr std::array<int32_t, 6> Sizes = {16, 32, 48, 64, 128, 256};
// Sub-samples per pixel along each axis.
constexpr int64_t SubSamples = 8;

// Coordinates are fixed point: the icon's edge is 256 design units of 256 steps each.
constexpr int64_t Unit = 256;
constexpr int64_t Edge = 256 * Unit;

struct TRgb {
  int64_t R, G, B;
};

struct TRoundRect {
  int64_t X0, Y0, X1, Y1, Radius; // design units
  TRgb Color;
};

// The drawing, in design units.
constexpr TRoundRect Tile = {16, 16, 240, 240, 48, {}};
constexpr TRgb TileTop = {96, 112, 255};
constexpr TRgb TileBottom = {52, 26, 126};

constexpr TRgb TreeColor = {255, 255, 255};
constexpr int64_t TreeAlpha = 245; // of 255
constexpr std::array<TRoundRect, 5> TreeParts = {{
    {52, 52, 92, 88, 8, TreeColor},    // root node
    {66, 86, 78, 202, 0, TreeColor},   // stem
    {66, 118, 112, 130, 0, TreeColor}, // connectors to the chunk bars
    {66, 154, 112, 166, 0, TreeColor},
    {66, 190, 112, 202, 0, TreeColor},
}};
constexpr std::array<TRoundRect, 3> ChunkBars = {{
    {104, 112, 204, 136, 12, {255, 202, 40}},
    {104, 148, 204, 172, 12, {38, 198, 218}},
    {104, 184, 204, 208, 12, {240, 98, 146}},
}};

constexpr int64_t StarX = 178, StarY = 70, StarOuter = 40, StarInner = 12;
constexpr TRgb StarColor = {255, 250, 228};
constexpr int64_t GlowRadius = 64;
constexpr TRgb GlowColor = {255, 240, 190};
constexpr int64_t GlowAlpha = 150; // of 255, at the centre

// The star's eight corners in fixed point: the points on the axes, the inner corners on the
// diagonals (1/sqrt(2) ~ 707/1000).
std::array<std::array<int64_t, 2>, 8> StarCorners() {
  const int64_t O = StarOuter * Unit;
  const int64_t I = StarInner * Unit * 707 / 1000;
  const int64_t X = StarX * Unit, Y = StarY * Unit;
  return {{{X, Y - O},
           {X + I, Y - I},
           {X + O, Y},
           {X + I, Y + I},
           {X, Y + O},
           {X - I, Y + I},
           {X - O, Y},
           {X - I, Y - I}}};
}

bool InRoundRect(const TRoundRect& R, int64_t X, int64_t Y) {
  const int64_t X0 = R.X0 * Unit, Y0 = R.Y0 * Unit, X1 = R.X1 * Unit, Y1 = R.Y1 * Unit;
  if (X < X0 || X >= X1 || Y < Y0 || Y >= Y1)
    return false;
  const int64_t Radius = R.Radius * Unit;
  const int64_t Dx = std::max<int64_t>({X0 + Radius - X, X - (X1 - Radius), 0});
  const int64_t Dy = std::max<int64_t>({Y0 + Radius - Y, Y - (Y1 - Radius), 0});
  return Dx * Dx + Dy * Dy <= Radius * Radius;
}

// Even-odd crossing test, exact in integers.
bool InPolygon(const std::array<std::array<int64_t, 2>, 8>& Corners, int64_t X, int64_t Y) {
  bool Inside = false;
  for (size_t I = 0, J = Corners.size() - 1; I < Corners.size(); J = I++) {
    const int64_t Xi = Corners[I][0], Yi = Corners[I][1];
    const int64_t Xj = Corners[J][0], Yj = Corners[J][1];
    if ((Yi > Y) == (Yj > Y))
      continue;
    // X lies left of the edge's crossing with the row: X - Xi < (Y - Yi)(Xj - Xi) / (Yj - Yi).
    const int64_t Lhs = (X - Xi) * (Yj - Yi);
    const int64_t Rhs = (Y - Yi) * (Xj - Xi);
    if (Yj > Yi ? Lhs < Rhs : Lhs > Rhs)
      Inside = !Inside;
  }
  return Inside;
}

// A premultiplied colour with 16-bit channels (0 .. 65535).
struct TPremultiplied {
  int64_t A = 0, R = 0, G = 0, B = 0;
};

// Paints Color at Alpha (0 .. 255) over Dest.
void PaintOver(TPremultiplied& Dest, const TRgb& Color, int64_t Alpha) {
  const int64_t A = Alpha * 257;
  const int64_t Keep = 65535 - A;
  Dest.R = Color.R * A / 255 + Dest.R * Keep / 65535;
  Dest.G = Color.G * A / 255 + Dest.G * Keep / 65535;
  Dest.B = Color.B * A / 255 + Dest.B * Keep / 65535;
  Dest.A = A + Dest.A * Keep / 65535;
}

TPremultiplied Sample(int64_t X, int64_t Y) {
  TPremultiplied Result;
  if (!InRoundRect(Tile, X, Y))
    return Result;
  const int64_t Top = Tile.Y0 * Unit, Height = (Tile.Y1 - Tile.Y0) * Unit;
  const int64_t T = (Y - Top) * 65536 / Height;
  const TRgb Gradient = {TileTop.R + (TileBottom.R - TileTop.R) * T / 65536,
                         TileTop.G + (TileBottom.G - TileTop.G) * T / 65536,
                         TileTop.B + (TileBottom.B - TileTop.B) * T / 65536};
  PaintOver(Result, Gradient, 255);

  // The glow falls off as (1 - d²/R²)², kept inside the tile.
  const int64_t Dx = X - StarX * Unit, Dy = Y - StarY * Unit;
  const int64_t R2 = GlowRadius * Unit * GlowRadius * Unit;
  const int64_t D2 = Dx * Dx + Dy * Dy;
  if (D2 < R2) {
    const int64_t F = (R2 - D2) * 65536 / R2;
    PaintOver(Result, GlowColor, GlowAlpha * F / 65536 * F / 65536);
  }

  for (const TRoundRect& Part : TreeParts)
    if (InRoundRect(Part, X, Y)) {
      PaintOver(Result, Part.Color, TreeAlpha);
      break;
    }
  for (const TRoundRect& Bar : ChunkBars)
    if (InRoundRect(Bar, X, Y))
      PaintOver(Result, Bar.Color, 255);
  static const auto Corners = StarCorners();
  if (InPolygon(Corners, X, Y))
    PaintOver(Result, StarColor, 255);
  return Result;
}

TColor32 Straight(const TPremultiplied& P) {
  const int64_t A = (P.A * 255 + 32767) / 65535;
  if (A == 0)
    return 0;
  auto Channel = [&](int64_t C) {
    return static_cast<TColor32>(std::min<int64_t>(255, (C * 255 + P.A / 2) / P.A));
  };
  return static_cast<TColor32>(A) << 24 | Channel(P.R) << 16 | Channel(P.G) << 8 | Channel(P.B);
}

void DrawIcon(TBitmap32& Bitmap, int32_t Size) {
  Bitmap.SetSize(Size, Size);
  const int64_t Steps = Size * SubSamples;
  for (int32_t Py = 0; Py < Size; ++Py) {
    TColor32* Row = Bitmap.ScanLine(Py);
    for (int32_t Px = 0; Px < Size; ++Px) {
      TPremultiplied Sum;
      for (int64_t Sy = 0; Sy < SubSamples; ++Sy)
        for (int64_t Sx = 0; Sx < SubSamples; ++Sx) {
          // The centre of the sub-sample, in fixed point.
          const int64_t X = ((Px * SubSamples + Sx) * 2 + 1) * Edge / (2 * Steps);
          const int64_t Y = ((Py * SubSamples + Sy) * 2 + 1) * Edge / (2 * Steps);
          const TPremultiplied S = Sample(X, Y);
          Sum.A += S.A, Sum.R += S.R, Sum.G += S.G, Sum.B += S.B;
        }
      const int64_t N = SubSamples * SubSamples;
      Row[Px] = Straight({Sum.A / N, Sum.R / N, Sum.G / N, Sum.B / N});
    }
  }
}

// ------------------------------------------------------------------------------------------------
// The scalable version: the same shapes as SVG, in a 256-unit view box.

std::string Number(int64_t FixedPoint) {
  char Buffer[32];
  const int64_t Hundredths = (FixedPoint * 100 + Unit / 2) / Unit;
  if (Hundredths % 100 == 0)
    std::snprintf(Buffer, sizeof Buffer, "%" PRId64, Hundredths / 100);
  else
    std::snprintf(Buffer, sizeof Buffer, "%" PRId64 ".%02" PRId64, Hundredths / 100,
                  Hundredths % 100);
  std::string Text = Buffer;
  if (Text.find('.') != std::string::npos && Text.back() == '0')
    Text.pop_back();
  return Text;
}

std::string Hex(const TRgb& C) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x", static_cast<unsigned>(C.R),
                static_cast<unsigned>(C.G), static_cast<unsigned>(C.B));
  return Buffer;
}

std::string Opacity(int64_t Alpha) {
  return Number(Alpha * Unit / 255);
}

std::string SvgRect(const TRoundRect& R, const std::string& Fill, const std::string& Extra = "") {
  std::string Text = "<rect x=\"" + Number(R.X0 * Unit) + "\" y=\"" + Number(R.Y0 * Unit) +
                     "\" width=\"" + Number((R.X1 - R.X0) * Unit) + "\" height=\"" +
                     Number((R.Y1 - R.Y0) * Unit) + "\"";
  if (R.Radius > 0)
    Text += " rx=\"" + Number(R.Radius * Unit) + "\"";
  return Text + " fill=\"" + Fill + "\"" + Extra + "/>\n";
}

std::string DrawSvg() {
  std::string Svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                    "viewBox=\"0 0 256 256\">\n<defs>\n"
                    "<linearGradient id=\"tile\" x1=\"0\" y1=\"" +
                    Number(Tile.Y0 * Unit) + "\" x2=\"0\" y2=\"" + Number(Tile.Y1 * Unit) +
                    "\" gradientUnits=\"userSpaceOnUse\">\n<stop offset=\"0\" stop-color=\"" +
                    Hex(TileTop) + "\"/>\n<stop offset=\"1\" stop-color=\"" + Hex(TileBottom) +
                    "\"/>\n</linearGradient>\n"
                    "<radialGradient id=\"glow\" cx=\"" +
                    Number(StarX * Unit) + "\" cy=\"" + Number(StarY * Unit) + "\" r=\"" +
                    Number(GlowRadius * Unit) + "\" gradientUnits=\"userSpaceOnUse\">\n";
  // (1 - t²)² at a few radii.
  for (int64_t Step = 0; Step <= 4; ++Step) {
    const int64_t T2 = Step * Step * 65536 / 16;
    const int64_t F = 65536 - T2;
    Svg += "<stop offset=\"" + Number(Step * Unit / 4) + "\" stop-color=\"" + Hex(GlowColor) +
           "\" stop-opacity=\"" + Opacity(GlowAlpha * F / 65536 * F / 65536) + "\"/>\n";
  }
  Svg += "</radialGradient>\n<clipPath id=\"inside\">\n" + SvgRect(Tile, "#000") +
         "</clipPath>\n</defs>\n";
  Svg += SvgRect(Tile, "url(#tile)");
  Svg += "<circle cx=\"" + Number(StarX * Unit) + "\" cy=\"" + Number(StarY * Unit) + "\" r=\"" +
         Number(GlowRadius * Unit) + "\" fill=\"url(#glow)\" clip-path=\"url(#inside)\"/>\n";
  Svg += "<g opacity=\"" + Opacity(TreeAlpha) + "\">\n";
  for (const TRoundRect& Part : TreeParts)
    Svg += SvgRect(Part, Hex(Part.Color));
  Svg += "</g>\n";
  for (const TRoundRect& Bar : ChunkBars)
    Svg += SvgRect(Bar, Hex(Bar.Color));
  Svg += "<polygon points=\"";
  bool First = true;
  for (const auto& Corner : StarCorners()) {
    if (!First)
      Svg += ' ';
    Svg += Number(Corner[0]) + "," + Number(Corner[1]);
    First = false;
  }
  Svg += "\" fill=\"" + Hex(StarColor) + "\"/>\n</svg>\n";
  return Svg;
}

// ------------------------------------------------------------------------------------------------

std::filesystem::path PngPath(const std::filesystem::path& Hicolor, int32_t Size) {
  const std::string Dir = std::to_string(Size) + "x" + std::to_string(Size);
  return Hicolor / Dir / "apps" / (std::string(IconName) + ".png");
}

std::filesystem::path SvgPath(const std::filesystem::path& Hicolor) {
  return Hicolor / "scalable" / "apps" / (std::string(IconName) + ".svg");
}

void Write(const std::filesystem::path& Hicolor) {
  for (const int32_t Size : Sizes) {
    TBitmap32 Bitmap;
    DrawIcon(Bitmap, Size);
    TPortableNetworkGraphic32 Png;
    Png.Assign(Bitmap);
    const std::filesystem::path Path = PngPath(Hicolor, Size);
    std::filesystem::create_directories(Path.parent_path());
    Png.SaveToFile(Path.string());
  }
  const std::filesystem::path Path = SvgPath(Hicolor);
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << DrawSvg();
}

// Returns the number of files that differ from a fresh drawing.
int Check(const std::filesystem::path& Hicolor) {
  int Failures = 0;
  for (const int32_t Size : Sizes) {
    const std::filesystem::path Path = PngPath(Hicolor, Size);
    TBitmap32 Expected;
    DrawIcon(Expected, Size);
    TBitmap32 Actual;
    try {
      TPortableNetworkGraphic32 Png;
      Png.LoadFromFile(Path.string());
      Actual.Assign(Png);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s: %s\n", Path.c_str(), E.what());
      ++Failures;
      continue;
    }
    if (Actual.GetWidth() != Size || Actual.GetHeight() != Size) {
      std::fprintf(stderr, "%s: %d x %d pixels, expected %d x %d\n", Path.c_str(),
                   Actual.GetWidth(), Actual.GetHeight(), Size, Size);
      ++Failures;
      continue;
    }
    for (int32_t I = 0; I < Size * Size; ++I)
      if (Actual.Bits()[I] != Expected.Bits()[I]) {
        std::fprintf(stderr, "%s: pixel (%d, %d) is %08x, a fresh drawing has %08x\n", Path.c_str(),
                     I % Size, I / Size, Actual.Bits()[I], Expected.Bits()[I]);
        ++Failures;
        break;
      }
  }
  const std::filesystem::path Path = SvgPath(Hicolor);
  std::ifstream In(Path, std::ios::binary);
  const std::string Svg((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (!In.is_open() || Svg != DrawSvg()) {
    std::fprintf(stderr, "%s: missing or different from a fresh drawing\n", Path.c_str());
    ++Failures;
  }
  return Failures;
}

} // namespace

int main(int argc, char* argv[]) {
  const bool CheckOnly = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !CheckOnly) {
    std::fprintf(stderr, "usage: %s [--check] HICOLOR-DIR\n", argv[0]);
    return 2;
  }
  try {
    if (CheckOnly) {
      const int Failures = Check(argv[2]);
      if (Failures > 0) {
        std::fprintf(stderr, "%d icon file(s) differ; regenerate them with %s %s\n", Failures,
                     argv[0], argv[2]);
        return 1;
      }
      return 0;
    }
    Write(argv[1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
