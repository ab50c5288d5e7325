#!/usr/bin/env bash
# Records the dump of each named database next to it, as the golden tests
# expect it: NAME.dump holds standard output, NAME.err standard error when
# the dump fails. Run it only for a database new to tests/golden: a golden
# output is the behaviour every later change must keep, not a snapshot to
# refresh.
#
#   scripts/golden.sh build/sondrak tests/golden/writer/new.wdb ...
set -euo pipefail
bin=$(realpath "$1")
shift
for db in "$@"; do
  dir=$(dirname "$db")
  name=$(basename "$db" .wdb)
  # Run from the database's folder so that a path in a message is just its name.
  if (cd "$dir" && "$bin" -dump -in "$name.wdb" >"$name.dump" 2>"$name.err"); then
    rm -f "$dir/$name.err"
  fi
  # A dump of megabytes is kept as its size and CRC-32 only; the test reads
  # either.
  if [ "$(stat -c %s "$dir/$name.dump")" -gt 1048576 ]; then
    printf 'size %s crc32 %s\n' "$(stat -c %s "$dir/$name.dump")" \
      "$(gzip -c "$dir/$name.dump" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')" >"$dir/$name.dump.sum"
    rm "$dir/$name.dump"
  fi
  echo "golden: $db"
done
