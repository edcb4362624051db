// What the display's tests draw with: a grey palette (entry N is N,N,N) written into `dir`, and
// the engine started on it with its icon libraries there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "display/engine.h"

namespace tess::display {

inline ::testing::AssertionResult StartOnGreyPalette(DrawEngine& engine,
                                                     const std::filesystem::path& dir) {
  std::ofstream pal(dir / "PAL.DAT", std::ios::binary);
  for (int i = 0; i < 256; ++i) pal << i << "," << i << "," << i << "\r\n";
  pal.close();
  engine.PalDir = engine.Sysdir = engine.LibDir = dir.string();
  std::string error;
  engine.UnitStart();
  if (!engine.T_EngineInit(&error)) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

}  // namespace tess::display
