// What the window's tests put in place of the form's collaborators: remembered folders kept in
// memory, and the outcome of a run that stood in for a conversion.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "converter.h"
#include "form_settings.h"
#include "row_failure.h"

namespace testutil {

// Remembered folders kept in memory.
struct FakeSettings : FormSettings {
  std::map<std::string, std::string>& values;
  explicit FakeSettings(std::map<std::string, std::string>& v) : values(v) {}
  std::string Folder(const std::string& name) override { return values[name]; }
  void SetFolder(const std::string& name, const std::string& path) override { values[name] = path; }
};

// What a run that stood in for a conversion did.
inline TRunResult Ran(bool done, int rows = 0, int errors = 0,
                      std::vector<RowFailure> failures = {}) {
  TRunResult r;
  r.done = done;
  r.rowCount = rows;
  r.errorCount = errors;
  r.failures = std::move(failures);
  return r;
}

}  // namespace testutil
