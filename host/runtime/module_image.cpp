/*
 * Opens a gauge module and answers the host's questions about it through ModuleImage. open accepts
 * only a regular file, reads its first four bytes and picks a loader. On Windows it uses the
 * system loader, and on Linux it uses dlopen for an ELF or .so file and the PE loader for anything
 * else. Each image records where its code lies, so contains and in_code can check a pointer before
 * the host follows it. bitmap returns DIB bytes from PE resources or from the module's bitmap
 * folder, and destroying an image unloads the module.
 */
#include "runtime/module_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/errors.h"
#include "common/files.h"
#include "common/little_endian.h"
#include "formats/bitmap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "runtime/pe_loader.h"
#endif

namespace gaugehost {

ModuleImage::~ModuleImage() = default;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first bytes of the file, to tell a Windows DLL from a Linux shared object.
std::string file_magic(const std::string& path) {
  try {
    // A GaugeError from the read is rethrown as ModuleError, so callers of open handle a single
    // error type.
    const std::vector<uint8_t> magic = read_file_head(path, 4, "module");
    return std::string(magic.begin(), magic.end());
  } catch (const GaugeError& e) {
    throw ModuleError(e.what());
  }
}

#if defined(_WIN32)

// ---------------------------------------------------------------------------------------------
// Windows: the system loader

class WindowsImage final : public ModuleImage {
 public:
  WindowsImage(std::string path, HMODULE module) : path_(std::move(path)), module_(module) {
    const auto* base = reinterpret_cast<const uint8_t*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset of the NT headers from the image base. SizeOfImage then bounds the
    // range that contains accepts.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    size_ = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      // A section counts as code if it is executable or marked as holding code. Where VirtualSize
      // is 0, the raw data size is used as its length.
      if (section->Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)) {
        const uint32_t span = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        code_.emplace_back(section->VirtualAddress, span);
      }
    }
  }
  ~WindowsImage() override { FreeLibrary(module_); }
  uintptr_t load_address() const override { return reinterpret_cast<uintptr_t>(module_); }

  void* symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }
  void* symbol_by_ordinal(uint16_t ordinal) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
  }
  std::optional<std::vector<uint8_t>> bitmap(uint32_t id) override {
    // A resource id here is an integer atom, which only a 16-bit value can be. Type 2 is
    // RT_BITMAP.
    if (id > 0xFFFF) return std::nullopt;
    // The US English resource is tried first. If there is none, FindResourceA's own language
    // choice is used.
    HRSRC found = FindResourceExA(module_, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(id),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) found = FindResourceA(module_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    if (found == nullptr) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    const DWORD size = SizeofResource(module_, found);
    const auto* data = loaded == nullptr ? nullptr : static_cast<const uint8_t*>(LockResource(loaded));
    // A resource that was found but cannot be loaded or locked is damaged data, so it throws
    // instead of returning nullopt.
    if (data == nullptr) throw ModuleError(path_ + ": cannot read bitmap resource " + std::to_string(id));
    return std::vector<uint8_t>(data, data + size);
  }
  bool contains(const void* p, size_t size) const override {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(module_);
    // Both tests are written as differences from the base so no sum can overflow. With size_
    // 0x1000 and p at base+0xF00, a size of 0x100 passes and 0x101 fails.
    return a >= b && a - b <= size_ && size <= size_ - (a - b);
  }
  bool in_code(const void* p) const override {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(module_);
    if (a < b) return false;
    for (const auto& [rva, span] : code_) {
      // The offset is compared against section RVAs. rva is widened before span is added, so the
      // end cannot wrap in 32 bits.
      if (a - b >= rva && a - b < static_cast<uintptr_t>(rva) + span) return true;
    }
    return false;
  }
  std::string path() const override { return path_; }

 private:
  std::string path_;
  HMODULE module_;
  uint32_t size_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> code_;
};

#else

// ---------------------------------------------------------------------------------------------
// Linux: a native shared object and its bitmap folder

// The file header, the largest DIB header, a full palette and the largest picture of 24 bits:
// no bitmap the host can draw is larger.
constexpr std::size_t MaxBitmapFileBytes =
    14 + 124 + DibMaxPalette * 4 + std::size_t{DibMaxSide} * (std::size_t{DibMaxSide} * 3 + 3);

class SharedObjectImage final : public ModuleImage {
 public:
  SharedObjectImage(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {
    // The last three characters of the path are replaced, so "gauge.so" gives the folder
    // "gauge.bitmaps/".
    bitmap_dir_ = path_.substr(0, path_.size() - 3) + ".bitmaps/";
    link_map* map = nullptr;
    // Without a link map, segments_ stays empty. contains and in_code then always answer false,
    // and load_address answers 0.
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
      return;
    }
    struct Search {
      const link_map* map;
      std::vector<Segment>* segments;
    } search{map, &segments_};
    // dl_iterate_phdr visits every loaded object, and the one whose load bias and name match this
    // handle's link map is the module. Its PT_LOAD segments are stored with absolute start
    // addresses and an executable flag. Returning 1 stops the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto* s = static_cast<Search*>(data);
          if (info->dlpi_addr != s->map->l_addr || info->dlpi_name == nullptr ||
              std::strcmp(info->dlpi_name, s->map->l_name) != 0) {
            return 0;
          }
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD) {
              s->segments->push_back({info->dlpi_addr + ph.p_vaddr, ph.p_memsz, (ph.p_flags & PF_X) != 0});
            }
          }
          return 1;
        },
        &search);
  }
  ~SharedObjectImage() override { dlclose(handle_); }
  uintptr_t load_address() const override {
    // The lowest segment start is where the image begins. The result is 0 when no segments were
    // found.
    uintptr_t lowest = UINTPTR_MAX;
    for (const Segment& s : segments_) lowest = std::min(lowest, s.start);
    return lowest == UINTPTR_MAX ? 0 : lowest;
  }

  void* symbol(const char* name) override { return name == nullptr ? nullptr : dlsym(handle_, name); }
  void* symbol_by_ordinal(uint16_t) override { return nullptr; }
  std::optional<std::vector<uint8_t>> bitmap(uint32_t id) override {
    char name[16];
    // %04X gives at least four uppercase hex digits, so id 0x1A2 names "01A2.bmp". The largest
    // 32-bit id still fits the 16-byte buffer.
    std::snprintf(name, sizeof name, "%04X.bmp", id);
    const std::string file = bitmap_dir_ + name;
    // The module names the file, so it is read only from the module's own bitmap folder: no
    // link, no pipe or device (it would hang or never end), nothing larger than a bitmap can be.
    struct stat st {};
    // Only a file that is absent means the bitmap is missing. Every other outcome goes on to the
    // folder check and the read, and those throw on failure.
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    if (!bitmap_folder_is_its_own()) {
      throw ModuleError(bitmap_dir_ + " is a link, which is not followed out of the module's folder");
    }
    std::vector<uint8_t> bytes;
    try {
      // Links::refuse rejects a link at the file itself. The size cap rejects any file larger than
      // a bitmap the host can draw.
      bytes = read_file(file, MaxBitmapFileBytes, "bitmap", Links::refuse);
    } catch (const GaugeError& e) {
      throw ModuleError(e.what());
    }
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') {
      throw ModuleError(file + ": not a .bmp file (no 14-byte BM file header)");
    }
    // The 14-byte file header is dropped so the bytes begin at the DIB header, as a Windows bitmap
    // resource does.
    bytes.erase(bytes.begin(), bytes.begin() + 14);
    return bytes;
  }
  bool contains(const void* p, size_t size) const override {
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (const Segment& s : segments_) {
      // The same overflow-free test is applied to each segment, and the whole range must fit
      // inside a single segment.
      if (a >= s.start && a - s.start <= s.size && size <= s.size - (a - s.start)) return true;
    }
    return false;
  }
  bool in_code(const void* p) const override {
    const auto a = reinterpret_cast<uintptr_t>(p);
    for (const Segment& s : segments_) {
      if (s.executable && a >= s.start && a - s.start < s.size) return true;
    }
    return false;
  }
  std::string path() const override { return path_; }

 private:
  // The bitmap folder is the module's own when it is a folder beside the file, or a link to the
  // folder beside the module's real file (a module linked into a panel folder with its bitmaps).
  bool bitmap_folder_is_its_own() const {
    namespace fs = std::filesystem;
    // Without its closing slash, which would have the link followed.
    const std::string folder = bitmap_dir_.substr(0, bitmap_dir_.size() - 1);
    struct stat st {};
    // A folder that is absent or not a link counts as the module's own. A link passes only if,
    // once both paths are made canonical, it leads beside the module's real file.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const fs::path module = fs::canonical(path_, ec);
    if (ec) return false;
    const fs::path linked = fs::canonical(folder, ec);
    // For a module linked at /p/gauge.so whose real file is /m/gauge.so, the folder link must lead
    // to /m/gauge.bitmaps.
    return !ec && linked == module.parent_path() / (module.stem().string() + ".bitmaps");
  }

  struct Segment {
    uintptr_t start;
    size_t size;
    bool executable;
  };
  std::string path_;
  void* handle_;
  std::string bitmap_dir_;
  std::vector<Segment> segments_;
};

#endif

}  // namespace

// A folder or a special file is refused here. A path that does not exist passes these checks and
// fails when its first bytes are read.
std::unique_ptr<ModuleImage> ModuleImage::open(const std::string& path) {
  // Only a regular file is opened: a pipe or a device would block or never end.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) throw ModuleError(path + ": a folder, not a module file");
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw ModuleError(path + ": not a regular file");
  }
  // A NUL would cut the path short in the C-string loader calls.
  if (path.find('\0') != std::string::npos) throw ModuleError("a module path holds a NUL byte");
  const std::string magic = file_magic(path);
  // An ELF file begins with the byte 0x7f followed by "ELF".
  const bool elf = magic == "\x7f" "ELF";
#if defined(_WIN32)
  if (elf || ends_with(path, ".so")) {
    throw ModuleError(path + ": a Linux shared object; this host loads Windows .gau modules");
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    char text[256] = {};
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text - 1, nullptr);
    throw ModuleError(path + ": cannot load: error " + std::to_string(code) + " " + text);
  }
  return std::make_unique<WindowsImage>(path, module);
#else
  // A .so file that begins with "MZ" is a Windows DLL with a .so name, so it goes to the PE
  // loader.
  if (elf || (ends_with(path, ".so") && magic.compare(0, 2, "MZ") != 0)) {
    // dlopen wants a path with a slash to skip the library search.
    const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than later.
    // RTLD_LOCAL keeps the module's symbols out of other objects' lookups.
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      throw ModuleError(path + ": cannot load the shared object: " + (why != nullptr ? why : "unknown error"));
    }
    return std::make_unique<SharedObjectImage>(path, handle);
  }
  return load_pe_module(path);
#endif
}

}  // namespace gaugehost
