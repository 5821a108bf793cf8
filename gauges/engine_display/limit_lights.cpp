// The eight limit lights and the module-level token records they read.
//
// Engine speed: yellow from just above 94 % to just below 98 %, green above that; the red speed
// tapes hide themselves in the same region. Fuel, per column: red below 2, yellow between 2 and
// 4, under the tape's range. Every comparison is strict, so NaN leaves every light dim.
#include "engine_display.h"

//                                              token              value at load
constinit ModuleVariable EngineModuleVariables[ModuleRecordCount] = {
    {.token_id = NgToken,          .value = 0.0},
    {.token_id = EngineSpeedToken, .value = 0.0},
    {.token_id = FuelLeftToken,    .value = 0.0},
    {.token_id = FuelRightToken,   .value = 0.0},
};

namespace {

constexpr double EngYellowFrom = 15400.0;  // 93.994 %
constexpr double EngGreenFrom = 16056.0;   // 97.998 %
constexpr double FuelRedBelow = 2.0;
constexpr double FuelYellowBelow = 4.0;

constexpr double Lit = 1.0;
constexpr double Dim = 0.0;

double record(ModuleRecord which) { return EngineModuleVariables[which].value; }

}  // namespace

double GAUGE_ABI EngYellowLightCallback(ElementHeader*) {
  const double e = record(EngineSpeedRecord);
  return e > EngYellowFrom && e < EngGreenFrom ? Lit : Dim;
}

double GAUGE_ABI EngGreenLightCallback(ElementHeader*) { return record(EngineSpeedRecord) > EngGreenFrom ? Lit : Dim; }

template <ModuleRecord Fuel>
double GAUGE_ABI FuelRedLightCallback(ElementHeader*) {
  return record(Fuel) < FuelRedBelow ? Lit : Dim;
}

template <ModuleRecord Fuel>
double GAUGE_ABI FuelYellowLightCallback(ElementHeader*) {
  const double fuel = record(Fuel);
  return fuel > FuelRedBelow && fuel < FuelYellowBelow ? Lit : Dim;
}

template double GAUGE_ABI FuelRedLightCallback<FuelLeftRecord>(ElementHeader*);
template double GAUGE_ABI FuelRedLightCallback<FuelRightRecord>(ElementHeader*);
template double GAUGE_ABI FuelYellowLightCallback<FuelLeftRecord>(ElementHeader*);
template double GAUGE_ABI FuelYellowLightCallback<FuelRightRecord>(ElementHeader*);
