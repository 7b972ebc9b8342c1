# Runs kelvane as a user would, one command line a row, and checks its exit code and the first
# line of what it says (standard error for refusals, standard output for listings).
# Also checks the manual page made from the help and the bash completion.
# Usage: cmake -DTOOL=<kelvane> -DWORK=<scratch folder> -DMAN_PAGE=<kelvane.1> -DCOMPLETION=<kelvane.bash>
#              -DSAMPLE_DRIVER=<a driver module to install> -P Kelvane_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{KELVANE_CONFIG} "${WORK}/keldflt.ini")
unset(ENV{KELVANE_VIRTUAL_DEVICES})
unset(ENV{KELVANE_TRACE})
set(failures "")

# run(<exit code> <stream> <first line pattern> ARGS...): stream is "out" or "err".
function(run expected stream pattern)
  execute_process(COMMAND "${TOOL}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${${stream}}")
  string(REGEX REPLACE "\n.*" "" first "${text}")
  if(NOT rc STREQUAL expected OR NOT first MATCHES "${pattern}")
    string(APPEND failures "kelvane ${ARGN}: exit ${rc} (expected ${expected}), first line of ${stream}: \"${first}\" "
                           "(expected \"${pattern}\")\n  stderr: ${err}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

function(expect_match what text pattern)
  if(NOT text MATCHES "${pattern}")
    string(APPEND failures "${what}: \"${pattern}\" not in:\n${text}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# ---- Listings and the driver's description ----
run(0 out "^kelvane [0-9]+\\.[0-9]+\\.[0-9]+$" --version)
run(0 out "^Scans from the command line" --help)
run(0 out "^[0-9]+ scanner drivers:$" drivers)
expect_match("drivers" "${last_out}" "  virtualscanner 1\\.0\\.0\\.0 .*\n    VS-300 Simplex Sheetfed\n")
run(0 out "^\\[.*\"name\":\"virtualscanner\",\"version\":\"1\\.0\\.0\\.0\"" drivers --json)
run(0 out "^sampledrv$" drivers --names)
# SANE's test backend: its devices beside the virtual scanner's, and a batch from its feeder; without
# backends, a scan says why no device is there.
file(WRITE "${SANE_TEST_CONFIG}/dll.conf" "test\n")
file(WRITE "${SANE_TEST_CONFIG}/test.conf" "number_of_devices 2\n")
set(saved_sane_config "$ENV{SANE_CONFIG_DIR}")
set(ENV{SANE_CONFIG_DIR} "${SANE_TEST_CONFIG}")
run(0 out "^VENDOR +MODEL +SERIAL +DRIVER$" devices)
expect_match("SANE devices" "${last_out}" "Noname +frontend-tester +test:1 +sane")
run(0 out "^\\[{\"driver\":\"sane\",\"vendor\":\"Noname\",\"model\":\"frontend-tester\",\"serial\":\"test:0\"" devices --json)
run(0 err "^page 1: sheet 1 front, 78x98 -> sane/p-1.png$" scan -d sane --device test:1 --source feeder -r 25 -o sane/p-%d.png)
expect_match("a feeder of ten sheets" "${last_err}" "10 pages written to sane\n")
run(0 out "^Driver sane$" describe sane --device test:1)
expect_match("describe sane" "${last_out}" "DeviceName += test:1 ")
expect_match("describe sane, an option's unit" "${last_out}" "resolution += [0-9/]+ dpi ")
expect_match("describe sane, a scanner tag's unit" "${last_out}" "AreaWidth += [0-9]+ 1/1000 in ")
run(2 err "^kelvane scan: --set source=Nowhere: allowed Flatbed, Automatic Document Feeder$" scan -d sane --set source=Nowhere -o sane/q-%d.png)
set(ENV{SANE_CONFIG_DIR} "${saved_sane_config}")
run(1 err "SANE lists no scanner" scan -d sane -o sane/r-%d.png)
run(0 out "^VENDOR +MODEL +SERIAL +DRIVER$" devices)
expect_match("devices" "${last_out}" "Kelvane +VS Virtual +VS0000001 +virtualscanner")
run(0 out "^\\[{\"driver\":\"virtualscanner\",\"vendor\":\"Kelvane\",\"model\":\"VS Virtual\",\"serial\":\"VS0000001\"" devices --json)
run(0 out "^Driver virtualscanner$" describe virtualscanner)
expect_match("describe" "${last_out}" "'\\+' or '\\|' marks an extended model")
run(0 out "^{\"name\":\"virtualscanner\",.*\"name\":\"XResolution\",\"value\":\"200\",\"default\":\"200\",\"unit\":\"dpi\",\"choice\":{\"kind\":\"list\",\"values\":\\[75,100,150,200,300\\]"
    describe virtualscanner --json)
# An unknown driver is refused as scan --driver refuses it.
run(2 err "^kelvane describe: DRIVER nosuchdriver: allowed sampledrv, sane, virtualscanner$" describe nosuchdriver)

# ---- Usage errors: exit 2, the option and what it allows ----
run(2 err "^kelvane: frobnicate: no such command; the commands: drivers, devices, describe, scan, watch, install, doc, render, batch$" frobnicate)
run(2 err "^kelvane: A subcommand is required$")
run(2 err "^kelvane: --bogus: no such option$" --bogus)
run(2 err "^kelvane: frob: no such command; the commands: drivers, .*, batch$" --driver-dir x frob)
run(2 err "^kelvane describe: DRIVER is required$" describe)
run(2 err "^kelvane scan: --resolution 123: allowed 75, 100, 150, 200, 300$" scan --resolution 123 -o refused/p%d.png)
run(2 err "^kelvane scan: --resolution 1200: allowed 75, 100, 150, 200, 300, 400, 600$"
    scan --model "VS-600 Duplex Sheetfed" --resolution 1200 -o refused/p%d.png)
run(2 err "^kelvane scan: --sheets 51: allowed 0 to 50$" scan --sheets 51 -o refused/p%d.png)
run(2 err "^kelvane scan: --source duplex: allowed feeder$" scan --source duplex -o refused/p%d.png)
run(2 err "^kelvane scan: --source sideways: allowed feeder, duplex$" scan --model "VS-1200 Duplex Production" --source sideways -o refused/p%d.png)
run(2 err "^kelvane scan: --mode sepia: allowed lineart, gray4, gray, color$" scan --mode sepia -o refused/p%d.png)
run(2 err "^kelvane scan: --model VS-9: allowed VS-300 Simplex Sheetfed, VS-600 Duplex Sheetfed, VS-1200 Duplex Production, VS-F1 Flatbed$"
    scan --model VS-9 -o refused/p%d.png)
run(2 err "^kelvane scan: --device XX: connected are Kelvane VS Virtual VS0000001$" scan --device XX -o refused/p%d.png)
run(2 err "^kelvane scan: --page-size a5: allowed a4, letter or WIDTHxHEIGHT in mm \\(width 25\\.4 to 215\\.9 mm, height 25\\.4 to 355\\.6 mm\\)$"
    scan --page-size a5 -o refused/p%d.png)
run(2 err "^kelvane scan: --page-size 300x100: CustomPageWidth 300 mm: allowed 25\\.4 to 215\\.9 mm$" scan --page-size 300x100 -o refused/p%d.png)
run(2 err "^kelvane scan: --area 1,2,3: write LEFT,TOP,WIDTH,HEIGHT in mm$" scan --area 1,2,3 -o refused/p%d.png)
run(2 err "^kelvane scan: --set Frobs=1: the driver virtualscanner has no tag Frobs; its tags: Model, ModelNumber, .*RepeatContent$"
    scan --set Frobs=1 -o refused/p%d.png)
run(2 err "^kelvane scan: --set JamAtSheet: write Name=Value$" scan --set JamAtSheet -o refused/p%d.png)
run(2 err "^kelvane scan: --set Contrast=500: allowed -100 to 100$" scan --set Contrast=500 -o refused/p%d.png)
run(2 err "^kelvane scan: --set Contrast=soft: soft is no value of Contrast" scan --set Contrast=soft -o refused/p%d.png)
run(2 err "^kelvane scan: --output page-%03d\\.png: a tiff document needs a name ending in \\.tif or \\.tiff$" scan --format tiff)
run(2 err "^kelvane scan: --output batch\\.tif: a pdf document needs a name ending in \\.pdf$" scan --format pdf -o batch.tif)
run(2 err "^kelvane scan: --output batch\\.pdf: png pages need a name ending in \\.png; one pdf document: --format pdf$" scan -o batch.pdf)
run(2 err "^kelvane scan: --format bmp: available png, tiff, pdf$" scan --format bmp)
run(2 err "^kelvane scan: --output flat.png: the name needs a page number, as in page-%03d.png$" scan -o flat.png)
run(2 err "^kelvane scan: --output p%d%d.png: write one page number as %d, %3d or %03d \\(and %% for %\\)$" scan -o p%d%d.png)
run(2 err "^kelvane scan: --output p%03d.tif: png pages need a name ending in \\.png; one tiff document: --format tiff$" scan -o p%03d.tif)
run(2 err "^kelvane scan: --driver nodriver: allowed sampledrv, sane, virtualscanner$" scan --driver nodriver -o refused/p%d.png)
run(2 err "^kelvane scan: Could not convert: --resolution = high$" scan --resolution high)
if(EXISTS "${WORK}/refused")
  string(APPEND failures "a refused scan left its output folder\n")
endif()

# The help shows the driver's limits, for the model asked for.
run(0 out "^scan a batch" scan --help)
expect_match("scan --help" "${last_out}" "--resolution  75, 100, 150, 200, 300 dpi\n  --source      feeder\n")
expect_match("scan --help" "${last_out}" "--sheets      0 to 50\n")
run(0 out "^scan a batch" scan --model "VS-1200 Duplex Production" --help)
expect_match("scan --help for a model" "${last_out}" "--resolution  75, 100, 150, 200, 300, 400, 600, 1200 dpi\n  --source      feeder, duplex\n")

# ---- Scans ----
run(0 out "^scans/page-001\\.png$" scan --sheets 2 --mode lineart --resolution 75 -o scans/page-%03d.png)
expect_match("scan progress" "${last_err}" "^page 1 of 2: sheet 1 front, 620x877 -> scans/page-001\\.png\npage 2 of 2: .*\n2 pages written to scans\n$")
run(0 out "^one/p1\\.png$" scan --sheets 1 -r 75 -q -o one/p%d.png)
if(NOT last_err STREQUAL "")
  string(APPEND failures "-q still wrote: ${last_err}\n")
endif()
run(0 err "^page 1 of 2: sheet 1 front" scan --model "VS-600 Duplex Sheetfed" --source duplex --sheets 1 -r 75 -o duplex/p%d.png)
expect_match("duplex" "${last_err}" "page 2 of 2: sheet 1 back.*\n2 pages written to duplex\n")
run(0 err "^page 1 of 1: sheet 1 front" scan --model "VS-F1 Flatbed" --source flatbed -r 75 -o flatbed/p%d.png)
expect_match("flatbed" "${last_err}" "\n1 page written to flatbed\n$")
run(0 err "^page 1 of 1: sheet 1 front, 236x118 " scan --sheets 1 -r 75 --page-size 100x50 --area 10,5,80,40 -o area/p%d.png)
run(0 out "^device/p1\\.png$" scan --sheets 1 -r 75 --device VS0000001 -q -o device/p%d.png)
# A device that names one of the driver's models is scanned through that model: the flatbed gives
# its one page, not the default feeder model's ten sheets; --model may not name another.
file(WRITE "${WORK}/flatbed-devices.txt" "Kelvane;VS-F1 Flatbed;VSF0001\nKelvane;VS Virtual;VS0000001\n")
set(ENV{KELVANE_VIRTUAL_DEVICES} "${WORK}/flatbed-devices.txt")
run(0 err "^page 1 of 1: sheet 1 front, 620x877 -> flatbed-device/p1\\.png$" scan -r 75 --device VSF0001 -o flatbed-device/p%d.png)
expect_match("a flatbed device" "${last_err}" "\n1 page written to flatbed-device\n$")
run(2 err "^kelvane scan: --device VSF0001: the device is a VS-F1 Flatbed; --model VS-300 Simplex Sheetfed is another model$"
    scan -r 75 --device VSF0001 --model "VS-300 Simplex Sheetfed" -o refused/p%d.png)
run(0 out "^Driver virtualscanner$" describe virtualscanner --device VSF0001)
expect_match("describe a flatbed device" "${last_out}" "Model += VS-F1 Flatbed ")
unset(ENV{KELVANE_VIRTUAL_DEVICES})

# One vocabulary for the colour modes: British and American spellings, bilevel beside lineart.
foreach(spelling "colour;8 bits x 3" "grey;8 bits x 1" "grey4;4 bits x 1" "bilevel;1 bits x 1")
  list(GET spelling 0 mode)
  list(GET spelling 1 format)
  run(0 out "^modes/${mode}-1\\.png$" scan --sheets 1 -r 75 -q --mode ${mode} -o modes/${mode}-%d.png)
  run(0 out "^page 1: 620x877 pixels, ${format} samples, " doc modes/${mode}-1.png pages)
endforeach()

# A batch without a page writes nothing and says so.
run(1 err "^kelvane scan: The feeder is empty.*\\(error -4401\\); no page was scanned; nothing was written$"
    scan --sheets 0 --format pdf -o zero.pdf)
if(EXISTS "${WORK}/zero.pdf" OR EXISTS "${WORK}/zero.pdf.part")
  string(APPEND failures "a batch without a page left a document\n")
endif()

# A fault armed from the shell fails the batch after the pages before it were written.
run(1 err "^kelvane scan: .*\\(error -4426\\); 1 page written to jam before it$" scan --sheets 3 -r 75 --set JamAtSheet=2 -q -o jam/p%d.png)
if(NOT EXISTS "${WORK}/jam/p1.png" OR EXISTS "${WORK}/jam/p2.png")
  string(APPEND failures "the jammed batch did not keep exactly the page before the jam\n")
endif()

# No batch mixes into the pages of an earlier one; --overwrite replaces them and drops the rest.
run(1 err "^kelvane scan: scans holds 2 pages already \\(page-001\\.png\\); --overwrite replaces them$"
    scan --sheets 1 -r 75 -o scans/page-%03d.png)
run(0 out "^scans/page-001\\.png$" scan --sheets 1 -r 75 --overwrite -q -o scans/page-%03d.png)
if(EXISTS "${WORK}/scans/page-002.png")
  string(APPEND failures "--overwrite left the second page of the earlier batch\n")
endif()

# One multi-page TIFF for the whole batch: G4 for bilevel pages, Deflate for grey; the pages are
# named on standard output as they are appended, and an existing document is kept unless --overwrite.
# A document's folder is never made: the user makes it, as for cp.
file(MAKE_DIRECTORY "${WORK}/docs" "${WORK}/rendered")
run(0 out "^docs/batch\\.tif page 1$" scan --sheets 2 --mode lineart -r 75 --format tiff -o docs/batch.tif)
expect_match("tiff scan" "${last_err}" "^catalogue entry: TIFF image \\(\\*\\.tif\\); .*\npage 1 of 2: .*\n2 pages written to docs/batch\\.tif\n$")
run(1 err "^kelvane scan: --output docs/batch\\.tif: exists already; --overwrite replaces it$"
    scan --sheets 1 -r 75 --format tiff -o docs/batch.tif)
run(0 out "^docs/batch\\.tif page 1$" scan --sheets 3 --mode gray -r 75 -q --overwrite --format tiff -o docs/batch.tif)
if(NOT last_err STREQUAL "" OR EXISTS "${WORK}/docs/batch.tif.part")
  string(APPEND failures "the quiet tiff scan wrote \"${last_err}\" or left its part file\n")
endif()
run(1 err "^kelvane scan: .*\\(error -4426\\); 1 page written to docs/jam\\.tif before it$"
    scan --sheets 3 -r 75 --set JamAtSheet=2 -q --format tiff -o docs/jam.tif)
run(0 out "^docs/jam\\.tif: tiff, 1 page$" doc docs/jam.tif info)

# The batch as one PDF: the same writer, the sheets as its outline, a jam keeps the pages before it.
run(0 out "^docs/batch\\.pdf page 1$" scan --sheets 2 -r 75 -q --format pdf -o docs/batch.pdf)
run(0 out "^docs/batch\\.pdf: pdf, 2 pages$" doc docs/batch.pdf info)
run(0 out "^sheet 1 \\(page 1\\)$" doc docs/batch.pdf bookmarks)
expect_match("pdf bookmarks" "${last_out}" "\nsheet 2 \\(page 2\\)\n$")
run(1 err "^kelvane scan: .*\\(error -4426\\); 1 page written to docs/jam\\.pdf before it$"
    scan --sheets 3 -r 75 --set JamAtSheet=2 -q --format pdf -o docs/jam.pdf)
run(0 out "^docs/jam\\.pdf: pdf, 1 page$" doc docs/jam.pdf info)
if(EXISTS "${WORK}/docs/jam.pdf.part")
  string(APPEND failures "the jammed pdf batch left its part file\n")
endif()

# render: one page as PNG, through the image-page library's options; refusals name the option.
run(0 out "^rendered/quarter\\.png: 155x219 pixels$" render docs/jam.tif 1 -o rendered/quarter.png --scale 1/4)
run(0 out "^rendered/turned\\.png: 50x100 pixels$"
    render docs/jam.tif 1 -o rendered/turned.png --region 10,20,100,50 --rotate 270 --mirror --threshold otsu)
run(0 out "^rendered/grey\\.png: 206x292 pixels$" render docs/batch.pdf 2 -o rendered/grey.png --scale 0.125 --smooth --mode grey)
run(1 err "^kelvane render: --output rendered/quarter\\.png: exists already; --overwrite replaces it$"
    render docs/jam.tif 1 -o rendered/quarter.png)
run(2 err "^kelvane render: --rotate 45: allowed 0, 90, 180, 270$" render docs/jam.tif 1 -o r.png --rotate 45)
run(2 err "^kelvane render: --scale 1/0: allowed a fraction N/D or a decimal number above 0 and up to 16$"
    render docs/jam.tif 1 -o r.png --scale 1/0)
run(2 err "^kelvane render: --threshold median: allowed fixed, fixed:LEVEL \\(1 to 254\\), otsu, sauvola, sauvola:K \\(0\\.01 to 1\\)$"
    render docs/jam.tif 1 -o r.png --threshold median)
run(2 err "^kelvane render: --mode colour: a threshold makes a bilevel page; allowed with --threshold: bilevel$"
    render docs/jam.tif 1 -o r.png --threshold fixed:100 --mode colour)
run(2 err "^kelvane render: --mode sepia: allowed grey, colour, bilevel$" render docs/jam.tif 1 -o r.png --mode sepia)
run(2 err "^kelvane render: --brightness 300: allowed 0 to 255 \\(127 leaves the page as it is\\)$"
    render docs/jam.tif 1 -o r.png --brightness 300)
run(2 err "^kelvane render: --contrast 0: allowed 1 to 255 \\(127 leaves the page as it is\\)$"
    render docs/jam.tif 1 -o r.png --contrast 0)
run(2 err "^kelvane render: --region 1,2,3: write X,Y,WIDTH,HEIGHT in page pixels \\(width and height above 0\\)$"
    render docs/jam.tif 1 -o r.png --region 1,2,3)
run(2 err "^kelvane render: --region 600,0,100,10: the page is 620x877 pixels; the region must lie inside it$"
    render docs/jam.tif 1 -o r.png --region 600,0,100,10)
run(2 err "^kelvane render: PAGE 2: allowed 1 \\(the document has 1 page\\)$" render docs/jam.tif 2 -o r.png)
run(2 err "^kelvane render: --output r\\.tif: the page is written as PNG: a name ending in \\.png$" render docs/jam.tif 1 -o r.tif)
run(2 err "^kelvane render: DOC none\\.tif: no such document$" render none.tif 1 -o r.png)
foreach(mode color gray lineart)
  run(0 out "^rendered/${mode}\\.png: 155x219 pixels$" render docs/jam.tif 1 -o rendered/${mode}.png --scale 1/4 --mode ${mode})
endforeach()
run(0 out "^page 1: 155x219 pixels, 8 bits x 3 samples, " doc rendered/color.png pages)
run(0 out "^page 1: 155x219 pixels, 1 bits x 1 samples, " doc rendered/lineart.png pages)

# Outputs whose folder is missing, is a file or cannot be written are refused before anything is
# written, naming the user's file and the system's reason; no folder is made for them.
run(1 err "^kelvane render: --output missing/x\\.png: the folder missing does not exist$" render docs/jam.tif 1 -o missing/x.png)
run(1 err "^kelvane scan: --output missing/dir/x\\.tif: the folder missing/dir does not exist$"
    scan --sheets 1 -r 75 --format tiff -o missing/dir/x.tif)
run(1 err "^kelvane doc: OUT docs/jam\\.tif/x\\.png: docs/jam\\.tif is no folder$" doc docs/jam.tif export 1 docs/jam.tif/x.png)
run(1 err "^kelvane render: --output /sys/x\\.png: cannot be written: [A-Za-z ]+$" render docs/jam.tif 1 -o /sys/x.png)
run(1 err "^kelvane scan: --output /sys/x\\.pdf: cannot be written: [A-Za-z ]+$" scan --sheets 1 -r 75 --format pdf -o /sys/x.pdf)
run(1 err "^kelvane scan: --output /sys/sub/p%d\\.png: the folder /sys/sub cannot be made: [A-Za-z ]+$" scan --sheets 1 -r 75 -o /sys/sub/p%d.png)
if(EXISTS "${WORK}/missing")
  string(APPEND failures "a refused output made its folder\n")
endif()
if(EXISTS "${WORK}/r.png")
  string(APPEND failures "a refused render left its output\n")
endif()

# batch: the documents of a list in two shards cover each document once; a second run skips them
# all, and a document that cannot be read fails the run (exit 1) without stopping it.
file(WRITE "${WORK}/list.txt" "docs/jam.tif\n# a comment\n\ndocs/batch.pdf\none/p1.png\n")
run(0 out "^{\"document\":\"docs/jam\\.tif\",\"status\":\"done\",\"output\":\"shards/jam-1\\.png\",\"error\":null}$"
    batch render --list list.txt --shard 1/2 -O shards --scale 1/4)
set(first "${last_out}")
run(0 out "^{\"document\":\"docs/batch\\.pdf\",\"status\":\"done\",\"output\":\"shards/batch-1\\.png\",\"error\":null}$"
    batch render --list list.txt --shard 2/2 -O shards --scale 1/4)
string(APPEND first "${last_out}")
string(REGEX MATCHALL "\"status\":\"done\"" done "${first}")
list(LENGTH done done_count)
file(GLOB shard_results "${WORK}/shards/*")
list(LENGTH shard_results result_count)
if(NOT done_count EQUAL 3 OR NOT result_count EQUAL 3 OR NOT first MATCHES "one/p1\\.png\",\"status\":\"done\"")
  string(APPEND failures "batch shards 1/2 and 2/2: ${done_count} done, ${result_count} files:\n${first}\n")
endif()
run(0 out "^{\"document\":\"docs/jam\\.tif\",\"status\":\"skipped\"" batch render --list list.txt -O shards --scale 1/4)
string(REGEX MATCHALL "\"status\":\"skipped\"" skipped "${last_out}")
list(LENGTH skipped skipped_count)
if(NOT skipped_count EQUAL 3)
  string(APPEND failures "batch: the second run did not skip the three documents:\n${last_out}\n")
endif()
file(WRITE "${WORK}/bad-list.txt" "docs/jam.tif\nnone.tif\n")
run(1 out "^{\"document\":\"docs/jam\\.tif\",\"status\":\"done\",\"output\":\"exported/jam-1\\.png\"" batch export -l bad-list.txt -O exported)
expect_match("batch with a missing document" "${last_out}" "\n{\"document\":\"none\\.tif\",\"status\":\"failed\",\"output\":\"exported/none-1\\.png\",\"error\":\"no such document\"}\n$")
run(2 err "^kelvane batch: --shard 3/2: write K/N with 1 <= K <= N \\(this run's share of N\\)$" batch export -l list.txt -O x --shard 3/2)
run(2 err "^kelvane batch: --list nolist\\.txt: cannot be read$" batch export -l nolist.txt -O x)
file(WRITE "${WORK}/same-stems.txt" "docs/jam.tif\ncancel/jam.tif\n")
run(2 err "^kelvane batch: --list same-stems\\.txt: docs/jam\\.tif and cancel/jam\\.tif would both be written to x/jam-1\\.png$"
    batch export -l same-stems.txt -O x)
run(2 err "^kelvane batch: --output-dir is required$" batch export -l list.txt)
run(2 err "^kelvane batch: --page 0: a page number, from 1$" batch export -l list.txt -O x --page 0)
run(2 err "^kelvane batch: --rotate 45: allowed 0, 90, 180, 270$" batch render -l list.txt -O x --rotate 45)

# doc: what the document holds, and page edits with the events they raise (pages from 1).
run(0 out "^docs/batch\\.tif: tiff, 3 pages$" doc docs/batch.tif info)
run(0 out "^{\"file\":\"docs/batch\\.tif\",\"type\":\"tiff\",\"pages\":3,\"tags\":\\[" doc docs/batch.tif info --json)
run(0 out "^page 1: 620x877 pixels, 8 bits x 1 samples, AdobeDeflate, 75x75 dpi$" doc docs/batch.tif pages)
run(0 out "^\\[{\"page\":1,\"width\":620,\"height\":877,\"bitsPerSample\":8,\"samplesPerPixel\":1,\"compression\":\"AdobeDeflate\"" doc docs/batch.tif pages --json)
run(0 out "^ImageWidth \\(256\\): 620$" doc docs/batch.tif tags 3)
# The batch writer leaves one bookmark per sheet.
run(0 out "^sheet 1 \\(page 1\\)$" doc docs/batch.tif bookmarks)
# The exported page holds the scanned pixels: the same bytes as the page file of a PNG batch.
run(0 out "^docs/page2\\.png$" doc docs/batch.tif export 2 docs/page2.png)
run(0 out "^compare/p1\\.png$" scan --sheets 3 --mode gray -r 75 -q -o compare/p%d.png)
file(READ "${WORK}/docs/page2.png" exported HEX)
file(READ "${WORK}/compare/p2.png" scanned HEX)
if(NOT exported STREQUAL scanned)
  string(APPEND failures "doc export: page 2 differs from the page scanned into a PNG file\n")
endif()
run(1 err "^kelvane doc: OUT docs/page2\\.png: exists already; --overwrite replaces it$" doc docs/batch.tif export 2 docs/page2.png)
run(0 out "^docs/page2\\.png$" doc docs/batch.tif export 1 docs/page2.png --overwrite)
run(2 err "^kelvane doc: OUT page\\.jpg: the page is written as PNG: a name ending in \\.png$" doc docs/batch.tif export 1 page.jpg)
run(2 err "^kelvane doc: PAGE 4: allowed 1 to 3 \\(the document has 3 pages\\)$" doc docs/batch.tif export 4 p4.png)
run(0 out "^moved pages 2-3 to 1$" doc docs/batch.tif move 2-3 1)
run(0 out "^deleted page 3$" doc docs/batch.tif delete 3)
run(0 out "^docs/batch\\.tif: tiff, 2 pages$" doc docs/batch.tif info)
run(2 err "^kelvane doc: PAGE 3: allowed 1 to 2 \\(the document has 2 pages\\)$" doc docs/batch.tif tags 3)
run(2 err "^kelvane doc: PAGE x: not a page number; allowed 1 to 2 \\(the document has 2 pages\\)$" doc docs/batch.tif tags x)
run(2 err "^kelvane doc: PAGES 2-1: allowed 1 to 2 \\(the document has 2 pages\\)$" doc docs/batch.tif delete 2-1)
run(2 err "^kelvane doc: PAGES 1-2: every page; a document keeps at least one$" doc docs/batch.tif delete 1-2)
run(2 err "^kelvane doc: TO 3: allowed 1 to 2 \\(the number the first moved page gets\\)$" doc docs/batch.tif move 1 3)
run(2 err "^kelvane doc: FILE nothing\\.tif: no such document$" doc nothing.tif info)
run(2 err "^kelvane doc: A subcommand is required$" doc docs/batch.tif)
run(2 err "^kelvane doc: frob: no such action; the actions: info, pages, tags, delete, move, bookmarks, export$" doc docs/batch.tif frob)
run(1 err "^kelvane doc: .*\\(error -4607\\)" doc one/p1.png move 1 1)
run(0 out "^one/p1\\.png: png, 1 page$" doc one/p1.png info)

# Settings that would otherwise fail in silence are warned about.
set(ENV{KELVANE_TRACE} "Kelvane.KelScan,NoSuchChannel")
run(0 err "^kelvane: warning: KELVANE_TRACE names no trace channel \"NoSuchChannel\"; the channels: " drivers --names)
unset(ENV{KELVANE_TRACE})
set(ENV{KELVANE_VIRTUAL_DEVICES} "${WORK}/no-such-devices")
run(0 err "^kelvane: warning: KELVANE_VIRTUAL_DEVICES names \".*no-such-devices\", which is no file" devices)
expect_match("devices without a device file" "${last_out}" "^no connected devices\n$")
unset(ENV{KELVANE_VIRTUAL_DEVICES})

# Ctrl-C: the page in hand is finished, the batch ends cleanly, exit 130.
execute_process(COMMAND sh -c "\"$1\" scan --sheets 50 --mode color --resolution 300 -o cancel/p%03d.png & pid=$!
                               i=0; while [ ! -e cancel/p001.png ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
                               kill -INT $pid; wait $pid" sh "${TOOL}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "cancelled after ([0-9]+) pages?\n$" cancelled "${err}")
if(NOT rc EQUAL 130 OR NOT cancelled OR CMAKE_MATCH_1 GREATER_EQUAL 50)
  string(APPEND failures "Ctrl-C: exit ${rc}, stderr:\n${err}\n")
else()
  file(GLOB written "${WORK}/cancel/*.png")
  list(LENGTH written count)
  if(NOT count EQUAL CMAKE_MATCH_1)
    string(APPEND failures "Ctrl-C: ${count} files for \"${cancelled}\"\n")
  endif()
endif()

# Ctrl-C into a document: it ends the batch, and the document holds the pages written before it.
foreach(format tiff pdf)
  # Each format waits for its own first page: the signal must come once the batch runs.
  execute_process(COMMAND sh -c "\"$1\" scan --sheets 50 --mode color --resolution 300 --format $2 -o cancel.$2 > cancel-$2.out & pid=$!
                                 i=0; while ! grep -q 'page 1' cancel-$2.out && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
                                 kill -INT $pid; wait $pid" sh "${TOOL}" ${format}
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "cancelled after ([0-9]+) pages?\n$" cancelled "${err}")
  if(NOT rc EQUAL 130 OR NOT cancelled OR CMAKE_MATCH_1 GREATER_EQUAL 50 OR EXISTS "${WORK}/cancel.${format}.part")
    string(APPEND failures "Ctrl-C into a ${format} document: exit ${rc}, stderr:\n${err}\n")
  else()
    set(pages "${CMAKE_MATCH_1}")
    run(0 out "^cancel\\.${format}: ${format}, ${pages} pages?$" doc cancel.${format} info)
  endif()
endforeach()

# Ctrl-C into a document batch: the document in hand is finished, every result reported done is
# whole, no temporary file stays, exit 130.
file(MAKE_DIRECTORY "${WORK}/many")
set(long_list "")
foreach(i RANGE 1 40)
  file(CREATE_LINK "${WORK}/docs/batch.pdf" "${WORK}/many/d${i}.pdf" SYMBOLIC)
  string(APPEND long_list "many/d${i}.pdf\n")
endforeach()
file(WRITE "${WORK}/long-list.txt" "${long_list}")
execute_process(COMMAND sh -c "\"$1\" batch render -l long-list.txt -O many-out > many.jsonl & pid=$!
                               i=0; while ! grep -q done many.jsonl && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
                               kill -INT $pid; wait $pid" sh "${TOOL}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
file(STRINGS "${WORK}/many.jsonl" reported REGEX "\"status\":\"done\"")
list(LENGTH reported reported_count)
file(GLOB many_results "${WORK}/many-out/*.png")
file(GLOB many_parts "${WORK}/many-out/.*")
list(LENGTH many_results many_count)
if(NOT rc EQUAL 130
   OR NOT err MATCHES "^\nkelvane: finishing the current document \\(Ctrl-C again stops at once\\)\nkelvane batch: cancelled"
   OR reported_count EQUAL 0
   OR reported_count GREATER_EQUAL 40 OR NOT many_count EQUAL reported_count OR many_parts)
  string(APPEND failures "Ctrl-C into a document batch: exit ${rc}, ${reported_count} reported, ${many_count} files, "
                         "left ${many_parts}; stderr:\n${err}\n")
endif()

# install: a package folder's dialogue on the terminal; the driver is then in the driver directory.
run(2 err "^kelvane install: no-package: no driver package \\(a folder holding kelvane-driver\\.manifest\\)$" install no-package)
file(MAKE_DIRECTORY "${WORK}/package" "${WORK}/driver-dir")
file(COPY "${SAMPLE_DRIVER}" DESTINATION "${WORK}/package")
get_filename_component(module "${SAMPLE_DRIVER}" NAME)
file(WRITE "${WORK}/package/kelvane-driver.manifest" "name = sampledrv\nversion = 1.2.3.4\nmodule = ${module}\n")
file(WRITE "${WORK}/no" "n\n")
file(WRITE "${WORK}/yes" "y\n")
foreach(answer no yes)
  execute_process(COMMAND "${TOOL}" --driver-dir "${WORK}/driver-dir" install package INPUT_FILE "${WORK}/${answer}"
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(install_${answer} "${rc}: ${out}${err}")
endforeach()
if(NOT install_no MATCHES "^1: Driver installation: Install the driver \"sampledrv\" version 1\\.2\\.3\\.4\\? \\[y/n\\] Nothing was installed\\.\n$"
   OR NOT install_yes MATCHES "^0: .*\\[y/n\\] The driver is installed\\.\n$" OR NOT EXISTS "${WORK}/driver-dir/keldrv_sampledrv.so")
  string(APPEND failures "install: declined \"${install_no}\", accepted \"${install_yes}\"\n")
endif()
run(0 out "^sampledrv$" --driver-dir "${WORK}/driver-dir" drivers --names)

# watch: the devices at the start, again after the device list changes; Ctrl-C ends it with 0.
file(WRITE "${WORK}/devices.txt" "Acme;Fast Scan 9;SN1\n")
execute_process(COMMAND sh -c "KELVANE_VIRTUAL_DEVICES=\"$PWD/devices.txt\" \"$1\" watch > watch.out 2>&1 & pid=$!
                               i=0; until grep -q SN1 watch.out || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
                               printf 'Acme;Fast Scan 9;SN1\\nAcme;Slow;SN2\\n' > devices.txt
                               i=0; until grep -q SN2 watch.out || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
                               kill -INT $pid; wait $pid" sh "${TOOL}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
file(READ "${WORK}/watch.out" watched)
if(NOT rc EQUAL 0 OR NOT watched MATCHES "^Watching the connected devices; Ctrl-C ends\\.\n.*Acme +Fast Scan 9 +SN1 .*connected devices changed:\n.*Acme +Slow +SN2 ")
  string(APPEND failures "watch: exit ${rc}:\n${watched}\n")
endif()

# The manual page holds every command's help with the driver's limits.
file(READ "${MAN_PAGE}" man)
expect_match("the manual page" "${man}" "^\\.TH KELVANE 1 .*\n\\.SH COMMAND SCAN\n.*--resolution  75, 100, 150, 200, 300 dpi\n")
expect_match("the manual page" "${man}" "\n\\.SH COMMAND RENDER\n.*--threshold .*\n\\.SH COMMAND BATCH\n")

# The completion offers the commands, the options of a command and the values of a listed option.
function(complete expected)
  list(LENGTH ARGN count)
  execute_process(COMMAND bash -c "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _kelvane; echo \"\${COMPREPLY[*]}\""
                          sh "${COMPLETION}" ${ARGN}
                  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT out STREQUAL expected)
    string(APPEND failures "completing \"${ARGN}\": \"${out}\" (expected \"${expected}\")\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()
complete("drivers devices describe doc" kelvane d)
complete("render" kelvane ren)
complete("export" kelvane batch ex)
complete("--shard" kelvane batch render --sh)
complete("--rotate --region" kelvane render doc.tif 1 --r)
complete("grey" kelvane render doc.tif 1 --mode gr)
complete("tiff" kelvane scan --format t)
complete("delete" kelvane doc batch.tif del)
complete("--model --mode" kelvane scan --mo)
complete("gray4 gray" kelvane scan --mode gr)
complete("duplex" kelvane --driver-dir x scan --source du)

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
