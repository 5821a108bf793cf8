// Opening gauge modules: the real stabilator .gau through the PE loader, damaged copies of it,
// and the DIB decoder.
#include "runtime/module_image.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/pe_file.h"
#include "framework/abi/module_linkage.h"
#include "runtime/gauge.h"
#include "runtime/os_standin.h"
#include "in_process_render.h"
#include "runtime/simulator.h"
#include "host_fixture.h"
#include "module_paths.h"

#ifndef MAP_FIXED_NOREPLACE
// Defined for headers that lack the flag; a kernel that ignores it treats the address as a hint,
// and the ASSERT_EQ after the mmap then fails rather than running at the wrong base.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace gaugehost {
namespace {

using gaugetest::Build;

// A missing or unreadable file yields an empty vector, which RealModuleTest rejects.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The helpers copy with memcpy, so the offsets need no alignment.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }
void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); }

// Offsets in a PE file, found by the host's own reader.
class PeLayout {
 public:
  // bytes_ is a reference: the vector must outlive the layout, and offsets are always read from
  // it, not from a damaged copy.
  explicit PeLayout(const std::vector<uint8_t>& f) : bytes_(f), file_(f, read_headers(f)) {}

  const pe::Headers& headers() const { return file_.headers(); }
  size_t pe() const { return headers().pe_offset; }
  size_t coff() const { return headers().coff_offset(); }
  size_t optional() const { return headers().optional_offset(); }
  // The size field of a data directory.
  size_t directory_size(pe::DirectoryIndex index) const { return headers().directory_offset(index) + 4; }
  // A missing section is a test failure; the section table's own offset is returned so the caller
  // can carry on.
  size_t section(const char* name) const {  // the section header's offset
    const auto& sections = headers().sections;
    for (size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].name == name) return headers().section_table_offset() + pe::SectionHeaderSize * i;
    }
    ADD_FAILURE() << "no section " << name;
    return headers().section_table_offset();
  }
  size_t raw_offset(const char* name) const { return get32(bytes_, section(name) + pe::SectionRawOffset); }
  size_t raw_size(const char* name) const { return get32(bytes_, section(name) + pe::SectionRawSize); }
  // File offset of an address in the image.
  size_t offset_of(uint32_t rva) const {
    const auto at = file_.file_offset(rva, 1);
    EXPECT_TRUE(at.has_value()) << "no file offset for " << std::hex << rva;
    return static_cast<size_t>(at.value_or(0));
  }
  uint32_t entry_rva() const { return headers().entry_rva; }
  // The first import lookup entry of the first imported DLL.
  size_t first_import_lookup() const {
    const auto first = pe::read_import_descriptor(file_, headers().directories[pe::ImportDirectory].rva);
    EXPECT_TRUE(first.has_value()) << "no import descriptor";
    return offset_of(first ? first->lookup_rva : 0);
  }
  // File offset of `text` (NUL included) inside a section's raw data.
  size_t find(const char* name, const std::string& text) const {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(raw_offset(name));
    const auto end = begin + static_cast<std::ptrdiff_t>(raw_size(name));
    const std::string needle = text + '\0';
    const auto it = std::search(begin, end, needle.begin(), needle.end());
    EXPECT_NE(it, end) << text << " not found in " << name;
    return static_cast<size_t>(it - bytes_.begin());
  }

 private:
  // Static so it can run in the initializer list before file_ is built; a header fault is reported
  // but the layout is still built.
  static pe::Headers read_headers(const std::vector<uint8_t>& f) {
    pe::Headers headers;
    EXPECT_EQ(pe::read_headers(f, headers), pe::HeaderFault::none);
    return headers;
  }
  const std::vector<uint8_t>& bytes_;
  pe::File file_;
};

// mkstemp only reserves a unique name; that file is removed and the bytes are written under the
// name plus the suffix, which the destructor removes.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const char* suffix = ".gau") {
    char name[] = "/tmp/module_image_testXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::remove(name);
    path_ = std::string(name) + suffix;
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The real .gau, read into memory for damaged copies.
class RealModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RealModule = gaugetest::module_path("orvikstab", Build::gau);
    if (RealModule.empty()) GTEST_SKIP() << gaugetest::missing_message("orvikstab", Build::gau);
    original = read_file(RealModule);
    ASSERT_FALSE(original.empty()) << RealModule;
  }
  std::string RealModule;
  std::vector<uint8_t> original;
};

// Both builds of the stabilator: the native .so and the real .gau.
class BothBuildsTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    path = gaugetest::module_path("orvikstab", GetParam());
    if (path.empty()) GTEST_SKIP() << gaugetest::missing_message("orvikstab", GetParam());
  }
  std::string path;
};
INSTANTIATE_TEST_SUITE_P(Builds, BothBuildsTest, gaugetest::AllBuilds(), gaugetest::BuildName());

// The records of the loaded module, each checked to lie inside the image before it is used.
struct StabilatorRecords {
  ModuleLinkage* linkage;
  GaugeHeader* gauge;
  NeedleElement* needle;
};
// Follows the linkage, then the first gauge, then the root held in element_list, then the first
// entry of the root's next_list; each pointer is checked with contains before it is dereferenced.
StabilatorRecords follow_records(ModuleImage& module) {
  auto* linkage = static_cast<ModuleLinkage*>(module.symbol("Linkage"));
  EXPECT_TRUE(module.contains(linkage, sizeof(ModuleLinkage)));
  GaugeHeader* gauge = linkage->gauges[0];
  EXPECT_TRUE(module.contains(gauge, sizeof(GaugeHeader)));
  EXPECT_TRUE(module.contains(gauge->element_list, sizeof(ElementHeader*)));
  ElementHeader* root = gauge->element_list[0];
  EXPECT_TRUE(module.contains(root, sizeof(StaticImageElement)));
  EXPECT_TRUE(module.contains(root->next_list, 2 * sizeof(ElementHeader*)));
  ElementHeader* needle = root->next_list[0];
  EXPECT_TRUE(module.contains(needle, sizeof(NeedleElement)));
  EXPECT_EQ(needle->element_kind, NeedleKind);
  return {linkage, gauge, &element_record<NeedleElement>(needle)};
}

TEST_P(BothBuildsTest, ExportsAreFoundByName) {
  auto module = ModuleImage::open(path);
  EXPECT_EQ(module->path(), path);
  void* linkage = module->symbol("Linkage");
  void* import_table = module->symbol("ImportTable");
  ASSERT_NE(linkage, nullptr);
  ASSERT_NE(import_table, nullptr);
  // Only Linkage and ImportTable are exported, and lookup is case-sensitive.
  EXPECT_EQ(module->symbol("DllMain"), nullptr);
  EXPECT_EQ(module->symbol("linkage"), nullptr);

  const auto* records = static_cast<const ModuleLinkage*>(linkage);
  EXPECT_TRUE(module->contains(records, sizeof(ModuleLinkage)));
  EXPECT_FALSE(module->in_code(records));
  EXPECT_EQ(records->module_id, ModuleLinkageId);
  EXPECT_EQ(records->interface_version, ModuleInterfaceVersion);
  const auto* imports = static_cast<const ImportEntry*>(import_table);
  EXPECT_TRUE(module->contains(imports, 2 * sizeof(ImportEntry)));
  EXPECT_EQ(imports[0].import_id, PanelServicesImportId);
  // The import slot is still null: opening an image does not fill it, and the zero id in the next
  // entry ends the table.
  EXPECT_EQ(imports[0].import_pointer, nullptr);
  EXPECT_EQ(imports[1].import_id, 0u);
}

TEST_F(RealModuleTest, OrdinalsGiveTheSameAddressesAsNames) {
  auto module = ModuleImage::open(RealModule);
  ASSERT_NE(module->symbol("Linkage"), nullptr);
  EXPECT_EQ(module->symbol_by_ordinal(1), module->symbol("Linkage"));
  EXPECT_EQ(module->symbol_by_ordinal(2), module->symbol("ImportTable"));
  // Ordinals 1 and 2 are the two exports; 0, 3 and 0xFFFF lie outside and give null.
  EXPECT_EQ(module->symbol_by_ordinal(0), nullptr);
  EXPECT_EQ(module->symbol_by_ordinal(3), nullptr);
  EXPECT_EQ(module->symbol_by_ordinal(0xFFFF), nullptr);
}

TEST_P(BothBuildsTest, ContainsCoversExactlyTheImage) {
  auto module = ModuleImage::open(path);
  const auto* linkage = static_cast<const uint8_t*>(module->symbol("Linkage"));
  ASSERT_NE(linkage, nullptr);
  int on_stack = 0;
  EXPECT_FALSE(module->contains(&on_stack, sizeof on_stack));
  EXPECT_FALSE(module->contains(nullptr, 1));
  // A range that starts inside but runs off the end, and one that wraps around the address space.
  EXPECT_FALSE(module->contains(linkage, 64u << 20));
  EXPECT_FALSE(module->contains(linkage, SIZE_MAX));
  EXPECT_FALSE(module->in_code(&on_stack));
}

TEST_P(BothBuildsTest, NeedleCallbackRunsThroughTheRecords) {
  auto module = ModuleImage::open(path);
  const StabilatorRecords records = follow_records(*module);
  NeedleElement& needle = *records.needle;
  ASSERT_TRUE(module->in_code(reinterpret_cast<const void*>(needle.value_callback)));
  EXPECT_STREQ(records.gauge->gauge_name, "orvikstab");
  struct Row {
    double token;
    double shown;
  };
  // Above 150 the needle shows 150; at or below it the token value passes through, negatives
  // included.
  for (const Row& row : {Row{200.0, 150.0}, Row{150.0, 150.0}, Row{149.5, 149.5}, Row{-30.0, -30.0}}) {
    needle.source.value = row.token;
    EXPECT_EQ(needle.value_callback(&needle.header), row.shown) << "token " << row.token;
  }
}

TEST_P(BothBuildsTest, GaugeCallbackBindsTheSoundLibraryThroughTheHostStandIns) {
  auto module = ModuleImage::open(path);
  const StabilatorRecords records = follow_records(*module);
  ASSERT_TRUE(module->in_code(reinterpret_cast<const void*>(records.gauge->gauge_callback)));
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "GaugeSound present" : "GaugeSound missing");
    set_fake_sound_library(present);
    clear_library_calls();
    records.gauge->gauge_callback(records.gauge, ServiceSetUp, 0);
    records.gauge->gauge_callback(records.gauge, ServiceStart, 0);
    records.gauge->gauge_callback(records.gauge, ServiceEnd, 0);
    EXPECT_EQ(library_calls().size(), 4u);
    gaugetest::expect_sound_library_run(library_calls(), 0, present ? fake_sound_library_handle() : nullptr);
  }
  // Put back to no library with an empty call log so later tests start from the default.
  set_fake_sound_library(false);
  clear_library_calls();
}

TEST_P(BothBuildsTest, BitmapsDecodeToTheirSizes) {
  auto module = ModuleImage::open(path);
  struct Row {
    uint32_t id;
    int width, height;
  };
  // Bitmap 0x100 is 329 by 240 and 0x1100 is 130 by 6; both decode to 24 bits with one rgb entry
  // per pixel.
  for (const Row& row : {Row{0x100, 329, 240}, Row{0x1100, 130, 6}}) {
    const auto dib = module->bitmap(row.id);
    ASSERT_TRUE(dib.has_value()) << std::hex << row.id;
    const DecodedBitmap bitmap = decode_dib(dib->data(), dib->size());
    EXPECT_EQ(bitmap.width, row.width) << std::hex << row.id;
    EXPECT_EQ(bitmap.height, row.height) << std::hex << row.id;
    EXPECT_EQ(bitmap.bits, 24) << std::hex << row.id;
    EXPECT_EQ(bitmap.rgb.size(), static_cast<size_t>(row.width * row.height));
  }
  EXPECT_FALSE(module->bitmap(0x1101).has_value());
  EXPECT_FALSE(module->bitmap(0).has_value());
  // A lookup of 0x10100 must not be cut to its low 16 bits, which would find 0x100.
  EXPECT_FALSE(module->bitmap(0x10100).has_value());  // ids are 16-bit: no wrap to 0x100
}

// Two loads of one file are independent images; unloading one leaves the other working.
TEST_F(RealModuleTest, TwoLoadsAreIndependent) {
  auto first = ModuleImage::open(RealModule);
  auto second = ModuleImage::open(RealModule);
  const StabilatorRecords a = follow_records(*first);
  const StabilatorRecords b = follow_records(*second);
  ASSERT_NE(a.linkage, b.linkage);
  // Neither image's range covers the other's records, and each needle reads its own value.
  EXPECT_FALSE(first->contains(b.linkage, 4));
  EXPECT_FALSE(second->contains(a.linkage, 4));
  a.needle->source.value = 10.0;
  b.needle->source.value = 20.0;
  EXPECT_EQ(a.needle->value_callback(&a.needle->header), 10.0);
  // Releasing the first image must leave the second's code, data and resources usable.
  first.reset();
  EXPECT_EQ(b.needle->value_callback(&b.needle->header), 20.0);
  EXPECT_TRUE(second->bitmap(0x100).has_value());
}

// Where its preferred base is taken, a module is relocated and runs, clicks and draws exactly
// as at its preferred base: the same picture, the same state, the same key events.
TEST(RelocatedModules, RunAndDrawAsAtTheirPreferredBase) {
  struct Row {
    const char* gauge;
    std::vector<std::pair<uint32_t, double>> tokens;
    std::vector<std::pair<int, int>> clicks;
  };
  const Row rows[] = {
      {"orvikstab", {{61, 75}}, {}},
      {"orvikradalt", {{614, 32.246266}}, {}},
      {"orviktq",
       {{156, 9560}, {155, 10445266}, {135, 14745.6}, {136, 16384}, {161, 16384}, {303, 15}, {304, 15}, {791, 1200}},
       {}},
      {"orvikpwrlts", {{364, 1}, {619, 1}, {368, 1}, {10, 1}, {773, 1}}, {{314, 324}, {76, 211}}},
  };
  // Each gauge runs twice: once free to take its preferred base, then with that range reserved so
  // the loader has to relocate it.
  for (const Row& row : rows) {
    const std::string path = gaugetest::module_path(row.gauge, Build::gau);
    if (path.empty()) GTEST_SKIP() << gaugetest::missing_message(row.gauge, Build::gau);
    const std::vector<uint8_t> file = read_file(path);
    const PeLayout layout(file);
    const uint32_t preferred = layout.headers().image_base;
    const size_t image_size = layout.headers().image_size;
    void* const preferred_address = reinterpret_cast<void*>(static_cast<uintptr_t>(preferred));
    // The simulator is reset in each run, so both runs start from the same tokens and state.
    auto run = [&](bool at_preferred_base) {
      Simulator::instance().reset();
      auto gauge = Gauge::load(path);
      // Whether the image covers the preferred address tells which base the loader used.
      EXPECT_EQ(gauge->image().contains(preferred_address, 1), at_preferred_base) << row.gauge;
      gauge->start();
      for (const auto& [token, value] : row.tokens) Simulator::instance().set_token(token, value);
      gauge->update(2);
      for (const auto& [x, y] : row.clicks) {
        gauge->click(x, y);
        gauge->update();
      }
      return std::pair{render(*gauge), to_json(capture_state(*gauge))};
    };
    const auto preferred_run = run(true);
    // PROT_NONE reserves the whole image range without making it usable; MAP_FIXED_NOREPLACE fails
    // rather than replacing a mapping already there.
    void* reserved = mmap(preferred_address, image_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                          -1, 0);
    ASSERT_EQ(reserved, preferred_address) << row.gauge << ": cannot hold its preferred base";
    const auto relocated_run = run(false);
    // Released before the next gauge, which may prefer an overlapping base.
    munmap(reserved, image_size);
    EXPECT_EQ(relocated_run.second, preferred_run.second) << row.gauge;
    // Compared with EXPECT_TRUE so a mismatch does not print the whole image.
    EXPECT_TRUE(relocated_run.first == preferred_run.first) << row.gauge << ": the pictures differ";
  }
}

// Every damaged copy fails with a ModuleError naming the file and the fault.
TEST_F(RealModuleTest, DamagedFilesAreRefusedWithTheirFault) {
  const PeLayout layout(original);
  // The first relocation block, and the relocation directory's size in the header.
  const size_t relocations = layout.raw_offset(".reloc");
  // The file offset of the first block's size field, just after its page address.
  const size_t block_size = relocations + pe::RelocationBlockSize;
  const size_t relocation_size = layout.directory_size(pe::RelocationDirectory);
  struct Row {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fault;
  };
  // Worked cases: a relocation entry is a 16-bit word whose top 4 bits give its type, so 0xA0 in
  // its high byte is type 10; page 0x7FFF0000 is 2147418112; adding 2 to the directory size leaves
  // 2 bytes, fewer than a block header; offset 0x3C is where the PE header offset is kept; letter
  // 11 of VirtualQuery and letter 5 of msvcrt.dll are the ones changed.
  const Row rows[] = {
      {"start-up code fails", [&](auto& f) {
         // xor %eax,%eax; ret $12: the entry point returns FALSE
         const uint8_t refuse[] = {0x31, 0xC0, 0xC2, 0x0C, 0x00};
         // Written at the entry point's file offset, found through the unchanged original.
         std::memcpy(f.data() + layout.offset_of(layout.entry_rva()), refuse, sizeof refuse);
       }, "its start-up code reported failure"},
      {"entry point outside the code",
       [&](auto& f) {
         // The entry point is moved to the start of .data, which is not code.
         put32(f, layout.optional() + pe::OptionalEntryPoint, get32(f, layout.section(".data") + pe::SectionRva));
       },
       "entry point lies outside its code"},
      {"unsupported relocation type", [&](auto& f) { f[relocations + pe::RelocationBlockHeaderSize + 1] = 0xA0; },
       "relocation block 0 at directory offset 0: unsupported relocation type 10"},
      {"relocation block too small", [&](auto& f) { put32(f, block_size, 4); },
       "relocation block 0 at directory offset 0: bad block size 4"},
      {"relocation block of size 0", [&](auto& f) { put32(f, block_size, 0); },
       "relocation block 0 at directory offset 0: bad block size 0"},
      {"relocation block of odd size",
       [&](auto& f) { put32(f, block_size, get32(f, block_size) + 1); },
       "relocation block 0 at directory offset 0: bad block size"},
      {"relocation block past the directory",
       [&](auto& f) { put32(f, block_size, get32(f, block_size) | 1u << 20); },
       "relocation block 0 at directory offset 0: bad block size"},
      {"relocation page outside the image",
       [&](auto& f) { put32(f, relocations + pe::RelocationBlockPage, 0x7FFF0000); },
       "relocation block 0 at directory offset 0: page 2147418112 lies outside the image"},
      {"relocation target past the image",
       [&](auto& f) { put32(f, relocations + pe::RelocationBlockPage, layout.headers().image_size - 4); },
       "relocation block 0 at directory offset 0: relocation target lies outside the image"},
      {"relocation directory ending inside a block header",
       [&](auto& f) { put32(f, relocation_size, get32(f, relocation_size) + 2); },
       "bytes left in the directory, too few for a block header"},
      {"import by ordinal", [&](auto& f) { put32(f, layout.first_import_lookup(), 0x80000005u); },
       "imports KERNEL32.dll ordinal 5, which the host does not provide"},
      {"empty file", [](auto& f) { f.clear(); }, "file too short for its DOS header"},
      {"cut inside the headers", [](auto& f) { f.resize(100); }, "file too short"},
      {"cut inside the sections", [](auto& f) { f.resize(f.size() / 2); }, "lies past the end of the file"},
      {"no MZ", [](auto& f) { f[0] = 'X'; }, "no MZ signature"},
      {"PE offset far away", [](auto& f) { put32(f, 0x3C, 0x7FFFFFF0); }, "file too short for its PE header"},
      {"no PE signature", [&](auto& f) { f[layout.pe() + 1] = 'X'; }, "no PE signature"},
      {"x86-64 machine", [&](auto& f) { put16(f, layout.coff() + pe::CoffMachine, 0x8664); },
       "machine type 0x8664 is not i386"},
      {"a program",
       [&](auto& f) {
         // Clearing the DLL flag leaves every other characteristic bit as it was.
         put16(f, layout.coff() + pe::CoffCharacteristics,
               static_cast<uint16_t>(layout.headers().characteristics & ~pe::FileDll));
       },
       "a program, not a DLL"},
      {"PE32+ header", [&](auto& f) { put16(f, layout.optional() + pe::OptionalMagic, 0x20B); }, "is not PE32"},
      {"no sections", [&](auto& f) { put16(f, layout.coff() + pe::CoffSectionCount, 0); }, "bad section count"},
      {"image size zero", [&](auto& f) { put32(f, layout.optional() + pe::OptionalImageSize, 0); },
       "image size 0 is out of range"},
      {"export directory outside the image",
       [&](auto& f) { put32(f, layout.headers().directory_offset(pe::ExportDirectory), 0x7FFFF000); },
       "data directory 0 lies outside the image"},
      {"section data past the end",
       [&](auto& f) { put32(f, layout.section(".text") + pe::SectionRawOffset, static_cast<uint32_t>(f.size())); },
       "section .text lies past the end of the file"},
      {"section outside the image",
       [&](auto& f) { put32(f, layout.section(".data") + pe::SectionRva, 0x40000000); },
       "section .data lies outside the image"},
      {"function we do not provide",
       [&](auto& f) { f[layout.find(".idata", "VirtualQuery") + 11] = 'z'; },
       "imports KERNEL32.dll!VirtualQuerz, which the host does not provide"},
      {"DLL we do not provide",
       [&](auto& f) { f[layout.find(".idata", "msvcrt.dll") + 5] = 'x'; },
       "imports from msvcrx.dll, which the host does not provide"},
  };
  // Held open so that every copy loads away from its preferred base and is relocated.
  const auto holder = ModuleImage::open(RealModule);
  // Each row damages a fresh copy of the original; open must throw, and the message must hold both
  // the temp file's path and the row's fault text.
  for (const Row& row : rows) {
    std::vector<uint8_t> copy = original;
    row.damage(copy);
    const TempFile file(copy);
    try {
      // Reaching the next line means the damaged copy loaded.
      ModuleImage::open(file.path());
      ADD_FAILURE() << row.name << ": loaded";
    } catch (const ModuleError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(file.path()), std::string::npos) << row.name << ": " << message;
      EXPECT_NE(message.find(row.fault), std::string::npos) << row.name << ": " << message;
    }
  }
}

TEST(ModuleImageOpen, MissingFileAndForeignFilesAreRefused) {
  // A missing path, and a text file under either suffix, are all refused when opened.
  EXPECT_THROW(ModuleImage::open("/nonexistent/orvikstab.gau"), ModuleError);
  const std::string text = "just some text, not a module\n";
  const TempFile gau(std::vector<uint8_t>(text.begin(), text.end()), ".gau");
  EXPECT_THROW(ModuleImage::open(gau.path()), ModuleError);
  const TempFile so(std::vector<uint8_t>(text.begin(), text.end()), ".so");
  EXPECT_THROW(ModuleImage::open(so.path()), ModuleError);
}

// A native module names its bitmaps by id, and the host reads them from the module's own
// bitmap folder only: a pipe, a device, a link out of the folder (or the folder itself a link)
// and a file larger than any bitmap are refused with their reason, never read or waited on.
TEST(ModuleImageOpen, ANativeModulesBitmapsAreItsOwnRegularFiles) {
  const std::string original = gaugetest::module_path("orvikstab", Build::native);
  if (original.empty()) GTEST_SKIP() << gaugetest::missing_message("orvikstab", Build::native);
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("bitmap-files-" + std::to_string(getpid()));
  // Drops ".so" and adds ".bitmaps": /dir/orvikstab.so gives /dir/orvikstab.bitmaps, the folder
  // the native module reads its bitmaps from.
  const fs::path source_bitmaps = original.substr(0, original.size() - 3) + ".bitmaps";
  const fs::path bitmaps = folder / "orvikstab.bitmaps";
  // The file for bitmap id 0x100, named by its id in four hex digits, as the fault messages below
  // show.
  const fs::path background = bitmaps / "0100.bmp";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* message;
    // False only when the whole folder is refused, since then bitmap 0x1100 fails too.
    bool folder_read = true;  // the other bitmaps still read
  };
  // Each plant removes the real file or folder first and then puts the fault in its place.
  const Case cases[] = {
      {"a pipe", [&] { fs::remove(background), mkfifo(background.c_str(), 0600); }, "0100.bmp is a pipe, not a regular file"},
      {"a link to a device", [&] { fs::remove(background), fs::create_symlink("/dev/zero", background); },
       "0100.bmp is a link, which is not followed out of its folder"},
      {"a link out of the folder", [&] { fs::remove(background), fs::create_symlink(source_bitmaps / "0100.bmp", background); },
       "0100.bmp is a link, which is not followed out of its folder"},
      {"the folder a link to another module's", [&] { fs::remove_all(bitmaps), fs::create_directory_symlink(source_bitmaps, bitmaps); },
       "orvikstab.bitmaps/ is a link, which is not followed out of the module's folder", false},
      {"larger than any bitmap", [&] { fs::resize_file(background, std::uintmax_t{1} << 30); },
       "0100.bmp is 1073741824 bytes, more than the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy of the module and its folder, so one case's damage
    // cannot reach the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(original, folder / "orvikstab.so");
    fs::copy(source_bitmaps, bitmaps);
    c.plant();
    // Opening succeeds; the fault shows only when the bitmap is looked up.
    auto module = ModuleImage::open((folder / "orvikstab.so").string());
    if (c.folder_read) {
      EXPECT_TRUE(module->bitmap(0x1100).has_value()) << "the needle's own file is read";
    }
    try {
      module->bitmap(0x100);
      ADD_FAILURE() << "no error";
    } catch (const ModuleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A module linked into a folder with its bitmap folder linked beside it reads them: the link
  // leads to the folder beside the module's real file.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Here the module itself is a link, and its bitmap folder a link beside it to the folder beside
  // the module's real file, so the lookup reads the bitmap.
  fs::create_symlink(original, folder / "orvikstab.so");
  fs::create_directory_symlink(source_bitmaps, bitmaps);
  EXPECT_TRUE(ModuleImage::open((folder / "orvikstab.so").string())->bitmap(0x100).has_value());
  fs::remove_all(folder);
}

// Sections that ask for no access at all are still read by the host (exports, resources).
TEST_F(RealModuleTest, SectionsWithoutAccessFlagsStayReadable) {
  const PeLayout layout(original);
  std::vector<uint8_t> copy = original;
  // Zero characteristics ask for no access; exports and bitmaps must still be readable.
  put32(copy, layout.section(".edata") + pe::SectionCharacteristics, 0);
  put32(copy, layout.section(".rsrc") + pe::SectionCharacteristics, 0);
  const TempFile file(copy);
  auto module = ModuleImage::open(file.path());
  EXPECT_EQ(module->symbol("Linkage"), module->symbol_by_ordinal(1));
  EXPECT_NE(module->symbol("Linkage"), nullptr);
  const auto dib = module->bitmap(0x1100);
  ASSERT_TRUE(dib.has_value());
  EXPECT_EQ(decode_dib(dib->data(), dib->size()).width, 130);
}

// The resource tree: a module without bitmaps loads and answers nullopt; a damaged tree is an
// error at the lookup, never a read outside the image.
TEST_F(RealModuleTest, ResourceTreeFaults) {
  const PeLayout layout(original);
  const size_t root = layout.raw_offset(".rsrc");
  // The root directory's entries: find the one for bitmaps.
  std::vector<pe::Resources::Entry> types;
  // The root directory starts at .rsrc's raw offset, so it is read at offset 0 of that span.
  ASSERT_EQ(pe::Resources(std::span(original).subspan(root)).entries(0, types), pe::Resources::Fault::none);
  size_t bitmap_entry = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].name == pe::ResourceTypeBitmap) {
      // Entries follow the directory header at a fixed size; the first word of an entry holds its
      // type id.
      bitmap_entry = root + pe::ResourceDirectoryHeaderSize + pe::ResourceEntrySize * i;
    }
  }
  ASSERT_NE(bitmap_entry, 0u);

  std::vector<uint8_t> no_bitmaps = original;
  // With no bitmap type left the module still loads; bitmap lookups find nothing and give nullopt.
  put32(no_bitmaps, bitmap_entry, 3);  // now an icon type
  const TempFile without(no_bitmaps);
  auto module = ModuleImage::open(without.path());
  EXPECT_FALSE(module->bitmap(0x100).has_value());
  EXPECT_NE(module->symbol("Linkage"), nullptr);

  std::vector<uint8_t> wild = original;
  // The entry's second word points to a subdirectory far past the image; opening succeeds, and the
  // lookup that would follow it throws.
  put32(wild, bitmap_entry + 4, pe::ResourceSubdirectory | 0x7FFFFFF0u);  // subdirectory far outside
  const TempFile damaged(wild);
  auto damaged_module = ModuleImage::open(damaged.path());
  EXPECT_THROW(damaged_module->bitmap(0x100), ModuleError);
}

}  // namespace
}  // namespace gaugehost
