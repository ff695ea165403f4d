// Payload fields of the text family where the payload holds more than the views show: iTXt
// (keyword, compression flag and method, language tag, translated keyword, text size).
#pragma once

#include "PayloadReader.h"

void ReadInternationalTextFields(TPayloadReader& Reader, const THeaderInfo* Header);
