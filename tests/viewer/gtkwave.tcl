# Run by GTKWave (gtkwave -S) with the first waveform of a batch already
# loaded; it loads the others itself, each in a tab of its own, and writes
# what GTKWave shows of each to the file named by SONDRAK_VIEWER_OUT, one
# record a line (viewer.py reads them):
#   J index          a waveform begins
#   N dumpfile       the file GTKWave says it holds
#   T min max unit   its time span and time unit
#   W start end      the times the first view shows
#   D names          getDisplayedSignals after the save file was read
#   F vtype name     a facility
#   K name           a facility whose changes were not read
#   A count name     adding the facility to the display made count traces
#   S name           the changes of that facility follow:
#   R trace          the name of the trace GTKWave made of it
#   L count          as count pairs of lines, a time and a value
#   X message        a Tcl error ended the reading of this waveform
#   E                the waveform is done
# Text that may hold a newline or a backslash is escaped as \n, \r, \\.
#
# The jobs are in the file named by SONDRAK_VIEWER_JOBS, one a line of
# fields separated by tabs: "job index waveform savefile" (the save file
# may be empty), each followed by "skip name" lines naming the facilities
# of that waveform whose changes are not to be read: signalChangeList
# overflows a buffer and GTKWave aborts on a value of more than 1021
# characters.

proc esc {s} { string map [list "\\" "\\\\" "\n" "\\n" "\r" "\\r"] $s }

proc report {out idx skip} {
  puts $out "J $idx"
  puts $out "N [esc [gtkwave::getDumpFileName]]"
  puts $out "T [gtkwave::getMinTime] [gtkwave::getMaxTime] [gtkwave::getTimeDimension]"
  puts $out "W [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]"
  puts $out "D [esc [gtkwave::getDisplayedSignals]]"
  set names {}
  set n [gtkwave::getNumFacs]
  for {set i 0} {$i < $n} {incr i} {
    set name [gtkwave::getFacName $i]
    puts $out "F [gtkwave::getFacVtype $i] [esc $name]"
    lappend names $name
  }
  # Every facility is put on display and read back from there, the trace
  # highlighted alone: signalChangeList given a name finds the wrong
  # facility when a scope's name holds a '[' (genblk1[0]), while the trace
  # added for that name is the right one. A facility that is not displayed
  # reads in hexadecimal, where a digit stands for several bit patterns,
  # so every trace is set to binary. addSignalsFromList writes into the
  # strings it is given (a '[' becomes a NUL), so it gets copies.
  set want {}
  foreach name $names {
    if {[dict exists $skip $name]} {
      puts $out "K [esc $name]"
    } else {
      lappend want $name
    }
  }
  # All at once, which is fast, when that makes one trace per facility
  # under the facility's own name; else one at a time, so that each trace
  # is known by its index (bits q[7], q[6] make two traces q[7:6]).
  set traces {}
  set before [gtkwave::getTotalNumTraces]
  gtkwave::addSignalsFromList [split [join $want "\n"] "\n"]
  set i $before
  if {[gtkwave::getTotalNumTraces] == $before + [llength $want]} {
    foreach name $want {
      if {[gtkwave::getTraceNameFromIndex $i] ne $name} { break }
      lappend traces $i $name
      incr i
    }
  }
  if {[llength $traces] != 2 * [llength $want]} {
    set traces {}
    gtkwave::/Edit/UnHighlight_All
    for {set i $before} {$i < [gtkwave::getTotalNumTraces]} {incr i} {
      gtkwave::setTraceHighlightFromIndex $i on
    }
    gtkwave::/Edit/Delete
    foreach name $want {
      set before [gtkwave::getTotalNumTraces]
      gtkwave::addSignalsFromList [list [string range "x$name" 1 end]]
      if {[gtkwave::getTotalNumTraces] == $before + 1} {
        lappend traces $before $name
      } else {
        puts $out "A [expr {[gtkwave::getTotalNumTraces] - $before}] [esc $name]"
      }
    }
  }
  gtkwave::/Edit/Highlight_All
  gtkwave::/Edit/Data_Format/Binary
  gtkwave::/Edit/UnHighlight_All
  foreach {i name} $traces {
    gtkwave::setTraceHighlightFromIndex $i on
    puts $out "S [esc $name]"
    puts $out "R [esc [gtkwave::getTraceNameFromIndex $i]]"
    # One write per facility: the list itself, one field a line, when no
    # value needs escaping, which is the case but for some strings.
    set l [gtkwave::signalChangeList]
    if {![llength $l]} {
      # Once, on a machine under load, GTKWave answered an empty list for a
      # trace that holds changes, and gave them on the next run: an empty
      # answer is asked for once more, with the trace highlighted afresh.
      gtkwave::setTraceHighlightFromIndex $i off
      gtkwave::setTraceHighlightFromIndex $i on
      set l [gtkwave::signalChangeList]
    }
    if {[string first "\\" $l] >= 0 || [string first "\n" $l] >= 0 || [string first "\r" $l] >= 0} {
      set e {}
      foreach {t v} $l { lappend e $t [esc $v] }
      set l $e
    }
    puts $out "L [expr {[llength $l] / 2}]"
    if {[llength $l]} { puts $out [join $l "\n"] }
    gtkwave::setTraceHighlightFromIndex $i off
  }
  puts $out "E"
  flush $out
}

proc main {} {
  set out [open $::env(SONDRAK_VIEWER_OUT) w]
  fconfigure $out -encoding utf-8 -translation lf
  set f [open $::env(SONDRAK_VIEWER_JOBS) r]
  fconfigure $f -encoding utf-8
  set jobs {}
  set job {}
  set skip [dict create]
  while {[gets $f line] >= 0} {
    set fields [split $line "\t"]
    if {[lindex $fields 0] eq "job"} {
      if {$job ne ""} { lappend jobs $job $skip }
      set job [lrange $fields 1 3]
      set skip [dict create]
    } else {
      dict set skip [lindex $fields 1] 1
    }
  }
  if {$job ne ""} { lappend jobs $job $skip }
  close $f
  set first 1
  foreach {job skip} $jobs {
    lassign $job idx wave save
    # A waveform after the first opens in a tab of its own, which becomes
    # the current one; a save file read then applies to that tab. A
    # waveform it cannot read leaves GTKWave on the tab before, with no
    # new tab: that is told apart from a waveform that loaded.
    if {!$first} {
      set tabs [gtkwave::getNumTabs]
      gtkwave::loadFile $wave
      if {[gtkwave::getNumTabs] == $tabs} {
        puts $out "J $idx"
        puts $out "X not loaded"
        puts $out "E"
        flush $out
        continue
      }
      if {$save ne ""} { gtkwave::loadFile $save }
    }
    set first 0
    if {[catch {report $out $idx $skip} err]} {
      puts $out "X [esc $err]"
      puts $out "E"
      flush $out
    }
  }
  close $out
}

# GTKWave stays open after a script that fails; whatever happens, it quits.
if {[catch main err]} { puts stderr "viewer: $err" }
gtkwave::/File/Quit
