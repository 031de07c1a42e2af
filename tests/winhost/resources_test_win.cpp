// What the built program carries: the icon group, the version record, the manifest and the logo,
// read from veltrania-helper.exe as Windows reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/utf.h"
#include "tests/support/sandbox.h"
#include "tools/artwork/artwork.h"
#include "winhost/window_win.h"

namespace veltrania {
namespace {

// The program under test is looked up beside the test binaries, where the build places
// veltrania-helper.exe.
fs::path helperExe() { return testing::testBinDir() / "veltrania-helper.exe"; }

class Resources : public ::testing::Test {
 protected:
  // Graphics are set up once for the whole suite, before any test loads an icon or decodes the
  // logo.
  static void SetUpTestSuite() { initGraphics(); }
  void SetUp() override {
    // Loaded as a data file and image resource, the exe's resources can be read without its code
    // running or its imports being resolved.
    module = LoadLibraryExW(helperExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << pathText(helperExe());
  }
  void TearDown() override { FreeLibrary(module); }
  HMODULE module = nullptr;
};

// Each listed size must come back from the group at exactly that width and with 32 bits per pixel.
TEST_F(Resources, IconGroupHoldsEverySize) {
  for (int size : {16, 32, 48, 64, 256}) {
    HICON icon = loadAppIcon(module, size);
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    // GetIconInfo hands back its own colour and mask bitmaps, which is why both are deleted before
    // the icon is destroyed.
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    EXPECT_EQ(bm.bmBitsPixel, 32) << size;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  // The group is found by its number; there is nothing under a name.
  EXPECT_EQ(FindResourceW(module, L"APP", MAKEINTRESOURCEW(14)), nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);
}

TEST_F(Resources, VersionRecordNamesTheProduct) {
  std::wstring path = helperExe().wstring();
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  // A missing key yields an empty string, so the expectations below report a mismatch instead of
  // reading a null pointer.
  auto value = [&](const wchar_t* name) {
    void* p = nullptr;
    UINT len = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), &p, &len) || !p) return std::string();
    return narrow(static_cast<const wchar_t*>(p));
  };
  EXPECT_EQ(value(L"ProductName"), "Veltrania 助手");
  EXPECT_EQ(value(L"ProductVersion"), "1.2.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word holds the major version and the low word the minor, so 1.2 packs to 0x00010002
  // (65538); the second word holds the last two parts, 0 for "1.2.0".
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 2u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

TEST_F(Resources, ManifestAsksForDpiAwarenessWithoutElevation) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  // The manifest text is taken by its resource size, since the resource carries no terminating
  // zero.
  std::string text(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
  // Each fragment is a plain substring search rather than an XML parse, and a missing one is named
  // in the failure.
  for (const char* want : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">permonitorv2,system<",
                           ">true</dpiAware>", "level=\"asInvoker\" uiAccess=\"false\"",
                           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}

TEST_F(Resources, LogoDecodesToTheArtworkPixelForPixel) {
  std::string_view png = logoResource(module);
  ASSERT_FALSE(png.empty());
  std::optional<rgbaImage> img = decodePicture(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 256);
  EXPECT_EQ(img->height, 256);
  // The embedded PNG must match drawLogo(256) byte for byte, so changing the drawing means
  // rebuilding the resource.
  EXPECT_TRUE(img->rgba == artwork::drawLogo(256).rgba);
}

TEST(Logo, WhatCannotBeDecodedLeavesNoImage) {
  initGraphics();
  // None of the three inputs may decode; the streamed size tells which one did.
  for (std::string_view bytes : {std::string_view(), std::string_view("not a picture"),
                                 std::string_view("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16)}) {
    EXPECT_FALSE(decodePicture(bytes)) << bytes.size();
  }
  // This test program carries no logo: there is none to draw.
  logoBitmap logo = loadLogo(GetModuleHandleW(nullptr));
  EXPECT_EQ(logo.bitmap, nullptr);
  EXPECT_EQ(logo.width, 0);
  // A fresh ui starts focused and at scale 1.
  ui u(newCanvas());
  EXPECT_TRUE(u.focused);
  EXPECT_EQ(u.scale, 1);
}

}  // namespace
}  // namespace veltrania
