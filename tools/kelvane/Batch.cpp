/*
 * Renders or exports one page of each document in this run's share of a list. RunBatch checks the
 * arguments and the whole list before it opens a document, then walks the list: a document outside
 * the share is passed over, one with a result is reported as skipped, and the rest go to Process.
 * Process signals failure by throwing; RunBatch catches that, counts it and goes on, so one bad
 * document does not end the run. Nothing but the result files carries over from one run to the
 * next.
 */
#include "Batch.h"

#include "Document.h"
#include "InterruptWatch.h"
#include "Json.h"
#include "OutputFile.h"
#include "Tool.h"
#include "core/Exceptions.h"
#include "imagefile/KelIFDriver.h"
#include "imagefile/KelTiffn.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace Kelvane::Tools {

namespace {

namespace fs = std::filesystem;

// ShardOf keeps 0 <= index < count, so count can serve as a divisor.
struct Shard {
    int64_t index = 0;  // from 0
    int64_t count = 1;
};

// "2/3" gives index 1 and count 3; "0/3", "4/3" and "2" are refused.
Shard ShardOf(const std::string& text) {
    const auto refuse = [&] {
        return UsageError(fmt::format("--shard {0}: write K/N with 1 <= K <= N (this run's share of N)", text));
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos) throw refuse();
    int64_t k = 0;
    int64_t n = 0;
    // Each number must end exactly where its part ends, so "2x/3" and "1/2/3" are refused although
    // they start with valid digits. A number too large for 64 bits is reported as an error and
    // refused as well.
    const auto [kEnd, kError] = std::from_chars(text.data(), text.data() + slash, k);
    const auto [nEnd, nError] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), n);
    if (kError != std::errc() || kEnd != text.data() + slash || nError != std::errc() ||
        nEnd != text.data() + text.size() || k < 1 || n < 1 || k > n)
        throw refuse();
    return {k - 1, n};
}

std::vector<std::string> ReadList(std::istream& in) {
    std::vector<std::string> documents;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // Blanks were cut from the end but not from the start, so a '#' after a leading space
        // begins a path, not a comment. Lines left out here take no position, so adding a comment
        // line does not move documents between shards.
        if (line.empty() || line.front() == '#') continue;
        documents.push_back(line);
    }
    return documents;
}

std::vector<std::string> Documents(const std::string& list) {
    if (list == "-") return ReadList(std::cin);
    std::ifstream in(list);
    if (!in) throw UsageError(fmt::format("--list {0}: cannot be read", list));
    return ReadList(in);
}

// The document's folder and extension are dropped: page 2 of both x/a.tif and y/a.pdf becomes
// a-2.png.
fs::path ResultOf(const BatchRequest& request, const std::string& document) {
    return fs::path(request.outputDir) / fmt::format("{0}-{1}.png", fs::path(document).stem().string(), request.page);
}

// Two documents of the list that would write one result would leave one of them undone, whichever
// shards they fall into.
void CheckResultsDiffer(const BatchRequest& request, const std::vector<std::string>& documents) {
    std::map<fs::path, const std::string*> results;
    for (const std::string& document : documents) {
        // emplace leaves an existing entry alone, so on a clash it still points to the earlier
        // document and the message can name both. A path listed twice is refused in the same way.
        // The pointers stay valid because the list is not changed meanwhile.
        const auto [entry, added] = results.emplace(ResultOf(request, document), &document);
        if (!added)
            throw UsageError(fmt::format("--list {0}: {1} and {2} would both be written to {3}", request.list,
                                         *entry->second, document, entry->first.string()));
    }
}

std::string FailureText(const std::exception& e) {
    if (const auto* kel = dynamic_cast<const KelException*>(&e))
        return fmt::format("{0} (error {1})", kel->Message(), kel->ErrCode());
    return e.what();
}

void Process(const BatchRequest& request, const RenderOptions& options, const std::string& document,
             const fs::path& result) {
    std::error_code error;
    // With the error code the test does not throw; a path that cannot be examined gets the same
    // message as a missing one.
    if (!fs::is_regular_file(document, error)) throw std::runtime_error("no such document");
    Drivers::KelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile(document, KEL_IF_OPEN_READ);
    const int32_t index = PageIndex(request.page, "--page", driver.PagesCount());
    const PageImage page = ReadPage(driver, index);
    // The page is held by value, so the file can be closed before the slower rendering and
    // writing.
    driver.CloseFile();
    fs::create_directories(result.parent_path());  // the folder of the results, made for the first one
    if (request.action == BatchAction::Render) {
        static_cast<void>(RenderPage(page, options, result));
    } else {
        // The page is saved to the path handed in, not to the result: a half-written result would
        // pass for a finished one in the next run.
        WriteWhole(result, [&](const fs::path& file) { page.SavePng(file); });
    }
}

void Report(std::FILE* out, const std::string& document, const char* status, const fs::path& result,
            const std::optional<std::string>& error) {
    {
        // The inner block destroys the writer before the flush, so a reader of the output gets the
        // full line as soon as the document is dealt with.
        JsonWriter writer(out);
        writer.BeginObject().Key("document").Text(document).Key("status").Text(status);
        writer.Key("output").Text(result.string()).Key("error").OptionalText(error).EndObject();
    }
    std::fflush(out);
}

}  // namespace

int RunBatch(std::FILE* out, const BatchRequest& request) {
    const Shard shard = ShardOf(request.shard);
    if (request.outputDir.empty()) throw UsageError("--output-dir: must not be empty");
    // The number is parsed just to refuse values such as "0" or "3x" early; the text itself is
    // what Process and ResultOf use.
    int32_t page = 0;
    const auto [end, refused] = std::from_chars(request.page.data(), request.page.data() + request.page.size(), page);
    if (refused != std::errc() || end != request.page.data() + request.page.size() || page < 1)
        throw UsageError(fmt::format("--page {0}: a page number, from 1", request.page));
    const RenderOptions options =
        request.action == BatchAction::Render ? ParseRenderOptions(request.render) : RenderOptions{};
    const std::vector<std::string> documents = Documents(request.list);
    CheckResultsDiffer(request, documents);

    // Ctrl-C lets the document in hand finish and then ends the run.
    const InterruptWatch interrupt({}, "finishing the current document (Ctrl-C again stops at once)");
    int failed = 0;
    for (size_t position = 0; position < documents.size() && !interrupt.Interrupted(); ++position) {
        // The position counts in the whole list, not in the share: shard 2/3 takes positions 1, 4,
        // 7 and so on.
        if (static_cast<int64_t>(position % static_cast<size_t>(shard.count)) != shard.index) continue;
        const std::string& document = documents[position];
        const fs::path result = ResultOf(request, document);
        std::error_code error;
        // Existence alone decides, so a result made with other options is kept until it is
        // deleted. If the test itself fails, the document is tried.
        if (fs::exists(result, error)) {
            Report(out, document, "skipped", result, std::nullopt);
            continue;
        }
        try {
            Process(request, options, document, result);
            Report(out, document, "done", result, std::nullopt);
        } catch (const std::exception& e) {
            ++failed;
            Report(out, document, "failed", result, FailureText(e));
        }
    }
    // Cancellation outranks failures in the exit code, even when the interrupt came during the
    // last document.
    if (interrupt.Interrupted()) {
        fmt::print(stderr, "kelvane batch: cancelled; the documents done so far keep their results\n");
        return kExitCancelled;
    }
    return failed > 0 ? kExitFailure : kExitOk;
}

}  // namespace Kelvane::Tools
