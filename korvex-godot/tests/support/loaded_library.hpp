// A test that loads the built korvex_godot library through its entry exactly
// as the engine does, with the engine's output cleared first, and unloads it
// at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/output.hpp"

namespace korvex_godot::testing {

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    godot::Output::get().clear();
    ASSERT_EQ(library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").utf8(), "");
    library.initialize();
  }
  void TearDown() override { library.close(); }

  static std::vector<std::string> errors() { return godot::Output::get().lines(godot::OutputEntry::ERROR); }
  static std::vector<std::string> prints() { return godot::Output::get().lines(godot::OutputEntry::PRINT); }

  godot::GDExtension library;
};

}  // namespace korvex_godot::testing
