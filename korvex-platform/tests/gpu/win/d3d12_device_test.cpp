// Shared Direct3D 12 objects on a real device: a fence shared by name, opened
// again through the platform layer. Needs a Direct3D 12 device; skipped without one.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include "korvex/base/system.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

#include <d3d12.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

TEST(D3d12Device, SharedFenceOpensByName) {
  ID3D12Device* device = nullptr;
  // Loaded while the test runs, not linked, so that a system without the library skips the test
  // instead of failing to start the program.
  HMODULE d3d12 = ::LoadLibraryW(L"d3d12.dll");
  if (d3d12 == nullptr) GTEST_SKIP() << "no Direct3D 12 runtime here (wine without a GPU)";
  auto create =
      reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(reinterpret_cast<void*>(::GetProcAddress(d3d12, "D3D12CreateDevice")));
  if (create == nullptr ||
      FAILED(create(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), reinterpret_cast<void**>(&device)))) {
    GTEST_SKIP() << "no Direct3D 12 device here (no GPU)";
  }
  d3d12::Interface owned = d3d12::Interface::adopt(device);
  ID3D12Fence* fence = nullptr;
  // The fence starts at 7, a value a newly made fence wouldn't have by chance, so reading 7
  // through the opened one shows it is the same fence. CreateSharedHandle needs the shared flag
  // set here.
  ASSERT_TRUE(SUCCEEDED(
      device->CreateFence(7, D3D12_FENCE_FLAG_SHARED, __uuidof(ID3D12Fence), reinterpret_cast<void**>(&fence))));
  d3d12::Interface guest_fence = d3d12::Interface::adopt(fence);
  // The process id keeps runs at the same time from meeting under one name: process 42 makes
  // KorvexTestFence_42_f.
  std::wstring name = L"KorvexTestFence_" + std::to_wstring(korvex_base::system::current_process_id()) + L"_f";
  HANDLE shared = nullptr;
  // The handle must stay open until the lookups by name are done, since the name lasts only as
  // long as something holds the object.
  const HRESULT made = device->CreateSharedHandle(fence, nullptr, GENERIC_ALL, name.c_str(), &shared);
  if (static_cast<std::uint32_t>(made) == d3d12::NOT_IMPLEMENTED)
    GTEST_SKIP() << "this system makes no named shared handles: CreateSharedHandle answers "
                 << korvex_base::system::hresult_text(static_cast<std::uint32_t>(made));
  ASSERT_TRUE(SUCCEEDED(made));
  // Copying character by character is right only because the name is plain ASCII.
  std::string narrow(name.begin(), name.end());
  auto opened = d3d12::open_shared_fence(device, narrow);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(d3d12::fence_completed_value(opened->get()), 7u);
  // A name nobody made must give an error, which shows that the lookup really goes by the name.
  auto missing = d3d12::open_shared_fence(device, narrow + "_missing");
  EXPECT_FALSE(missing);
  LUID luid = device->GetAdapterLuid();
  // Compares the platform layer's answer with the one Direct3D gives directly. The parentheses
  // round the braces keep the macro from taking the comma as the start of another argument.
  EXPECT_EQ(d3d12::adapter_luid(device), (d3d12::Luid{luid.LowPart, luid.HighPart}));
  ::CloseHandle(shared);
}

}  // namespace
