# Run by GTKWave (gtkwave -S) with one FST loaded: reads the changes of the
# facilities named in the file SONDRAK_ENUM_NAMES (one a line) as GTKWave
# shows them by default, that is through the enumeration table the FST
# attaches to each, and writes them to SONDRAK_VIEWER_OUT as viewer.py's
# records: "S name", "L count", then count pairs of lines, time and value.

proc main {} {
  set out [open $::env(SONDRAK_VIEWER_OUT) w]
  fconfigure $out -encoding utf-8 -translation lf
  set f [open $::env(SONDRAK_ENUM_NAMES) r]
  fconfigure $f -encoding utf-8
  set names [split [string trimright [read $f] "\n"] "\n"]
  close $f
  foreach name $names {
    set before [gtkwave::getTotalNumTraces]
    # addSignalsFromList writes into the string it is given: a copy.
    gtkwave::addSignalsFromList [list [string range "x$name" 1 end]]
    if {[gtkwave::getTotalNumTraces] != $before + 1} {
      puts $out "S $name"
      puts $out "L 0"
      continue
    }
    gtkwave::/Edit/UnHighlight_All
    gtkwave::setTraceHighlightFromIndex $before on
    set l [gtkwave::signalChangeList]
    puts $out "S $name"
    puts $out "L [expr {[llength $l] / 2}]"
    if {[llength $l]} { puts $out [join $l "\n"] }
  }
  close $out
}

if {[catch main err]} { puts stderr "fst_enums: $err" }
gtkwave::/File/Quit
