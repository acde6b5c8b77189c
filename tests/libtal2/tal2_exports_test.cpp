// The built shared libraries: what their dynamic symbol tables export, and that they load and
// run from their files.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tal2prv.h"

namespace {

// Defined global and weak symbols of an ELF64 file's dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& file) {
  // A file that cannot be opened leaves the vector empty, so the size check below returns an empty
  // set and the export test then lists every expected name as lacking.
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i)
    std::memcpy(&sections[i], bytes.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& sh : sections) {
    // The static symbol table (SHT_SYMTAB) is passed over: it may hold internal names that the
    // dynamic linker does not offer to other modules.
    if (sh.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section holding its names. An index out of
    // range makes at() throw, which GoogleTest reports as a failure.
    const Elf64_Shdr& strtab = sections.at(sh.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + sh.sh_offset + off, sizeof sym);
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are what the library imports, not what it offers. The reserved first
      // entry of the table is undefined as well and drops out here.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name == 0) continue;
      names.insert(bytes.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

// std::set keeps the names sorted, as std::set_difference needs, whatever their order here. A
// change to the libraries' exports has to be matched in this list.
const std::set<std::string> kExported = {
    "TAL2_Initialize", "TAL2_Terminate", "TAL2_GetVersion", "TAL2_SetOperationCallback",
    "TAL2_SetExtendedErrorCallback", "TAL2_GetErrorText", "TAL2_GetlibusbErrorText", "TAL2_RefreshDeviceList",
    "TAL2_GetDevices", "TAL2_GetBus", "TAL2_GetAddress", "TAL2_GetDeviceIndex", "TAL2_GetHandle",
    "TAL2_GetIsCard", "TAL2_GetIsOperation", "TAL2_GetCard", "TAL2_SetCard", "TAL2_GetService",
    "TAL2_SetService", "TAL2_Connect", "TAL2_Disconnect", "TAL2_GetFirmwareVersion", "TAL2_GetCD",
    "TAL2_SetDataLED", "TAL2_GetCardMemoryType", "TAL2_GetCardSize", "TAL2_GetCardSectorSize",
    "TAL2_GetMemoryType", "TAL2_ReadIID", "TAL2_Autodetect", "TAL2_Erase", "TAL2_BlankCheck", "TAL2_Write",
    "TAL2_Verify", "TAL2_Read", "TAL2_Program", "TAL2_Cancel",
    // The command layer and the lock, exported although no caller uses them.
    "TAL2Prv_GetDeviceIndex", "TAL2Prv_SetIsOperation", "TAL2Prv_Cancel", "TAL2Prv_SetIsCard",
    "TAL2Prv_GetDeviceList", "TAL2Prv_FreeDeviceList", "TAL2Prv_Connect", "TAL2Prv_Disconnect",
    "TAL2Prv_UpdateProgress", "TAL2Prv_LogExtendedError", "TAL2Prv_SetDataLED", "TAL2Prv_SetVpp",
    "TAL2Prv_GetCD", "TAL2Prv_SetAddress", "TAL2Prv_AdjustGarmin", "TAL2Prv_SetAddressLow",
    "TAL2Prv_IncrementAddress", "TAL2Prv_GetAddress", "TAL2Prv_Init8Read", "TAL2Prv_Init8Write",
    "TAL2Prv_Read8", "TAL2Prv_Write8", "TAL2Prv_Read8Page", "TAL2Prv_Write8Page", "TAL2Prv_ReadIID8",
    "TAL2Prv_Erase8", "TAL2Prv_EnterReadIID8", "TAL2Prv_ResetCard8", "TAL2Prv_GetFirmwareVersion",
    "Sync_Initialize", "Sync_Terminate", "Sync_Enter", "Sync_Exit"};

// Both libraries are held to one list, so either can stand in for the other at link time. Weak
// symbols count too, so an inline or template function that leaks out shows up as an extra name.
TEST(Tal2Exports, BothBuildsExportExactlyTheInterface) {
  for (const char* file : {TAL2_LIBRARY_FILE, TAL2_EMULATED_FILE}) {
    std::set<std::string> got = ExportedSymbols(file);
    std::vector<std::string> extra, missing;
    // The difference is taken in both directions, and the checks are EXPECTs, so one run names the
    // extra and the lacking symbols of both files.
    std::set_difference(got.begin(), got.end(), kExported.begin(), kExported.end(),
                        std::back_inserter(extra));
    std::set_difference(kExported.begin(), kExported.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << file << " exports " << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << file << " lacks " << ::testing::PrintToString(missing);
  }
}

// dlopen'd, so it runs the library file itself and not the objects this test links.
class Loaded {
 public:
  // RTLD_NOW resolves the library's function references at load, so an unresolved one fails here
  // and not at its first call.
  explicit Loaded(const char* file) : handle_(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {}
  ~Loaded() {
    // Function pointers from Get() are dead after this, so the object has to outlive the calls
    // made through them.
    if (handle_) dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  bool ok() const { return handle_ != nullptr; }
  // F is a function type, which the tests take from the header's declaration with decltype, so no
  // signature is repeated. A name that is not found gives null; the tests check for that before
  // the first call.
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(Tal2Exports, ProductLibraryRunsOverLibusbWithoutAdaptors) {
  Loaded lib(TAL2_LIBRARY_FILE);
  ASSERT_TRUE(lib.ok()) << dlerror();
  auto* init = lib.Get<decltype(TAL2_Initialize)>("TAL2_Initialize");
  auto* refresh = lib.Get<decltype(TAL2_RefreshDeviceList)>("TAL2_RefreshDeviceList");
  auto* devices = lib.Get<decltype(TAL2_GetDevices)>("TAL2_GetDevices");
  auto* terminate = lib.Get<decltype(TAL2_Terminate)>("TAL2_Terminate");
  auto* text = lib.Get<decltype(TAL2_GetErrorText)>("TAL2_GetErrorText");
  ASSERT_TRUE(init && refresh && devices && terminate && text);
  // Error texts are available before TAL2_Initialize has run.
  EXPECT_STREQ(text(0x80000048), "Autdetect Unknown IID");
  int32_t err = 0;
  TAL2_STATUS status = init(&err);
  if (status != TAL2_SUCCESS) {
    // Without a USB subsystem libusb may refuse to start; that must come back as its code.
    EXPECT_EQ(status, TAL2_ERROR_LIBUSB);
    EXPECT_LT(err, 0);
    return;
  }
  status = refresh(&err);
  // 99 is a value no branch accepts, so the test notices if the call leaves count unwritten.
  uint32_t count = 99;
  devices(&count);
  if (status == TAL2_SUCCESS) {
    EXPECT_EQ(count, 0u) << "no adaptor is attached to this machine";
  } else {
    EXPECT_EQ(status, TAL2_ERROR_LIBUSB);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(terminate(&err), TAL2_SUCCESS);
}

TEST(Tal2Exports, EmulatedDropInProgramsItsCard) {
  Loaded lib(TAL2_EMULATED_FILE);
  ASSERT_TRUE(lib.ok()) << dlerror();
  auto* init = lib.Get<decltype(TAL2_Initialize)>("TAL2_Initialize");
  auto* refresh = lib.Get<decltype(TAL2_RefreshDeviceList)>("TAL2_RefreshDeviceList");
  auto* getBus = lib.Get<decltype(TAL2_GetBus)>("TAL2_GetBus");
  auto* getAddress = lib.Get<decltype(TAL2_GetAddress)>("TAL2_GetAddress");
  auto* connect = lib.Get<decltype(TAL2_Connect)>("TAL2_Connect");
  auto* autodetect = lib.Get<decltype(TAL2_Autodetect)>("TAL2_Autodetect");
  auto* program = lib.Get<decltype(TAL2_Program)>("TAL2_Program");
  auto* read = lib.Get<decltype(TAL2_Read)>("TAL2_Read");
  auto* disconnect = lib.Get<decltype(TAL2_Disconnect)>("TAL2_Disconnect");
  ASSERT_TRUE(init && refresh && getBus && getAddress && connect && autodetect && program && read &&
              disconnect);

  int32_t err = 0;
  // Each step needs the one before: the refresh fills the device list, index 0 of it gives the bus
  // and address, and these name the adaptor in the later calls. Hence ASSERT.
  ASSERT_EQ(init(&err), TAL2_SUCCESS);
  ASSERT_EQ(refresh(&err), TAL2_SUCCESS);
  uint8_t bus = 0, address = 0;
  ASSERT_EQ(getBus(0, &bus), TAL2_SUCCESS);
  ASSERT_EQ(getAddress(0, &address), TAL2_SUCCESS);
  ASSERT_EQ(connect(bus, address, &err), TAL2_SUCCESS);
  _GARMIN_CARD card = 0;
  ASSERT_EQ(autodetect(bus, address, &card, &err), TAL2_SUCCESS);
  EXPECT_EQ(card, 9u);
  // 128 KiB, two sectors of 0x10000 bytes; the start address 0x10000 lies on a sector boundary
  // too, as TAL2_Program requires.
  std::vector<uint8_t> image(0x20000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  uint32_t length = uint32_t(image.size());
  ASSERT_EQ(program(bus, address, 0x10000, &length, image.data(), &err), TAL2_SUCCESS);
  std::vector<uint8_t> back(image.size());
  ASSERT_EQ(read(bus, address, 0x10000, &length, back.data(), &err), TAL2_SUCCESS);
  EXPECT_EQ(back, image);
  EXPECT_EQ(disconnect(bus, address, &err), TAL2_SUCCESS);
  EXPECT_EQ(err, 0);
}

}  // namespace
