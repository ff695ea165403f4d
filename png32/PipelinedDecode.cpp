/*
 * Decides when reading ahead is worth a thread, and runs that thread against its reader over a
 * ring of slots. Work fills slot I % Held and counts it in FFilled; Read empties slots in the same
 * order and counts them in FConsumed. FLock guards the counters and flags, while slot bytes are
 * copied outside it, since the counters tell which side owns a slot. Source belongs to the thread
 * until Finish has joined it.
 */
#include "PipelinedDecode.h"

#include "platform/Exceptions.h"
#include "png/InflateStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool PipelinePays(int64_t Compressed, int64_t Inflated, int32_t PixelByteSize, bool Interlaced) {
  if (Inflated < PipelinedImageData || Compressed <= 0 || std::thread::hardware_concurrency() < 2)
    return false;
  // The division truncates, so data inflating 16.9 times still counts as 16 and passes.
  if (TInflateStream::UsesIsal())
    return Inflated / Compressed <= PipelinedRatio;
  return PixelByteSize > 4 || Interlaced;
}

TPipelinedStream::TPipelinedStream(TStream& Source, std::vector<int64_t> Reads)
    : FSource(Source), FReads(std::move(Reads)), FSize(Source.GetSize()) {
  int64_t Largest = 1;
  for (const int64_t Read : FReads)
    Largest = std::max(Largest, Read);
  // Reads of at most 5000 bytes get 1048576 / 5000 = 209 slots; at 300000 bytes the quotient 3 is
  // raised to MinSlots.
  const int64_t Count = std::clamp<int64_t>(AheadBytes / Largest, MinSlots, MaxSlots);
  FSlots.resize(static_cast<size_t>(std::min<int64_t>(Count, std::max<size_t>(FReads.size(), 1))));
  for (TSlot& Slot : FSlots)
    Slot.Data.reset(new uint8_t[static_cast<size_t>(Largest)]);
  // Started last, because Work uses the slots and their buffers at once.
  FThread = std::thread([this] { Work(); });
}

bool TPipelinedStream::Suits(const std::vector<int64_t>& Reads) {
  return !Reads.empty() &&
         std::all_of(Reads.begin(), Reads.end(), [](int64_t Read) { return Read <= AheadBytes; });
}

TPipelinedStream::~TPipelinedStream() {
  Finish();
}

void TPipelinedStream::Finish() {
  {
    // Set under the lock, so that a thread between testing its wait condition and sleeping cannot
    // miss the stop. A second call finds nothing to join.
    const std::lock_guard<std::mutex> Lock(FLock);
    FStop = true;
  }
  FFreedOne.notify_all();
  if (FThread.joinable())
    FThread.join();
}

void TPipelinedStream::Work() {
  const auto Reads = static_cast<int64_t>(FReads.size());
  const auto Held = static_cast<int64_t>(FSlots.size());
  for (int64_t I = 0; I < Reads; ++I) {
    {
      std::unique_lock<std::mutex> Lock(FLock);
      FFreedOne.wait(Lock, [&] { return FStop || FFilled - FConsumed < Held; });
      if (FStop)
        break;
    }
    // The slot is the thread's until it is counted as filled: the reader takes only filled
    // slots, and gives one back before it is filled again.
    TSlot& Slot = FSlots[static_cast<size_t>(I % Held)];
    const int64_t Want = std::max<int64_t>(FReads[static_cast<size_t>(I)], 0);
    int64_t Got = 0;
    std::exception_ptr Error;
    try {
      Got = FSource.Read(Slot.Data.get(), Want);
    } catch (...) {
      Error = std::current_exception();
    }
    // An exception, a short read or the end of the list each make this the last read.
    const bool Last = Error || Got < Want || I + 1 == Reads;
    {
      const std::lock_guard<std::mutex> Lock(FLock);
      Slot.Got = Got;
      Slot.Error = Error;
      ++FFilled;
      // Changed together with FFilled, so a reader that sees FDone also sees the last slot.
      FDone = Last;
    }
    FFilledOne.notify_one();
    if (Last)
      return;
  }
  {
    const std::lock_guard<std::mutex> Lock(FLock);
    FDone = true;
  }
  FFilledOne.notify_one();
}

int64_t TPipelinedStream::Read(void* Buffer, int64_t Count) {
  if (FFailure)
    std::rethrow_exception(FFailure);
  auto* Out = static_cast<uint8_t*>(Buffer);
  const auto Held = static_cast<int64_t>(FSlots.size());
  int64_t Done = 0;
  while (Done < Count) {
    std::unique_lock<std::mutex> Lock(FLock);
    FFilledOne.wait(Lock, [&] { return FConsumed < FFilled || FDone; });
    if (FConsumed >= FFilled)
      break; // every read was taken
    TSlot& Slot = FSlots[static_cast<size_t>(FConsumed % Held)];
    Lock.unlock();
    // FConsumed stays on the failed slot, and bytes this call copied before it are not added to
    // FPosition.
    if (Slot.Error) {
      FFailure = Slot.Error;
      std::rethrow_exception(FFailure);
    }
    const int64_t Take = std::min(Slot.Got - FOffset, Count - Done);
    if (Take > 0)
      std::memcpy(Out + Done, Slot.Data.get() + FOffset, static_cast<size_t>(Take));
    FOffset += Take;
    Done += Take;
    // Also true for an empty slot (Got 0), which is thus passed over instead of looping forever.
    if (FOffset == Slot.Got) {
      Lock.lock();
      ++FConsumed;
      FOffset = 0;
      Lock.unlock();
      FFreedOne.notify_one();
    }
  }
  FPosition += Done;
  return Done;
}

int64_t TPipelinedStream::Write(const void*, int64_t) {
  throw EStreamError("Stream write error");
}

int64_t TPipelinedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Offset != 0 || Origin != TSeekOrigin::soCurrent)
    throw EStreamError("Stream seek error");
  return FPosition;
}

void TPipelinedStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}
