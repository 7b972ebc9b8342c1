# Writes the manual page of kelvane from the tool's own help, so that the two never disagree:
#   cmake -DTOOL=<kelvane> -DOUTPUT=<kelvane.1> -DCONFIG=<configuration store> -P GenerateManPage.cmake
# CONFIG names a store of its own, so that the limits shown are those of the driver's first model.
set(ENV{KELVANE_CONFIG} "${CONFIG}")
unset(ENV{KELVANE_VIRTUAL_DEVICES})
unset(ENV{KELVANE_TRACE})

function(tool_output variable)
  execute_process(COMMAND "${TOOL}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kelvane ${ARGN} failed (${rc}): ${err}")
  endif()
  # Roff: a backslash is written \e; a line that starts with a dot or an apostrophe is text.
  string(REPLACE "\\" "\\e" out "${out}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" out "${out}")
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

tool_output(version --version)
string(STRIP "${version}" version)
string(REPLACE "kelvane " "" number "${version}")
tool_output(overview --help)
set(page ".TH KELVANE 1 \"\" \"kelvane ${number}\" \"User Commands\"
.SH NAME
kelvane \\- scan from the command line: drivers, devices, driver tags and batches of pages
.SH SYNOPSIS
.B kelvane
[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fICOMMAND OPTIONS\\fR]
.SH DESCRIPTION
.nf
${overview}.fi
")
foreach(command drivers devices describe scan doc render batch watch install)
  tool_output(help ${command} --help)
  string(TOUPPER "${command}" title)
  string(APPEND page ".SH COMMAND ${title}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND page ".SH EXAMPLES
.nf
kelvane drivers
kelvane describe virtualscanner
kelvane scan \\-\\-mode color \\-\\-resolution 300 \\-o scans/page\\-%03d.png
kelvane scan \\-\\-source duplex \\-\\-model \"VS\\-600 Duplex Sheetfed\" \\-\\-sheets 5
kelvane scan \\-\\-set JamAtSheet=2 \\-\\-sheets 3
kelvane scan \\-\\-sheets 5 \\-\\-format pdf \\-o batch.pdf
kelvane render batch.pdf 2 \\-o p2.png \\-\\-scale 1/4 \\-\\-rotate 90 \\-\\-threshold otsu
kelvane batch render \\-\\-list docs.txt \\-\\-shard 1/8 \\-O previews \\-\\-scale 1/4
.fi
.SH ENVIRONMENT
.TP
.B KELVANE_DRIVER_DIR
the driver directory
.TP
.B KELVANE_CONFIG
the configuration store file
.TP
.B KELVANE_TRACE
trace channels to write, comma-separated, or all
.TP
.B KELVANE_VIRTUAL_DEVICES
the virtual scanner's connected devices: a file of vendor;model;serial lines
.SH EXIT STATUS
0 done, 1 a failure (for batch: a document failed), 2 a usage error, 130 a scan or batch cancelled
with Ctrl-C.
")
file(WRITE "${OUTPUT}" "${page}")
