// The reports: what the commands print of a database, built on the reader's
// public interface and written through the text unit's one output buffer.
#pragma once

#include <cstdint>
#include <string>

#include "text/text.h"
#include "wdb/wdb.h"

namespace report {

// Dump writes every structure of the database as text to w: the container
// header and directory, the types, the design hierarchy, the arenas with
// every raw change record, and every value change of every logged object.
// Write errors of w are ignored; only the values section can fail, and the
// lines before the failing change stay written.
wdb::Error Dump(const wdb::File& f, text::Sink& w);

// Probe prints the survey of the file in, as the probe mode shows it: size,
// mean entropy, the header's hex dump, the entropy of each block (the first
// maxBlocks) and the maxStrings longest printable runs.
void Probe(const std::string& in, const wdb::Report& rep, int64_t maxStrings, int64_t maxBlocks, text::Out& out);

}  // namespace report
