// A .gau module as the Linux loader maps it (Linux builds only): the image, what its headers
// said, its exports and TLS. The loading steps are in pe_loader.cpp, what the loaded image
// serves to the host (exports, bitmap resources, its extent) in pe_image.cpp.
#pragma once

#if !defined(_WIN32)

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/pe_file.h"
#include "runtime/module_image.h"
#include "runtime/pe_standins.h"

namespace gaugehost {

// A section as the image maps it.
struct PeSection {
  std::string name;
  uint32_t rva;
  uint32_t span;  // mapped bytes, rounded up to the section alignment
  uint32_t characteristics;
};

class PeImage final : public ModuleImage, public MappedImage {
 public:
  explicit PeImage(std::string path) : path_(std::move(path)) {}
  ~PeImage() override;

  void load();

  void* symbol(const char* name) override;
  void* symbol_by_ordinal(uint16_t ordinal) override;
  std::optional<std::vector<uint8_t>> bitmap(uint32_t id) override;
  bool contains(const void* p, size_t size) const override;
  bool in_code(const void* p) const override;
  std::string path() const override { return path_; }

  uint8_t* base() const override { return base_; }
  uintptr_t load_address() const override { return reinterpret_cast<uintptr_t>(base_); }
  size_t mapped_size() const override { return mapped_size_; }
  int page_protection(size_t page) const override { return page_prot_[page]; }
  bool protect(size_t first_page, size_t pages, int prot) override;

 private:
  [[noreturn]] void fault(const std::string& why) const {
    throw ModuleError(path_ + ": not a 32-bit Windows DLL: " + why);
  }
  [[noreturn]] void load_fault(const std::string& why) const {
    throw ModuleError(path_ + ": cannot load: " + why);
  }
  bool rva_range(uint32_t rva, uint64_t length) const {
    return static_cast<uint64_t>(rva) + length <= image_size_;
  }
  pe::Image image() const { return pe::Image(base_, image_size_); }
  // The NUL-terminated string at rva, which must end inside the image.
  std::string image_string(uint32_t rva, const char* what) const;
  pe::DataDirectory directory(uint32_t index) const {
    return index < directory_count_ ? directories_[index] : pe::DataDirectory{};
  }

  void parse_headers(const std::vector<uint8_t>& file);
  void check_sections(const std::vector<pe::SectionHeader>& sections, size_t file_size);
  void map_image(const std::vector<uint8_t>& file);
  void relocate();
  void bind_imports();
  void parse_exports();
  void prepare_tls();
  void apply_protections();
  void run_start_up();
  void* export_address(uint32_t index) const;

  std::string path_;
  // From the headers
  uint32_t preferred_base_ = 0;
  uint32_t image_size_ = 0;
  uint32_t headers_size_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t entry_rva_ = 0;
  uint16_t file_characteristics_ = 0;
  uint32_t directory_count_ = 0;
  std::array<pe::DataDirectory, pe::MaxDirectories> directories_{};
  std::vector<PeSection> sections_;
  struct RawSection {
    uint32_t file_offset;
    uint32_t copy_size;
  };
  std::vector<RawSection> raw_;
  // The mapping
  uint8_t* base_ = nullptr;
  size_t mapped_size_ = 0;
  std::vector<int> page_prot_;
  // Exports
  uint32_t ordinal_base_ = 0;
  std::vector<uint32_t> export_rvas_;
  std::map<std::string, uint32_t> export_names_;  // name -> index into export_rvas_
  // TLS
  std::vector<uint8_t> tls_data_;
  int tls_index_ = -1;
  std::vector<uint32_t> tls_callbacks_;  // rvas
  // Start-up state
  bool attached_ = false;
};

}  // namespace gaugehost

#endif
