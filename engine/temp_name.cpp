/*
 * Makes temporary file names unique within the process through an atomic counter, which lets
 * several threads ask at once.
 */
#include "temp_name.h"

#include <atomic>
#include <cstdio>
#include <random>

namespace pkg {

std::string TempFileName(unsigned long processId) {
  static std::atomic<unsigned> counter{0};
  static const unsigned long seed = std::random_device{}();
  char name[96];
  std::snprintf(name, sizeof name, ".Zerith_DURAdazov-%lu-%lx-%u.tmp", processId, seed,
                counter.fetch_add(1));
  return name;
}

std::string TempPathBeside(std::string_view path, std::string_view separators,
                           unsigned long processId) {
  const std::size_t slash = path.find_last_of(separators);
  // The separator stays in the folder part; a path without one gives an empty folder, so the
  // result is a bare file name.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return std::string(folder) + TempFileName(processId);
}

}  // namespace pkg
