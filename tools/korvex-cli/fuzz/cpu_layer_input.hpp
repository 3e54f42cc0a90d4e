// The fuzz targets' guest CPU layer: the first ten bytes describe it (width,
// height, a depth and a rows-flipped bit, the buffer index), the rest fill a
// shared mapping of exactly their size, as a guest's mapping would hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/base/system.hpp"
#include "korvex/cli/host_test.hpp"

namespace korvex_cli_fuzz {

struct LayerInput {
  korvex_cli::CpuLayer layer;
  std::uint32_t index = 0;
  const std::uint8_t* bytes = nullptr;  // after the description
  std::size_t size = 0;
};

// None when the input is too short for the description or no mapping can be
// made; `name` keeps each target's mapping apart.
inline std::optional<LayerInput> layer_input(const std::uint8_t* data, std::size_t size, std::string_view name) {
  constexpr std::size_t HEAD = 10;
  if (size < HEAD) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  const bool depth = (data[8] & 1) != 0;
  const bool flipped = (data[8] & 2) != 0;
  const std::size_t bytes = size - HEAD;
  const std::string mapping_name =
      "Local\\" + std::string(name) + "_" + std::to_string(korvex_base::system::current_process_id());
  auto mapping = korvex_protocol::SharedMemory::create(mapping_name, bytes == 0 ? 1 : bytes);
  if (!mapping) return std::nullopt;
  if (bytes != 0) std::memcpy(mapping->data(), data + HEAD, bytes);
  return LayerInput{korvex_cli::CpuLayer{std::move(*mapping), 1, width, height, depth, flipped},
                    static_cast<std::uint32_t>(data[9] % 3), data + HEAD, bytes};
}

}  // namespace korvex_cli_fuzz
