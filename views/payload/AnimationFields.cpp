/*
 * Reads the payloads of the acTL, fcTL and fdAT chunks from front to back. The reader keeps the
 * position, so the order of the calls is the byte layout and must not change. Values come back as
 * optionals, and what is derived from them is added only when they were read.
 */
#include "AnimationFields.h"

#include "views/ValueFormats.h"

void ReadAnimationControlFields(TPayloadReader& Reader, const THeaderInfo*) {
  Reader.Unsigned(4, "Frames", "num_frames");
  // Noted before Take moves on, so the row points at the count itself.
  const size_t At = Reader.Position();
  const auto Plays = Reader.Take(4, "the play count");
  if (Plays)
    Reader.Add("Plays", *Plays == 0 ? "0 (without end)" : FormatDecimal(*Plays), "num_plays",
               int64_t{*Plays}, At, 4);
  Reader.ExpectEnd();
}

void ReadFrameControlFields(TPayloadReader& Reader, const THeaderInfo* Header) {
  Reader.Unsigned(4, "Sequence Number", "sequence_number");
  const auto Width = Reader.Unsigned(4, "Width", "width");
  const auto Height = Reader.Unsigned(4, "Height", "height");
  const auto X = Reader.Unsigned(4, "X Offset", "x_offset");
  const auto Y = Reader.Unsigned(4, "Y Offset", "y_offset");
  const auto Numerator = Reader.Unsigned(2, "Delay Numerator", "delay_num");
  const auto Denominator = Reader.Unsigned(2, "Delay Denominator", "delay_den");
  if (Numerator && Denominator) {
    // A denominator of 0 stands for 100 (hundredths of a second).
    const uint32_t Divisor = *Denominator == 0 ? 100 : *Denominator;
    const double Seconds = static_cast<double>(*Numerator) / Divisor;
    // The row covers both delay fields, the four bytes just read, so it must be added before the
    // next read. 1 over 0 gives 0.01 s.
    Reader.Add("Delay", ShortestDecimal(Seconds) + " s", "delay", Seconds, Reader.Position() - 4,
               4);
  }
  static const char* const Disposals[] = {"none", "background", "previous"};
  static const char* const Blends[] = {"source", "over"};
  Reader.Named(1, "Dispose Operation", "dispose_op", Disposals);
  Reader.Named(1, "Blend Operation", "blend_op", Blends);
  // Summed in 64 bits, since a large offset plus the width could wrap round in 32 and seem to fit.
  // The problem marks the 16 bytes after the sequence number.
  if (Header && Width && Height && X && Y &&
      (uint64_t{*X} + *Width > Header->Width || uint64_t{*Y} + *Height > Header->Height))
    Reader.Problem("the frame lies outside the " + FormatDecimal(Header->Width) + "x" +
                       FormatDecimal(Header->Height) + " canvas",
                   4, 16);
  Reader.ExpectEnd();
}

void ReadFrameDataFields(TPayloadReader& Reader, const THeaderInfo*) {
  if (!Reader.Unsigned(4, "Sequence Number", "sequence_number"))
    return;
  const size_t Size = Reader.Remaining();
  Reader.Add("Frame Data", FormatDecimal(uint64_t(Size)) + " bytes", "data_length", int64_t(Size),
             Reader.Position(), Size);
}
