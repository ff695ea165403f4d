// Payload fields of the text and time family: tEXt (keyword, text), zTXt (keyword, method,
// compressed size), iTXt (keyword, compression flag and method, language tag, translated
// keyword, text size) and tIME (the modification time's fields).
#pragma once

#include "PayloadReader.h"

void ReadTextFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadCompressedTextFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadInternationalTextFields(TPayloadReader& Reader, const THeaderInfo* Header);
void ReadTimeFields(TPayloadReader& Reader, const THeaderInfo* Header);
