// The folder of real-world workbooks that other programs wrote (the build's
// CONVERTER_SAMPLES_DIR): read by the suites named ...Samples, which ctest labels "samples".
#pragma once

#include <filesystem>
#include <string>

namespace testutil {

// Its subfolder `name` (xls-samples, workbook-samples); empty when the build names no samples
// folder or the subfolder is not there.
inline std::filesystem::path SamplesDir(const std::string& name) {
  const std::string root = SAMPLES_DIR;
  if (root.empty()) return {};
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(root) / name;
  return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// What a samples test says when it is skipped.
inline std::string NoSamples(const std::string& name) {
  return "no samples folder with " + name + " (configure with -DCONVERTER_SAMPLES_DIR=FOLDER)";
}

}  // namespace testutil
