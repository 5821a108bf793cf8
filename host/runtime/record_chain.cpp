/*
 * Walks the element tree depth first with an explicit stack, starting from the root in the
 * header's cell. Each pointer is checked against the image before it is read. The walk stops at
 * the first fault and returns it with the element's visit index and record.
 */
#include "runtime/record_chain.h"

#include <set>
#include <vector>

namespace gaugehost {

std::optional<ChainFault> walk_element_chain(const ModuleImage& image, const GaugeHeader& header,
                                             const ChainVisitor& visitor) {
  if (!image.contains(header.element_list, sizeof(ElementHeader*))) {
    return ChainFault{ChainFault::cell_outside};
  }
  std::set<const ElementHeader*> seen;
  // The stack starts with the root, and index counts elements in the order they are visited.
  std::vector<ElementHeader*> pending{header.element_list[0]};
  std::size_t index = 0;
  for (; !pending.empty(); ++index) {
    ElementHeader* record = pending.back();
    pending.pop_back();
    auto fault = [&](ChainFault::Kind kind) { return ChainFault{kind, index, record}; };
    if (record == nullptr) return fault(ChainFault::no_root);
    if (!image.contains(record, sizeof(ElementHeader))) return fault(ChainFault::outside);
    // The loop test comes before the count test, so a revisited element is reported as a loop even
    // at the limit.
    if (!seen.insert(record).second) return fault(ChainFault::loops);
    if (index == MaxChainElements) return fault(ChainFault::too_many);
    const std::size_t size = element_record_size(record->element_kind);
    if (size == 0) return fault(ChainFault::unknown_kind);
    if (!image.contains(record, size)) return fault(ChainFault::past_end);
    if (visitor.element) visitor.element(record, index);

    // Followers, pushed in reverse so the first of the list comes next.
    ElementHeader* const* list = record->next_list;
    if (list == nullptr) continue;
    std::size_t entries = 0;
    for (;; ++entries) {
      if (entries == MaxNextListEntries) return fault(ChainFault::list_unterminated);
      if (!image.contains(list + entries, sizeof(ElementHeader*))) return fault(ChainFault::list_outside);
      if (list[entries] == nullptr) break;
    }
    if (visitor.next_list) visitor.next_list(index, entries);
    // Pushed back to front: for a list A, B, C the stack ends C, B, A, so A comes off next and its
    // whole subtree is walked before B.
    pending.insert(pending.end(), std::reverse_iterator(list + entries), std::reverse_iterator(list));
  }
  return std::nullopt;
}

}  // namespace gaugehost
