// Payload fields of the animation family (APNG): acTL (frame and play counts), fcTL (every
// field of a frame control, the dispose and blend operations by name, the delay in seconds)
// and fdAT (sequence number and data length).
#pragma once

#include "PayloadReader.h"

void ReadAnimationControlFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadFrameControlFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadFrameDataFields(TPayloadReader& Reader, const THeaderInfo* Header);
