// brokentest with one of its faults switched on by a token, for the browser test of `serve`:
// the page sets the needle's token (6) to FAULT_TRIGGER, and at the next update the needle
// callback commits FAULT_KIND (a crash, or a hang) while the page watches. Built twice, under two
// gauge names, so one panel holds a gauge that crashes and one that hangs.
#include "../test_gauge/broken_gauge.cpp"

namespace {

double GAUGE_ABI FaultOnTokenCallback(ElementHeader* element) {
  if (element_record<NeedleElement>(element).source.value == FAULT_TRIGGER) BrokenFault = FAULT_KIND;
  return NeedleCallback(element);
}

// Before the host reads the records (the module's constructors run as it is loaded): the name,
// and the needle's callback.
[[gnu::constructor]] void ArmOnToken() {
  std::strncpy(BrokenName, FAULT_GAUGE_NAME, sizeof BrokenName - 1);
  BrokenNeedle.value_callback = FaultOnTokenCallback;
}

}  // namespace
