// Names for the temporary files written beside their final ones (the new
// archive, the window's settings file, each extracted file), which are then
// moved over them.
#pragma once

#include <string>
#include <string_view>

namespace pkg {

// A file name no other call in this process gives, and that another process
// is unlikely to: ".Zerith_DURAdazov-<processId>-<random>-<count>.tmp", where
// the random number is drawn once per process.
std::string TempFileName(unsigned long processId);

// A fresh temporary name in path's folder: path up to and including its last
// character among separators, then TempFileName.
std::string TempPathBeside(std::string_view path, std::string_view separators,
                           unsigned long processId);

}  // namespace pkg
