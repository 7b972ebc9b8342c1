// kelvane batch: one command over a list of documents, for runs spread over machines by a
// scheduler. The list is a file of paths, one a line, or standard input ("-"); empty lines and lines
// starting with '#' are left out. --shard K/N takes the documents whose position in the list
// (counted from 0) modulo N is K-1, so that N runs over the same list, each with its own K, treat
// every document exactly once. Each result is written whole (a temporary file renamed into place) as
// OUTDIR/STEM-PAGE.png, and a document whose result exists already is skipped, so a run that was
// stopped or lost is simply started again. One JSON line a document on standard output:
// {"document":...,"status":"done|skipped|failed","output":...,"error":...}.
#pragma once

#include "Render.h"

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

enum class BatchAction { Render, Export };

struct BatchRequest {
    BatchAction action = BatchAction::Render;
    std::string list;  // a file of paths, or "-"
    std::string shard = "1/1";
    std::string outputDir;
    std::string page = "1";  // the page of each document, from 1
    RenderArguments render;  // for Render
};

// Returns kExitOk when no document failed, kExitFailure when one did, kExitCancelled after Ctrl-C
// (the document in hand is finished first). Raises UsageError for a wrong shard, an unreadable list
// or two documents that would make the same result.
int RunBatch(std::FILE* out, const BatchRequest& request);

}  // namespace Kelvane::Tools
