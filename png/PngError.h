// The exception class of the PNG library.
#pragma once

#include "platform/Exceptions.h"

class EPngError : public Exception {
public:
  using Exception::Exception;
};
