// The fourteen bar tapes: quantised steps shared between twin columns, colour bands built from
// stacked tapes, and red speed tapes that hide above 94 % so the limit lights take over.
//
// In every callback x is the element's x_source value (no tape moves sideways, so every x
// callback returns it) and v its y_source value, both refreshed by the host just before.
#include "engine_display.h"

int32_t TgtStep = 0;
int32_t TorqueStep = 0;
int32_t NgStep = 0;

void reset_shared_steps() {
  TorqueStep = 0;
  TgtStep = 0;
  NgStep = 0;
}

namespace {

constexpr double PercentScale = 163.84;     // token units per percent of speed (16384 = 100 %)
constexpr double TgtScale = 1606964.0;      // token units per hundred degrees
constexpr double NgScale = 1638.4;          // token units per ten percent of Ng
constexpr double TorqueFullScale = 0x1p-14; // token 16384 = 120 %, i.e. 12 steps
constexpr double TorqueSteps = 12.0;
constexpr double FuelStepPerUnit = 0.5;

// Band edges, in each tape's own units.
constexpr double SpeedBandTop = 94.0;       // red speed tapes hide above; green rotor tape starts
constexpr int32_t TorqueGreenTop = 10;      // green torque tapes full, red over-range tapes empty
constexpr int32_t FuelTapeBottom = 2;

double x_of(ElementHeader* element) { return element_record<MovingImageElement>(element).x_source.value; }
double v_of(ElementHeader* element) { return element_record<MovingImageElement>(element).y_source.value; }

// Speed as a percentage; a red speed tape hides strictly above the band top. NaN compares
// false and leaves the tape shown.
double speed_percent(ElementHeader* element) {
  const double q = v_of(element) / PercentScale;
  set_hidden(*element, q > SpeedBandTop);
  return q;
}

int32_t compute_tgt_step(ElementHeader* element) { return TgtStep = whole_step(v_of(element) / TgtScale); }
// Multiplied in this order: the product by 2^-14 is exact, so only the x12 rounds.
int32_t compute_torque_step(ElementHeader* element) {
  return TorqueStep = whole_step(v_of(element) * TorqueFullScale * TorqueSteps);
}
int32_t compute_ng_step(ElementHeader* element) { return NgStep = whole_step(v_of(element) / NgScale); }

double green_torque(int32_t step) { return step > TorqueGreenTop ? static_cast<double>(TorqueGreenTop) : step; }

}  // namespace

double GAUGE_ABI TapeXPassCallback(ElementHeader* element) { return x_of(element); }

// Both callbacks of a speed tape make the same hide test, so the flag ends the same whichever
// the host calls first (or if it calls only one).
double GAUGE_ABI SpeedTapeXCallback(ElementHeader* element) {
  speed_percent(element);
  return x_of(element);
}
double GAUGE_ABI SpeedTapeYCallback(ElementHeader* element) { return speed_percent(element); }

// Sits at its minimum up to 94 %; NaN and anything from 94 % up pass unchanged.
double GAUGE_ABI RotorHighTapeYCallback(ElementHeader* element) {
  const double q = v_of(element) / PercentScale;
  return SpeedBandTop > q ? SpeedBandTop : q;
}

// The computing tapes store the step from both callbacks, so either call order shows the same.
double GAUGE_ABI TgtStepXCallback(ElementHeader* element) {
  compute_tgt_step(element);
  return x_of(element);
}
double GAUGE_ABI TgtStepYCallback(ElementHeader* element) { return compute_tgt_step(element); }
double GAUGE_ABI TgtStepCopyYCallback(ElementHeader*) { return TgtStep; }

double GAUGE_ABI TorqueStepXCallback(ElementHeader* element) {
  compute_torque_step(element);
  return x_of(element);
}
double GAUGE_ABI TorqueStepYCallback(ElementHeader* element) { return green_torque(compute_torque_step(element)); }
double GAUGE_ABI TorqueLowCopyYCallback(ElementHeader*) { return green_torque(TorqueStep); }
// The red over-range tapes start where the green ones end.
double GAUGE_ABI TorqueHighCopyYCallback(ElementHeader*) {
  return TorqueStep < TorqueGreenTop ? static_cast<double>(TorqueGreenTop) : TorqueStep;
}

double GAUGE_ABI NgStepXCallback(ElementHeader* element) {
  compute_ng_step(element);
  return x_of(element);
}
double GAUGE_ABI NgStepYCallback(ElementHeader* element) { return compute_ng_step(element); }
double GAUGE_ABI NgStepCopyYCallback(ElementHeader*) { return NgStep; }

// Below the tape's range the limit lights take over; the tape stays at its minimum.
double GAUGE_ABI FuelTapeYCallback(ElementHeader* element) {
  const int32_t s = whole_step(v_of(element) * FuelStepPerUnit);
  return s < FuelTapeBottom ? static_cast<double>(FuelTapeBottom) : s;
}
