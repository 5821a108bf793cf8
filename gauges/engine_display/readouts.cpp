// The seven green readouts: the value of the readout's token, scaled, passed through single
// precision where the instrument always did, printed as a whole number ("%.0f").
//
// single() rounds without leaving the defined range, so huge values and infinities print as
// "inf"/"-inf" and NaN as "nan"; write_readout cuts any text to the host's buffer.
#include "engine_display.h"
#include "framework/module/single_precision.h"
#include "framework/module/readout_text.h"

namespace {

constexpr double NgPercentScale = 163.84;   // 16384 = 100 %
constexpr double TgtDegreeScale = 16069.64;
constexpr double FuelTotalScale = 0.75;
constexpr double TorqueUnit = 0x1p-14;      // 16384 = 120 %
constexpr double TorquePercentFull = 120.0;

constexpr const char* WholeNumber = "%.0f";

StringElement& readout(ElementHeader* element) { return element_record<StringElement>(element); }
float source_single(StringElement& r) { return single(r.source.value); }

double print(StringElement& r, double n) {
  write_readout(r, WholeNumber, n);
  return 0.0;
}

}  // namespace

double GAUGE_ABI NgReadoutCallback(ElementHeader* element) {
  StringElement& r = readout(element);
  return print(r, single(source_single(r) / NgPercentScale));
}

double GAUGE_ABI TgtReadoutCallback(ElementHeader* element) {
  StringElement& r = readout(element);
  return print(r, single(source_single(r) / TgtDegreeScale));
}

double GAUGE_ABI FuelTotalReadoutCallback(ElementHeader* element) {
  StringElement& r = readout(element);
  return print(r, single(source_single(r) * FuelTotalScale));
}

// No rounding after the product: a float times 120/16384 is exact in double anyway.
double GAUGE_ABI TorqueReadoutCallback(ElementHeader* element) {
  StringElement& r = readout(element);
  return print(r, source_single(r) * TorqueUnit * TorquePercentFull);
}
