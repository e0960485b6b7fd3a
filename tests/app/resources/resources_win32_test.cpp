// The resources the window relies on, read back from this test executable,
// which links the same resource object as the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Reads the icon, manifest and version resources out of the running executable and checks them
// against what the window needs. The icon is checked twice: first byte by byte, from the group's
// directory to each image it names, then by loading it through Windows. The manifest is likewise
// checked as text and through the activation context that the loader made from it. The version
// block is read from the executable's file on disk, and its fixed numbers and its strings are
// tested apart.
constexpr WORD iconGroup = 1;
constexpr WORD manifestId = 1;
constexpr std::array<int, 10> iconSizes{16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

// The bytes of one of this executable's resources; empty when it is missing.
std::span<const std::byte> resourceBytes(LPCWSTR type, WORD id) {
  // A null name means the executable of this process. The returned span points into the loaded
  // module, so nothing is freed and the bytes stay valid while the process runs.
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(self, found);
  if (loaded == nullptr) return {};
  return {static_cast<const std::byte*>(LockResource(loaded)), SizeofResource(self, found)};
}

// The icon group resource layout (GRPICONDIR / GRPICONDIRENTRY), which the
// Windows headers do not declare.
#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  // The number of entries that follow the header directly.
  WORD count;
};
struct IconGroupEntry {
  BYTE width;  // 0 means 256
  BYTE height;
  BYTE colourCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;  // of the RT_ICON resource holding the image
};
#pragma pack(pop)
// Four single bytes, two words, a double word and a word make 4 + 4 + 4 + 2 = 14. With default
// packing the size would be padded to 16 and a copied array of entries would be out of step from
// the second one on.
static_assert(sizeof(IconGroupEntry) == 14);

// A byte ends at 255, so the format stores 256 as 0; other sizes stand for themselves, as 48 does.
int side(BYTE stored) { return stored == 0 ? 256 : stored; }

// Returns the group's entries, or none when the resource is missing or malformed. An empty result
// fails the test of the ten sizes, which compares the full list.
std::vector<IconGroupEntry> iconGroupEntries() {
  auto bytes = resourceBytes(RT_GROUP_ICON, iconGroup);
  IconGroupHeader header{};
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  // Type 1 marks icons. The length must match exactly: ten entries need 6 + 10 * 14 = 146 bytes,
  // which also keeps the copy below inside the resource.
  if (header.type != 1 || bytes.size() != sizeof header + header.count * sizeof(IconGroupEntry)) return {};
  std::vector<IconGroupEntry> entries(header.count);
  std::memcpy(entries.data(), bytes.data() + sizeof header, header.count * sizeof(IconGroupEntry));
  return entries;
}

// PNG stores its numbers with the highest byte first, so the bytes 00 00 01 00 give 256. The
// caller makes sure that four bytes are there from the given position.
std::uint32_t bigEndian32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

TEST(AppIcon, GroupOneHoldsTheTenSizesIn32Bits) {
  auto entries = iconGroupEntries();
  std::vector<int> sizes;
  for (const auto& entry : entries) {
    sizes.push_back(side(entry.width));
    EXPECT_EQ(side(entry.height), side(entry.width)) << "square";
    EXPECT_EQ(entry.bitCount, 32) << side(entry.width);
    EXPECT_EQ(entry.planes, 1) << side(entry.width);
  }
  // The order of the entries in the group does not matter, so they are sorted to match the
  // ascending list. A missing, extra or repeated size still shows.
  std::ranges::sort(sizes);
  EXPECT_EQ(sizes, std::vector<int>(iconSizes.begin(), iconSizes.end()));
}

// Small sizes are DIBs with an alpha channel and a mask, 256 is a PNG; each is
// the size its group entry says, with a transparent corner and an opaque middle.
TEST(AppIcon, EveryImageIsStoredAsItsGroupEntrySays) {
  for (const auto& entry : iconGroupEntries()) {
    int size = side(entry.width);
    SCOPED_TRACE(size);
    auto image = resourceBytes(RT_ICON, entry.id);
    ASSERT_EQ(image.size(), entry.bytes);
    if (size == 256) {
      constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      // The signature takes 8 bytes and the header chunk 4 + 4 + 13 + 4, together 33. This guards
      // the fixed positions read below.
      ASSERT_GE(image.size(), 33u);
      EXPECT_EQ(std::memcmp(image.data(), signature.data(), signature.size()), 0);
      // The header's data begins after the signature, the chunk length and the chunk type, at 8 +
      // 4 + 4 = 16. Width, height, bit depth and colour type follow in this order.
      EXPECT_EQ(bigEndian32(image, 16), 256u) << "width";
      EXPECT_EQ(bigEndian32(image, 20), 256u) << "height";
      EXPECT_EQ(std::to_integer<int>(image[24]), 8) << "bit depth";
      EXPECT_EQ(std::to_integer<int>(image[25]), 6) << "colour type RGBA";
      continue;
    }
    BITMAPINFOHEADER header{};
    ASSERT_GE(image.size(), sizeof header);
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biSize, sizeof header);
    EXPECT_EQ(header.biWidth, size);
    EXPECT_EQ(header.biHeight, 2 * size) << "colour rows and mask rows";
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    std::size_t pixels = static_cast<std::size_t>(size) * size;
    // The mask has one bit for each pixel and its rows are padded to 32 bits. A size of 16 gives 4
    // bytes a row, a size of 40 gives 8.
    std::size_t maskRow = (size + 31) / 32 * 4;
    // For size 16 this is 40 + 256 * 4 + 4 * 16 = 1128 bytes. An exact match shows that the mask
    // is there and that nothing follows it.
    ASSERT_EQ(image.size(), sizeof header + pixels * 4 + maskRow * size);
    auto alphaAt = [&](int x, int rowFromBottom) {
      // Rows are stored from the bottom up and each pixel is blue, green, red, alpha, so alpha is
      // the fourth byte. For size 16 the middle pixel (8, 8) has it at 40 + 136 * 4 + 3 = 587.
      return std::to_integer<int>(image[sizeof header + (rowFromBottom * size + x) * 4 + 3]);
    };
    EXPECT_LT(alphaAt(0, 0), 128) << "rounded corner";
    EXPECT_EQ(alphaAt(size / 2, size / 2), 255) << "middle";
  }
}

// The window loads its large, small and header icons this way. The header
// icon's 36 pixels are not in the group: Windows scales the nearest image to
// 36, Wine hands that image over as it is.
TEST(AppIcon, LoadsAtTheSizesTheWindowAsksFor) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  // The size asked for and the range of widths accepted. Sizes in the group must come back
  // exactly, while 36 may give anything from its neighbour 32 to its neighbour 40.
  struct Request {
    int size;
    int smallest;
    int largest;
  };
  for (auto [size, smallest, largest] : {Request{16, 16, 16}, Request{32, 32, 32}, Request{36, 32, 40},
                                         Request{256, 256, 256}}) {
    SCOPED_TRACE(size);
    // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
    auto icon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(iconGroup), IMAGE_ICON, size, size, LR_SHARED));
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    EXPECT_NE(GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
    EXPECT_GE(colour.bmWidth, smallest);
    EXPECT_LE(colour.bmWidth, largest);
    EXPECT_EQ(colour.bmHeight, colour.bmWidth);
    // GetIconInfo makes new bitmaps for the caller, which have to be deleted even though the icon
    // itself is shared.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  EXPECT_NE(LoadIconW(self, MAKEINTRESOURCEW(iconGroup)), nullptr);
}

std::string manifestText() {
  auto bytes = resourceBytes(RT_MANIFEST, manifestId);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(AppManifest, NamesTheIdentityDependencyLevelSystemsAndSettings) {
  std::string manifest = manifestText();
  ASSERT_FALSE(manifest.empty());
  // The fragments are searched as exact text, so a change of spacing or attribute order in the
  // manifest fails here even if its meaning stays the same.
  for (std::string_view fragment : {
           R"(name="FileSharingWithCorvenna.Windows" version="1.0.0.0")",
           R"(<description>File sharing with Corvenna</description>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")",
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
       }) {
    EXPECT_NE(manifest.find(fragment), std::string::npos) << fragment;
  }
}

// The loader read the manifest: an XML error would have left the process
// without these.
TEST(AppManifest, IsTheProcessActivationContext) {
  ACTCTX_SECTION_KEYED_DATA commonControls{};
  // The call checks this size to know the structure's version, so it must be set beforehand.
  commonControls.cbSize = sizeof commonControls;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                                       &commonControls))
      << "Common Controls 6 redirection";

  struct Setting {
    const wchar_t* nameSpace;
    const wchar_t* name;
    const wchar_t* value;
  };
  for (auto [nameSpace, name, wanted] :
       {Setting{L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
        Setting{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2, PerMonitor"},
        Setting{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"}}) {
    // The longest value expected has 24 characters, so 64 leave room for it and its final null.
    // The comparison below reads up to that null.
    std::array<wchar_t, 64> value{};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(0, nullptr, nameSpace, name, value.data(), value.size(), &written)) << name;
    EXPECT_EQ(std::wstring_view(value.data()), std::wstring_view(wanted)) << name;
  }
}

// One string of the version resource's U.S. English, Unicode table.
std::wstring versionString(const std::vector<std::byte>& block, std::wstring_view name) {
  // 0409 is the language and 04B0 the code page 1200 in hexadecimal, the same pair that the fixed
  // part's test expects under Translation.
  std::wstring path = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
  void* value = nullptr;
  UINT length = 0;
  // A text in place of an empty string makes an absent entry easy to tell in the test's output.
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr) return L"(missing)";
  return static_cast<const wchar_t*>(value);
}

std::vector<std::byte> ownVersionBlock() {
  std::array<wchar_t, MAX_PATH> path{};
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // When the path does not fit, Windows cuts it and returns the buffer's full size. That counts as
  // a failure here, as a shortened path would name another file.
  if (length == 0 || length == path.size()) return {};
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
  std::vector<std::byte> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.data(), 0, size, block.data())) return {};
  return block;
}

TEST(AppVersion, FixedPartIsVersionOneOfAnApplication) {
  auto block = ownVersionBlock();
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path gives the fixed part. The pointer leads into block, which therefore has to live
  // as long as it is read.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The upper word is the major number and the lower the minor one, so 0x00010000 is 1.0. The LS
  // half holds the last two numbers, both 0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of words, so the resource declares exactly one language.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x409) << "U.S. English";
  EXPECT_EQ(translation[1], 1200) << "Unicode";
}

TEST(AppVersion, StringsNameTheProduct) {
  auto block = ownVersionBlock();
  ASSERT_FALSE(block.empty());
  struct Expected {
    std::wstring_view name;
    std::wstring_view value;
  };
  // The two version strings are kept apart from the numbers of the fixed part, so both places have
  // to change together with the version.
  for (auto [name, value] : {
           Expected{L"FileVersion", L"1.0.0.0"},
           Expected{L"ProductVersion", L"1.0.0.0"},
           Expected{L"FileDescription", L"File sharing with Corvenna"},
           Expected{L"ProductName", L"File sharing with Corvenna"},
           Expected{L"InternalName", L"FileSharingWithCorvenna"},
           Expected{L"OriginalFilename", L"File sharing with Corvenna.exe"},
       }) {
    EXPECT_EQ(versionString(block, name), value) << std::wstring(name);
  }
}

}  // namespace
