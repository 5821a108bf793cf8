// Writing a readout's text into the buffer the host attached to a string element.
#pragma once

#include <cstdio>

#include "framework/abi/gauge_records.h"
#include "framework/abi/panel_services.h"

// Formats one double with the standard library. A text longer than the buffer is cut to fit
// and stays NUL-terminated; a string the host has not given a buffer yet is left alone.
inline void write_readout(StringElement& element, const char* format, double value) {
  if (element.text_buffer == nullptr) {
    return;
  }
  std::snprintf(element.text_buffer, TextBufferCapacity, format, value);
}
