// What a mapped .gau module serves to the host: its exports by name and ordinal, its bitmap
// resources, the extent of its image and code, and page protections for the stand-ins.
#include "runtime/pe_image.h"

#if !defined(_WIN32)

#include <sys/mman.h>

#include <algorithm>
#include <span>

namespace gaugehost {

bool PeImage::protect(size_t first_page, size_t pages, int prot) {
  if (first_page + pages > page_prot_.size()) {
    return false;
  }
  // The pages stay readable whatever the module asks for: the host reads exports, resources and
  // records from them, and contains() promises that a checked range can be read.
  if (mprotect(base_ + first_page * PageSize, pages * PageSize, prot | PROT_READ) != 0) {
    return false;
  }
  std::fill(page_prot_.begin() + static_cast<std::ptrdiff_t>(first_page),
            page_prot_.begin() + static_cast<std::ptrdiff_t>(first_page + pages), prot);
  return true;
}

void* PeImage::export_address(uint32_t index) const {
  const uint32_t target = export_rvas_[index];
  const auto [rva, size] = directory(pe::ExportDirectory);
  if (target == 0 || (target >= rva && target < rva + size)) {
    return nullptr;  // empty slot or forwarded to another DLL
  }
  return base_ + target;
}

void* PeImage::symbol(const char* name) {
  if (name == nullptr) return nullptr;
  const auto it = export_names_.find(name);
  return it == export_names_.end() ? nullptr : export_address(it->second);
}

void* PeImage::symbol_by_ordinal(uint16_t ordinal) {
  if (ordinal < ordinal_base_ || ordinal - ordinal_base_ >= export_rvas_.size()) return nullptr;
  return export_address(ordinal - ordinal_base_);
}

std::optional<std::vector<uint8_t>> PeImage::bitmap(uint32_t id) {
  const auto [rva, size] = directory(pe::ResourceDirectory);
  if (size == 0 || id > 0xFFFF) {
    return std::nullopt;
  }
  const pe::Resources resources(std::span<const uint8_t>(base_ + rva, size));
  const auto damaged = [&](const std::string& why) -> ModuleError {
    return ModuleError(path_ + ": damaged resource data: " + why);
  };
  // One directory level: the entry's value for `key` (or, with key < 0, for the preferred
  // language, else the first entry).
  const auto find = [&](uint32_t offset, int64_t key) -> std::optional<uint32_t> {
    std::vector<pe::Resources::Entry> entries;
    switch (resources.entries(offset, entries)) {
      case pe::Resources::Fault::none: break;
      case pe::Resources::Fault::header_outside: throw damaged("directory lies outside the resources");
      case pe::Resources::Fault::entries_outside: throw damaged("directory entries lie outside the resources");
    }
    std::optional<uint32_t> first;
    for (const pe::Resources::Entry& entry : entries) {
      if (!first) first = entry.value;
      if (key >= 0 ? (!entry.named() && entry.name == key) : entry.name == pe::LanguageEnglishUs) return entry.value;
    }
    return key >= 0 ? std::nullopt : first;
  };
  const auto subdirectory = [&](uint32_t value) {
    if (!(value & pe::ResourceSubdirectory)) throw damaged("a directory entry points to data");
    return value & ~pe::ResourceSubdirectory;
  };
  const auto types = find(0, pe::ResourceTypeBitmap);
  if (!types) return std::nullopt;
  const auto names = find(subdirectory(*types), id);
  if (!names) return std::nullopt;
  const auto language = find(subdirectory(*names), -1);
  if (!language) return std::nullopt;
  if (*language & pe::ResourceSubdirectory) throw damaged("a language entry points to a directory");
  const auto data = resources.data_entry(*language);
  if (!data) throw damaged("data entry lies outside the resources");
  if (!rva_range(data->rva, data->size)) throw damaged("bitmap data lies outside the image");
  return std::vector<uint8_t>(base_ + data->rva, base_ + data->rva + data->size);
}

bool PeImage::contains(const void* p, size_t size) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(base_);
  return a >= b && a - b <= image_size_ && size <= image_size_ - (a - b);
}

bool PeImage::in_code(const void* p) const {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(base_);
  if (a < b || a - b >= image_size_) return false;
  const auto offset = static_cast<uint32_t>(a - b);
  for (const PeSection& s : sections_) {
    if (offset >= s.rva && offset < s.rva + s.span && (s.characteristics & (pe::SectionExecute | pe::SectionCode))) {
      return true;
    }
  }
  return false;
}

}  // namespace gaugehost

#endif
