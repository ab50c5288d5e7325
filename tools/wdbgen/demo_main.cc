// wdbgen-demo writes the bundled example database.
//
//   wdbgen-demo examples/demo.wdb
#include <cstdio>

#include "wdbgen/designs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wdbgen-demo OUT.wdb\n");
    return 2;
  }
  return wdbgen::designs::Save("wdbgen-demo", argv[1], wdbgen::designs::Demo()) ? 0 : 1;
}
