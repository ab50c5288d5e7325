/*
 * Builds a Plan into database bytes and writes them to path, reporting any failure on stderr under
 * the tool's name.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wdbgen/designs.h"

namespace wdbgen::designs {

bool Save(const char* tool, const std::string& path, const Plan& s) {
  const Bytes b = Build(s).bytes;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // The file is closed even after a short write, so both failures share one message and return
  // false.
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "%s: %s: write failed\n", tool, path.c_str());
    return false;
  }
  return true;
}

}  // namespace wdbgen::designs
