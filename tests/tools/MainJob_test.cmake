# Runs kelvane-run in a fresh folder with a configuration store of its own and checks what a user
# sees. Usage: cmake -DJOB=<kelvane-run> -DWORK=<scratch folder> -DREADME=<README.md> -P MainJob_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{KELVANE_CONFIG} "${WORK}/keldflt.ini")

# Runs the job with the arguments after `name`; `expect` is "ok" or "refused".
function(run_job name expect)
  execute_process(COMMAND "${JOB}" ${ARGN} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: failed (${rc}): ${err}")
  elseif(expect STREQUAL "refused" AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: was not refused:\n${out}")
  endif()
  set(job_out "${out}" PARENT_SCOPE)
endfunction()

function(expect_match name text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: \"${pattern}\" not in:\n${text}")
  endif()
endfunction()

# Refused settings write nothing: no output folder is left behind.
run_job("a resolution the model lacks" refused --resolution 7 --output refused-resolution)
run_job("more sheets than the feeder holds" refused --sheets 51 --output refused-sheets)
run_job("an unknown model" refused --model "VS-9" --output refused-model)
foreach(folder refused-resolution refused-sheets refused-model)
  if(EXISTS "${WORK}/${folder}")
    message(FATAL_ERROR "a refused scan left the folder ${folder}")
  endif()
endforeach()
run_job("describing no driver" refused --describe "")

# Without a configured model the driver's first one scans; a configured model is the one scanned,
# as --describe shows it; --model chooses another by name for one scan.
run_job("the first model" ok --sheets 1 --output first)
expect_match("the first model" "${job_out}" "with VS-300 Simplex Sheetfed")

# `file` is a PNG file of `width` x `height` pixels (its signature and the size in its header).
function(expect_png file width height)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} was not written")
  endif()
  file(READ "${file}" header LIMIT 26 HEX)
  if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
    message(FATAL_ERROR "${file} is not a PNG file: ${header}")
  endif()
  string(SUBSTRING "${header}" 32 8 width_hex)
  string(SUBSTRING "${header}" 40 8 height_hex)
  math(EXPR file_width "0x${width_hex}")
  math(EXPR file_height "0x${height_hex}")
  if(NOT file_width EQUAL width OR NOT file_height EQUAL height)
    message(FATAL_ERROR "${file} is ${file_width} x ${file_height}, not ${width} x ${height}")
  endif()
  # The format after the size: bit depth and colour type ("0100": 1-bit grey), when asked for.
  if(ARGC GREATER 3)
    string(SUBSTRING "${header}" 48 4 format)
    if(NOT format STREQUAL "${ARGV3}")
      message(FATAL_ERROR "${file} has bit depth and colour type ${format}, not ${ARGV3}")
    endif()
  endif()
endfunction()
# The job also scans one sheet as a real scanner sees it and saves a grey preview at a quarter of
# its size and the adaptive bilevel page, beside the batch: A4 at 150 dpi is 1240 x 1754 pixels.
expect_match("the preview" "${job_out}" "grey 1/4: 310x438 -> first/preview-1.png\n")
expect_match("the preview" "${job_out}" "adaptive bilevel: 1240x1754 -> first/bilevel-1.png\n")
expect_png("${WORK}/first/preview-1.png" 310 438)
expect_png("${WORK}/first/bilevel-1.png" 1240 1754 "0100")
# The README's sample events are those of the job run as the README runs it.
run_job("the README's run" ok --output default)
file(READ "${README}" readme)
string(REGEX MATCHALL "\"event Pages[A-Za-z]+: [^\"]+\"" readme_events "${readme}")
if(NOT readme_events)
  message(FATAL_ERROR "the README shows no event line")
endif()
foreach(event IN LISTS readme_events)
  string(REPLACE "\"" "" event "${event}")
  string(FIND "${job_out}" "\n${event}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the README's \"${event}\" is not what the job prints:\n${job_out}")
  endif()
endforeach()
file(WRITE "${WORK}/keldflt.ini" "[virtualscanner]\nModel=VS-1200 Duplex Production\n")
run_job("describe" ok --describe virtualscanner --no-choices)
expect_match("describe" "${job_out}" "0x7400 Model +=  *VS-1200 Duplex Production")
run_job("the configured model" ok --sheets 1 --output configured)
expect_match("the configured model" "${job_out}" "duplex, with VS-1200 Duplex Production")
expect_match("the configured model" "${job_out}" "2 pages written")
# The file writer driver of the pipeline also writes the batch into one multi-page TIFF, reopened
# with its pages' tags and each page's pixels matched to the scanned page.
expect_match("the batch TIFF" "${job_out}" "catalogue entry: TIFF image \\(\\*\\.tif\\); 256 shades of grey; Deflate")
expect_match("the batch TIFF" "${job_out}" "configured/batch.tif: Tiff, 2 pages")
expect_match("the batch TIFF" "${job_out}"
             "page 2: ImageWidth \\(256\\): [0-9]+; ImageLength \\(257\\): [0-9]+; BitsPerSample \\(258\\): 8;[^\n]*; pixels match sheet 1 back\n")
# The batch's TIFF has a bookmark per sheet; the job moves its last page to the front and deletes
# its second page through KelIFDriver, printing the events in order and the pages left; the
# bookmarks follow their pages (one whose page was deleted leads to the page in its place). The PDF
# of the batch, written by a second file writer, keeps every page and its outline.
expect_match("the bookmarks" "${job_out}" "bookmarks of configured/batch.tif:\n  sheet 1 -> page 1\n")
expect_match("the page edits" "${job_out}"
             "event PagesMoved: pages 1 to 1 moved to 0\nevent PagesDeleted: pages 1 to 1\n")
expect_match("the page list" "${job_out}" "pages of configured/batch.tif now \\(1\\): sheet 1 back\n")
expect_match("the edited bookmarks" "${job_out}" "configured/batch.tif: Tiff, 1 page, bookmarks:\n  sheet 1 -> page 1\n")
expect_match("the batch PDF" "${job_out}" "configured/batch.pdf: Pdf, 2 pages, bookmarks:\n  sheet 1 -> page 1\n")
run_job("a bilevel batch" ok --sheets 2 --color-mode 0 --output bilevel)
expect_match("a bilevel batch" "${job_out}"
             "event PagesMoved: pages 3 to 3 moved to 0\nevent PagesDeleted: pages 1 to 1\n")
expect_match("a bilevel batch" "${job_out}"
             "pages of bilevel/batch.tif now \\(3\\): sheet 2 back, sheet 1 back, sheet 2 front\n")
expect_match("a bilevel batch" "${job_out}"
             "bilevel/batch.tif: Tiff, 3 pages, bookmarks:\n  sheet 1 -> page 2\n  sheet 2 -> page 3\n")
expect_match("a bilevel batch" "${job_out}"
             "bilevel/batch.pdf: Pdf, 4 pages, bookmarks:\n  sheet 1 -> page 1\n  sheet 2 -> page 3\n")
expect_match("a bilevel batch" "${job_out}" "Black and white \\(0 is black\\); CCITT Group 4")
if(job_out MATCHES "DIFFER")
  message(FATAL_ERROR "a page of the batch TIFF differs from the scanned page:\n${job_out}")
endif()

# libtiff's own reader accepts the files: every page, in the compression asked for.
function(expect_tiffinfo file pages compression)
  if(NOT TIFFINFO)
    return()
  endif()
  execute_process(COMMAND "${TIFFINFO}" "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "[Ee]rror")
    message(FATAL_ERROR "tiffinfo refused ${file} (${rc}): ${err}")
  endif()
  string(REGEX MATCHALL "TIFF Directory at offset" directories "${out}")
  list(LENGTH directories count)
  if(NOT count EQUAL pages)
    message(FATAL_ERROR "tiffinfo found ${count} pages in ${file}, not ${pages}:\n${out}")
  endif()
  expect_match("tiffinfo ${file}" "${out}" "Compression Scheme: ${compression}")
endfunction()
# The files as the page edits left them: one page of one duplex sheet, three of two.
expect_tiffinfo("${WORK}/configured/batch.tif" 1 "AdobeDeflate")
expect_tiffinfo("${WORK}/bilevel/batch.tif" 3 "CCITT Group 4")

# poppler's reader accepts the PDFs with every page; each has an outline.
if(NOT DEFINED PDFINFO)
  find_program(PDFINFO pdfinfo)
endif()
function(expect_pdfinfo file pages)
  file(STRINGS "${file}" outline REGEX "/Outlines [0-9]+ 0 R")
  if(NOT outline)
    message(FATAL_ERROR "${file} has no outline")
  endif()
  if(NOT PDFINFO)
    return()
  endif()
  execute_process(COMMAND "${PDFINFO}" "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "pdfinfo refused ${file} (${rc}): ${err}")
  endif()
  expect_match("pdfinfo ${file}" "${out}" "Pages: +${pages}\n")
endfunction()
expect_pdfinfo("${WORK}/configured/batch.pdf" 2)
expect_pdfinfo("${WORK}/bilevel/batch.pdf" 4)

run_job("a model by name" ok --sheets 1 --model "VS-600 Duplex Sheetfed" --simplex --output named)
expect_match("a model by name" "${job_out}" "simplex, with VS-600 Duplex Sheetfed")
expect_match("a model by name" "${job_out}" "1 page written")
run_job("a preview at 100 dpi" ok --sheets 1 --resolution 100 --output low)
expect_png("${WORK}/low/preview-1.png" 206 292)
expect_png("${WORK}/low/bilevel-1.png" 827 1169)
# Before it scans, the job lists the scanner drivers and the connected devices.
expect_match("a model by name" "${job_out}" "scanner drivers \\([0-9]+\\):\n  [a-z]")
expect_match("a model by name" "${job_out}" "connected scanners:\n")

# The help names no sheet limit of its own: the limit is the model's.
run_job("help" ok --help)
if(job_out MATCHES "500")
  message(FATAL_ERROR "the help names a fixed sheet limit:\n${job_out}")
endif()

# A page that cannot be written fails the job (no hang), after the pages before it were written.
file(MAKE_DIRECTORY "${WORK}/blocked/page-002-sheet1-back.png")
run_job("a page that cannot be written" refused --sheets 2 --model "VS-600 Duplex Sheetfed" --output blocked)
if(NOT EXISTS "${WORK}/blocked/page-001-sheet1-front.png")
  message(FATAL_ERROR "the page before the failed one was not written")
endif()
