// What the fuzz targets that take a PNG file share: loading a document from the fuzz bytes and
// decoding it into a bitmap. Library exceptions are the expected way for both to fail.
#pragma once

#include "platform/Bitmap32.h"
#include "png32/PortableNetworkGraphic32.h"

#include <cstddef>
#include <cstdint>

// Loads Png from the Size bytes at Data; false when the library refuses them.
inline bool LoadFromBytes(const uint8_t* Data, size_t Size, TPortableNetworkGraphic32& Png) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Data, static_cast<int64_t>(Size));
  Stream.SetPosition(0);
  try {
    Png.LoadFromStream(Stream);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// Decodes Png into Bitmap; false when the library refuses the image data.
inline bool Decode(TPortableNetworkGraphic32& Png, TBitmap32& Bitmap) {
  try {
    Bitmap.Assign(Png);
  } catch (const Exception&) {
    return false;
  }
  return true;
}
