// The designs of the databases the project keeps made by its writer: the
// bundled demo, the writer-made golden databases and the fuzzing seeds. Their
// commands write them as they are checked in; tests build the same designs
// with their records in another order.
//
// Each design depends on nothing but its source, so a command rerun
// reproduces the checked-in database byte for byte.
#pragma once

#include <string>

#include "wdbgen/wdbgen.h"

namespace wdbgen::designs {

// examples/demo.wdb (demo.cc).
Plan Demo();

// tests/golden/writer (goldens.cc).
Plan VhdlShapes();
Plan VerilogValues();
Plan VhdlBadLiteral();
Plan VerilogBadBit();
Plan VhdlEmptyRecord();
Plan VerilogNestedReals();

// fuzz/corpus/read (seeds.cc); the first three are golden databases too.
Plan VerilogShapes();
Plan ManyPages();
Plan Chunked();
Plan SecondLayout();
Plan Capture();
Plan Dbg005();
Plan Dbg004();

// Save builds s and writes it to path; on failure it says why on stderr,
// naming tool.
bool Save(const char* tool, const std::string& path, const Plan& s);

}  // namespace wdbgen::designs
