// orviktq, the engine instrument display: what the records, the tapes, the limit lights and the
// readouts share. Everything here lives on the host's panel thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "framework/abi/gauge_records.h"

#include "geometry.h"

// Host tokens the display reads, from the layout table.
using engine_display::EngineSpeedToken;
using engine_display::FuelLeftToken;
using engine_display::FuelRightToken;
using engine_display::FuelTotalToken;
using engine_display::NgToken;
using engine_display::RotorSpeedToken;
using engine_display::TgtToken;
using engine_display::TorqueToken;

// Module-level token records, refreshed at every ServiceRefresh in this order (the order is
// what the host sees); the lights read them instead of their own unbound sources.
enum ModuleRecord : std::size_t {
  NgRecord,           // refreshed, never read
  EngineSpeedRecord,  // engine-speed lights
  FuelLeftRecord,     // left fuel lights
  FuelRightRecord,    // right fuel lights
  ModuleRecordCount,
};
extern ModuleVariable EngineModuleVariables[ModuleRecordCount];

// Shared steps: the tape bound to the token computes the step, its twin (and for torque the
// two over-range tapes) shows it. Later in the chain than the computing tape, so the copies
// show the step of the same update.
extern int32_t TgtStep;     // whole hundreds of degrees
extern int32_t TorqueStep;  // whole tens of percent, not limited
extern int32_t NgStep;      // whole tens of percent

// Truncation toward zero into a signed 32-bit step. NaN and anything whose truncation leaves
// the int32 range become INT32_MIN; the range is tested in double first, so the conversion
// itself is always defined.
inline int32_t whole_step(double scaled) {
  if (scaled > -2147483649.0 && scaled < 2147483648.0) {
    return static_cast<int32_t>(scaled);
  }
  return std::numeric_limits<int32_t>::min();
}

// First-cycle reset of the shared steps (once per loading of the module).
void reset_shared_steps();

// Bar tapes (tapes.cpp).
double GAUGE_ABI TapeXPassCallback(ElementHeader* element);
double GAUGE_ABI SpeedTapeXCallback(ElementHeader* element);
double GAUGE_ABI TgtStepXCallback(ElementHeader* element);
double GAUGE_ABI TorqueStepXCallback(ElementHeader* element);
double GAUGE_ABI NgStepXCallback(ElementHeader* element);
double GAUGE_ABI SpeedTapeYCallback(ElementHeader* element);
double GAUGE_ABI RotorHighTapeYCallback(ElementHeader* element);
double GAUGE_ABI TgtStepYCallback(ElementHeader* element);
double GAUGE_ABI TgtStepCopyYCallback(ElementHeader* element);
double GAUGE_ABI TorqueStepYCallback(ElementHeader* element);
double GAUGE_ABI TorqueLowCopyYCallback(ElementHeader* element);
double GAUGE_ABI TorqueHighCopyYCallback(ElementHeader* element);
double GAUGE_ABI NgStepYCallback(ElementHeader* element);
double GAUGE_ABI NgStepCopyYCallback(ElementHeader* element);
double GAUGE_ABI FuelTapeYCallback(ElementHeader* element);

// Limit lights (limit_lights.cpp): 1.0 lit, 0.0 dim. A light's own source is bound to no
// token, so a fuel light knows its column only by the module record it is instantiated on.
double GAUGE_ABI EngYellowLightCallback(ElementHeader* element);
double GAUGE_ABI EngGreenLightCallback(ElementHeader* element);
template <ModuleRecord Fuel>
double GAUGE_ABI FuelRedLightCallback(ElementHeader* element);
template <ModuleRecord Fuel>
double GAUGE_ABI FuelYellowLightCallback(ElementHeader* element);
extern template double GAUGE_ABI FuelRedLightCallback<FuelLeftRecord>(ElementHeader*);
extern template double GAUGE_ABI FuelRedLightCallback<FuelRightRecord>(ElementHeader*);
extern template double GAUGE_ABI FuelYellowLightCallback<FuelLeftRecord>(ElementHeader*);
extern template double GAUGE_ABI FuelYellowLightCallback<FuelRightRecord>(ElementHeader*);

// Readouts (readouts.cpp): write the text, return 0.0.
double GAUGE_ABI TgtReadoutCallback(ElementHeader* element);
double GAUGE_ABI TorqueReadoutCallback(ElementHeader* element);
double GAUGE_ABI NgReadoutCallback(ElementHeader* element);
double GAUGE_ABI FuelTotalReadoutCallback(ElementHeader* element);
