// Walking a module's element chain the one way the loader and the validator share, with its
// loop detection and its pointer checks, within the bounds of protocol/gauge_model.h. The walk
// reports what stopped it as a ChainFault; record_rules.h words it once for both (the loader
// throws it, the validator prints it as a FAIL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "framework/abi/gauge_records.h"
#include "protocol/gauge_model.h"
#include "runtime/module_image.h"

namespace gaugehost {



// What stopped a walk of the element chain.
struct ChainFault {
  enum Kind {
    cell_outside,       // the header's element_list cell lies outside the image
    no_root,            // the cell holds null
    outside,            // an element's header lies outside the image
    loops,              // an element met a second time
    too_many,           // more than MaxChainElements elements
    unknown_kind,       // an element_kind that is none of the five
    past_end,           // the whole record runs past the end of the image
    list_unterminated,  // a next_list without null within MaxNextListEntries entries
    list_outside,       // an entry of a next_list lies outside the image
  };
  Kind kind;
  // The element the fault is about, by its place in drawing order (for the list faults: the
  // element whose next_list it is), and its record.
  std::size_t index = 0;
  ElementHeader* record = nullptr;
};

struct ChainVisitor {
  // Each element once its header and its whole record are known to lie inside the image, before
  // its next_list is read; may throw to stop the walk.
  std::function<void(ElementHeader* record, std::size_t index)> element;
  // The number of elements in an element's next_list, once it is read (not called for a null
  // next_list).
  std::function<void(std::size_t index, std::size_t entries)> next_list;
};

// The element tree in drawing order, from the root in the header's element_list cell: each
// element, then the elements of its next_list with what follows them. Every pointer is checked
// before it is followed. Returns the fault that stopped the walk, or nothing when every element
// was visited. The header must lie inside the image.
std::optional<ChainFault> walk_element_chain(const ModuleImage& image, const GaugeHeader& header,
                                             const ChainVisitor& visitor);

}  // namespace gaugehost
