#include "Streams.h"

namespace check {

bool TStreamStage::ReportInflate(const TChunk& Chunk, const std::string& What,
                                 const TInflateOutcome& Outcome, int64_t Limit, bool LimitIsWarning,
                                 TPngProblemSeverity Broken) {
  const auto Problem = [&](std::string Message) {
    Add(Chunk.Offset, Chunk.Label, Broken, std::move(Message));
  };
  switch (Outcome.State) {
  case TInflateOutcome::isFailed:
    if (Outcome.ChecksumFailed)
      Problem(What + ": Adler-32 mismatch: stored " + Hex32(Outcome.StoredAdler) + ", computed " +
              Hex32(Outcome.ComputedAdler));
    else
      Problem(What + ": corrupt zlib stream (" + Outcome.Message + ")");
    return false;
  case TInflateOutcome::isRunning:
    Problem(What + ": the zlib stream is truncated");
    return false;
  case TInflateOutcome::isStopped:
    if (LimitIsWarning)
      Warning(Chunk, What + " inflates to more than " + std::to_string(Limit) +
                         " bytes: it is kept compressed and not shown");
    else
      Error(Chunk, What + " inflates to more than " + std::to_string(Limit) + " bytes");
    return false;
  case TInflateOutcome::isEnded:
    if (Outcome.TrailingInput > 0)
      Warning(Chunk,
              What + ": " + ByteCount(Outcome.TrailingInput) + " after the end of the zlib stream");
    return true;
  }
  return true;
}

} // namespace check
