#include "Scan.h"

#include "ColourModes.h"
#include "DeviceIdentity.h"
#include "InterruptWatch.h"
#include "OutputFile.h"
#include "PageWriter.h"
#include "ScanSettings.h"
#include "TiffBatch.h"
#include "Tool.h"
#include "core/Exceptions.h"
#include "core/PageCollector.h"
#include "core/RangeChoiceItem.h"
#include "core/ScanJob.h"
#include "proxy/NativeDriver.h"
#include "scanners/AvailableScannersList.h"

#include <virtualscanner/virtualscanner_tags.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace Kelvane::Tools {

namespace {

namespace fs = std::filesystem;

// ---- The output pattern -----------------------------------------------------------------------

// A file name pattern with one page number conversion: %d, %3d or %03d; %% stands for '%'.
class OutputPattern {
public:
    explicit OutputPattern(const std::string& pattern) {
        const fs::path path(pattern);
        m_Folder = path.parent_path();
        if (m_Folder.string().find('%') != std::string::npos)
            throw UsageError(
                fmt::format("--output {0}: the page number belongs in the file name, not in the folder", pattern));
        const std::string name = path.filename().string();
        bool converted = false;
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] != '%') {
                (converted ? m_Suffix : m_Prefix) += name[i];
                continue;
            }
            if (i + 1 < name.size() && name[i + 1] == '%') {
                (converted ? m_Suffix : m_Prefix) += '%';
                ++i;
                continue;
            }
            size_t end = i + 1;
            if (end < name.size() && name[end] == '0') {
                m_ZeroPad = true;
                ++end;
            }
            const size_t widthStart = end;
            while (end < name.size() && end - widthStart < 2 && name[end] >= '0' && name[end] <= '9') ++end;
            if (converted || end >= name.size() || name[end] != 'd')
                throw UsageError(
                    fmt::format("--output {0}: write one page number as %d, %3d or %03d (and %% for %)", pattern));
            if (end > widthStart)
                static_cast<void>(std::from_chars(name.data() + widthStart, name.data() + end, m_Width));
            converted = true;
            i = end;
        }
        if (!converted)
            throw UsageError(fmt::format("--output {0}: the name needs a page number, as in page-%03d.png", pattern));
    }

    const fs::path& Folder() const noexcept { return m_Folder; }
    fs::path FileFor(int page) const {
        const std::string number =
            m_ZeroPad ? fmt::format("{0:0{1}}", page, m_Width) : fmt::format("{0:{1}}", page, m_Width);
        return m_Folder / (m_Prefix + number + m_Suffix);
    }
    const std::string& Suffix() const noexcept { return m_Suffix; }
    // The page number of a file name the pattern makes; none for another name.
    std::optional<int> PageOf(const std::string& name) const {
        if (name.size() <= m_Prefix.size() + m_Suffix.size() || !name.starts_with(m_Prefix) ||
            !name.ends_with(m_Suffix))
            return std::nullopt;
        const std::string_view digits(name.data() + m_Prefix.size(), name.size() - m_Prefix.size() - m_Suffix.size());
        const size_t first = digits.find_first_not_of(' ');
        if (first == std::string_view::npos) return std::nullopt;
        int page = 0;
        const auto [end, error] = std::from_chars(digits.data() + first, digits.data() + digits.size(), page);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return page;
    }
    // The files of the folder that the pattern makes, with their page numbers, in page order.
    std::vector<std::pair<int, fs::path>> ExistingPages() const {
        std::vector<std::pair<int, fs::path>> pages;
        std::error_code error;
        const fs::path folder = m_Folder.empty() ? fs::path(".") : m_Folder;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
            if (const auto page = PageOf(entry->path().filename().string())) pages.emplace_back(*page, entry->path());
        std::sort(pages.begin(), pages.end());
        return pages;
    }

private:
    fs::path m_Folder;
    std::string m_Prefix;
    std::string m_Suffix;
    bool m_ZeroPad = false;
    int m_Width = 0;
};

// ---- The scan options as driver tags ----------------------------------------------------------

// Each mode with the word the scan shows it by and the driver's value.
struct Named {
    ColourMode mode;
    const char* name;
    int32_t value;
};
constexpr std::array<Named, 4> kModes = {{{ColourMode::Bilevel, "lineart", VS_COLOR_BILEVEL},
                                          {ColourMode::Grey4, "gray4", VS_COLOR_GRAY4},
                                          {ColourMode::Grey, "gray", VS_COLOR_GRAY8},
                                          {ColourMode::Colour, "color", VS_COLOR_RGB24}}};
constexpr std::array<const char*, 3> kSources = {"feeder", "duplex", "flatbed"};

bool SourceAllowed(const DriverTags& tags, const std::string& source) {
    if (source == "flatbed") return tags.Allows("Source", VS_SOURCE_FLATBED);
    if (!tags.Allows("Source", VS_SOURCE_FEEDER)) return false;
    return source == "feeder" ? !tags.Find("Duplex") || tags.Allows("Duplex", 0) : tags.Allows("Duplex", 1);
}

std::vector<std::string> AllowedSources(const DriverTags& tags) {
    std::vector<std::string> allowed;
    for (const char* source : kSources)
        if (SourceAllowed(tags, source)) allowed.emplace_back(source);
    return allowed;
}

std::vector<std::string> AllowedModes(const DriverTags& tags) {
    std::vector<std::string> allowed;
    for (const Named& mode : kModes)
        if (tags.Allows("ColorMode", mode.value)) allowed.emplace_back(mode.name);
    return allowed;
}

std::string Joined(const std::vector<std::string>& values) {
    return values.empty() ? std::string("none") : fmt::format("{0}", fmt::join(values, ", "));
}

// Lengths: the user gives millimetres, the driver takes thousandths of an inch.
int32_t MillimetresToMils(double mm) { return static_cast<int32_t>(mm * 1000.0 / 25.4 + 0.5); }
double MilsToMillimetres(int32_t mils) { return mils * 25.4 / 1000.0; }

std::string LengthRangeText(const DriverTags& tags, const std::string& name) {
    const std::unique_ptr<IChoiceItem> choice = tags.Choice(name);
    const auto* range = dynamic_cast<const RangeChoiceItem<int32_t>*>(choice.get());
    if (range == nullptr) return "any";
    return fmt::format("{0:.1f} to {1:.1f} mm", MilsToMillimetres(range->Minimum()),
                       MilsToMillimetres(range->Maximum()));
}

// Sets the length tag `name` to `mm`; a length outside the driver's range is refused in millimetres.
void SetLength(DriverTags& tags, const std::string& name, double mm, const std::string& option) {
    const int32_t mils = MillimetresToMils(mm);
    if (!tags.Allows(name, mils))
        throw UsageError(fmt::format("{0}: {1} {2:g} mm: allowed {3}", option, name, mm, LengthRangeText(tags, name)));
    tags.Set(name, std::to_string(mils), option);
}

// Millimetre numbers separated by `separator`; none when the text is not `count` such numbers.
std::optional<std::vector<double>> Millimetres(const std::string& text, char separator, size_t count) {
    std::vector<double> values;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        double value = 0;
        const auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, value);
        if (error != std::errc() || stop != text.data() + end || value < 0) return std::nullopt;
        values.push_back(value);
        start = end + 1;
    }
    if (values.size() != count) return std::nullopt;
    return values;
}

void ApplySource(DriverTags& tags, const std::string& source) {
    const std::string option = "--source " + source;
    if (std::find(kSources.begin(), kSources.end(), source) == kSources.end() || !SourceAllowed(tags, source))
        throw UsageError(fmt::format("{0}: allowed {1}", option, Joined(AllowedSources(tags))));
    const bool flatbed = source == "flatbed";
    tags.Set("Source", std::to_string(flatbed ? VS_SOURCE_FLATBED : VS_SOURCE_FEEDER), option);
    if (tags.Find("Duplex")) tags.Set("Duplex", source == "duplex" ? "1" : "0", option);
}

void ApplyPageSize(DriverTags& tags, const std::string& size) {
    const std::string option = "--page-size " + size;
    const std::string allowed =
        fmt::format("{0}: allowed a4, letter or WIDTHxHEIGHT in mm (width {1}, height {2})", option,
                    LengthRangeText(tags, "CustomPageWidth"), LengthRangeText(tags, "CustomPageHeight"));
    if (size == "a4" || size == "letter") {
        tags.Set("PageSize", std::to_string(size == "a4" ? VS_PAGE_A4 : VS_PAGE_LETTER), option);
        return;
    }
    const auto lengths = Millimetres(size, 'x', 2);
    if (!lengths) throw UsageError(allowed);
    tags.Set("PageSize", std::to_string(VS_PAGE_CUSTOM), option);
    SetLength(tags, "CustomPageWidth", (*lengths)[0], option);
    SetLength(tags, "CustomPageHeight", (*lengths)[1], option);
}

void ApplyArea(DriverTags& tags, const std::string& area) {
    const std::string option = "--area " + area;
    const auto lengths = Millimetres(area, ',', 4);
    if (!lengths) throw UsageError(fmt::format("{0}: write LEFT,TOP,WIDTH,HEIGHT in mm", option));
    SetLength(tags, "AreaLeft", (*lengths)[0], option);
    SetLength(tags, "AreaTop", (*lengths)[1], option);
    SetLength(tags, "AreaWidth", (*lengths)[2], option);
    SetLength(tags, "AreaHeight", (*lengths)[3], option);
}

void ApplyMode(DriverTags& tags, const std::string& mode) {
    const std::string option = "--mode " + mode;
    const std::optional<ColourMode> wanted = ColourModeNamed(mode);
    const auto named = std::find_if(kModes.begin(), kModes.end(), [&](const Named& m) { return wanted == m.mode; });
    if (named == kModes.end() || !tags.Allows("ColorMode", named->value))
        throw UsageError(fmt::format("{0}: allowed {1}", option, Joined(AllowedModes(tags))));
    tags.Set("ColorMode", std::to_string(named->value), option);
}

void ApplySetting(DriverTags& tags, const std::string& setting) {
    const std::string option = "--set " + setting;
    const auto equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError(fmt::format("{0}: write Name=Value", option));
    const std::string name = setting.substr(0, equals);
    if (!tags.Find(name))
        throw UsageError(fmt::format("{0}: the driver {1} has no tag {2}; its tags: {3}", option,
                                     tags.Driver().DriverInformation()->Name(), name, Joined(tags.Names())));
    tags.Set(name, setting.substr(equals + 1), option);
}

// Sets the driver up as `request` asks; each refusal is a UsageError that names the option.
void ApplyRequest(DriverTags& tags, const ScanRequest& request) {
    if (request.model) {
        const std::vector<std::string> models = tags.Driver().DriverInformation()->SupportedModels();
        if (std::find(models.begin(), models.end(), *request.model) == models.end())
            throw UsageError(fmt::format("--model {0}: allowed {1}", *request.model, Joined(models)));
        tags.Set("Model", *request.model, "--model " + *request.model);
    }
    if (request.device) ChooseDevice(tags, *request.device, request.model);
    if (request.source) ApplySource(tags, *request.source);
    if (request.pageSize) ApplyPageSize(tags, *request.pageSize);
    if (request.area) ApplyArea(tags, *request.area);
    if (request.mode) ApplyMode(tags, *request.mode);
    if (request.resolution) {
        const std::string option = fmt::format("--resolution {0}", *request.resolution);
        tags.Set("XResolution", std::to_string(*request.resolution), option);
        if (tags.Find("YResolution")) tags.Set("YResolution", std::to_string(*request.resolution), option);
    }
    // The feeder is loaded before the other settings: loading it disarms the faults set with --set.
    if (request.sheets)
        tags.Set("SheetCount", std::to_string(*request.sheets), fmt::format("--sheets {0}", *request.sheets));
    for (const std::string& setting : request.settings) ApplySetting(tags, setting);
}

// The pages the batch will give, when the driver tells: one for the flatbed, else the sheets in
// the feeder, twice over in duplex.
std::optional<int32_t> ExpectedPages(const DriverTags& tags) {
    if (tags.IntValue("Source").value_or(VS_SOURCE_FEEDER) == VS_SOURCE_FLATBED) return 1;
    const std::optional<int32_t> sheets = tags.IntValue("SheetCount");
    if (!sheets) return std::nullopt;
    return *sheets * (tags.IntValue("Duplex").value_or(0) == 1 ? 2 : 1);
}

}  // namespace

std::vector<std::string> ScannerDriverNames() {
    Drivers::AvailableScannersList available;
    std::vector<std::string> names;
    for (const auto& driver : available.GetScannerDrivers()) names.push_back(driver->Name());
    return names;
}

UsageError NoSuchDriver(const std::string& argument, const std::string& name) {
    return UsageError(fmt::format("{0} {1}: allowed {2}", argument, name, Joined(ScannerDriverNames())));
}

std::shared_ptr<Drivers::NativeDriver> LoadDriver(const std::string& name) {
    const std::vector<std::string> names = ScannerDriverNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) throw NoSuchDriver("--driver", name);
    return std::make_shared<Drivers::NativeDriver>(name);
}

namespace {

// ---- Progress ---------------------------------------------------------------------------------

class Progress {
public:
    Progress(bool quiet, std::optional<int32_t> expected)
        : m_Quiet(quiet), m_Expected(expected), m_Bar(expected && isatty(STDERR_FILENO) == 1) {}

    // `where` is the page's file, or the document and the page's number in it.
    void Page(int number, const PageImage& page, const std::string& where) {
        // The bar is taken off its line first, so that file names on the same terminal scroll above it.
        if (m_BarShown) fmt::print(stderr, "\r\033[K");
        fmt::print(stdout, "{0}\n", where);
        std::fflush(stdout);
        if (m_Quiet) return;
        if (m_Bar) {
            constexpr int kWidth = 30;
            const int done = std::min(kWidth, number * kWidth / std::max(1, *m_Expected));
            fmt::print(stderr, "\r[{0:#<{1}}{2:.<{3}}] page {4} of {5}", "", done, "", kWidth - done, number,
                       *m_Expected);
            m_BarShown = true;
        } else {
            fmt::print(stderr, "page {0}{1}: sheet {2} {3}, {4}x{5} -> {6}\n", number,
                       m_Expected ? fmt::format(" of {0}", *m_Expected) : std::string(), page.SheetNumber(),
                       page.Side() == SheetSide::Front ? "front" : "back", page.Width(), page.Height(), where);
        }
        std::fflush(stderr);
    }
    // Ends the bar's line before anything else is written to standard error.
    void EndLine() {
        if (m_BarShown) fmt::print(stderr, "\n");
        m_BarShown = false;
    }

private:
    const bool m_Quiet;
    const std::optional<int32_t> m_Expected;
    const bool m_Bar;
    bool m_BarShown = false;
};

// The pages handed to the page writer and not yet reported written. The writer bounds its own queue
// and the pages written out of order, which lets up to three pages a worker wait; holding the scan
// at one page more than the workers keeps memory at the same few pages from a batch's first pages
// on, so that a long batch needs no more than a short one. A page reported frees its slot; when no
// page is reported for a while (a slow page, or a writer that failed, which reports nothing more)
// the scan goes on, and the writer's own bound or its failure takes over.
class PagesInFlight {
public:
    explicit PagesInFlight(size_t limit) : m_Limit(limit) {}

    void Enter() {
        std::unique_lock lock(m_Mutex);
        static_cast<void>(m_Left.wait_for(lock, kPatience, [this] { return m_Count < m_Limit; }));
        ++m_Count;
    }
    void Leave() {
        {
            const std::lock_guard lock(m_Mutex);
            if (m_Count > 0) --m_Count;
        }
        m_Left.notify_one();
    }

private:
    static constexpr std::chrono::seconds kPatience{2};

    const size_t m_Limit;
    size_t m_Count = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Left;
};

void RemovePagesAfter(const OutputPattern& pattern, int lastWritten) {
    for (const auto& [page, file] : pattern.ExistingPages()) {
        std::error_code error;
        if (page > lastWritten && !fs::remove(file, error) && error)
            fmt::print(stderr, "kelvane: warning: cannot remove the older page {0}: {1}\n", file.string(),
                       error.message());
    }
}

}  // namespace

namespace {

// The formats that write the whole batch as one document.
struct DocumentFormatInfo {
    const char* name;
    KelFileType fileType;
    std::array<std::string_view, 2> suffixes;  // lower case, with the dot; an empty one is none
    const char* suffixText;

    bool Fits(const std::string& suffix) const {
        return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end() && !suffix.empty();
    }
};
constexpr std::array<DocumentFormatInfo, 2> kDocumentFormats = {{
    {"tiff", KelFileType::Tiff, {".tif", ".tiff"}, ".tif or .tiff"},
    {"pdf", KelFileType::Pdf, {".pdf", ""}, ".pdf"},
}};

const DocumentFormatInfo* DocumentFormat(const std::string& format) {
    for (const DocumentFormatInfo& document : kDocumentFormats)
        if (format == document.name) return &document;
    return nullptr;
}

std::string LowerSuffix(const std::string& name) {
    std::string suffix = fs::path(name).extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix;
}

// Ends a batch of `scanned` pages, `written` of which went to `where`: its failure with the count
// written before it, a cancel, or the count. A batch without a page wrote nothing and says so.
int EndBatch(std::exception_ptr failure, const ScanJob& job, const InterruptWatch& interrupt, int scanned, int written,
             const std::string& where, bool quiet) {
    constexpr const char* kNothing = "no page was scanned; nothing was written";
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const KelException& e) {
            throw std::runtime_error(fmt::format(
                "{0} (error {1}); {2}", e.DriverDescription().value_or(e.Message()), e.ErrCode(),
                scanned == 0 ? kNothing
                             : fmt::format("{0} written to {1} before it", Count(written, "page", "pages"), where)));
        }
    }
    if (job.Report().status == ScanStatus::Cancelled || interrupt.Interrupted()) {
        fmt::print(stderr, "cancelled after {0}\n", Count(written, "page", "pages"));
        return kExitCancelled;
    }
    if (!quiet)
        fmt::print(stderr, "{0}\n",
                   scanned == 0 ? kNothing : fmt::format("{0} written to {1}", Count(written, "page", "pages"), where));
    return kExitOk;
}

// Runs `job`, then `finish`; the first failure of either is kept, for EndBatch.
template <class Finish>
std::exception_ptr RunThenFinish(ScanJob& job, Finish&& finish) {
    std::exception_ptr failure;
    try {
        job.Run();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        finish();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    return failure;
}

// The batch as page files of the pattern, encoded on worker threads as the pages arrive.
int ScanToPages(const ScanRequest& request, const std::shared_ptr<Drivers::NativeDriver>& scanner,
                const std::shared_ptr<PageCollector>& collector, const DriverTags& tags) {
    const OutputPattern pattern(request.output);
    // Only a batch whose settings all hold touches the folder, and it mixes no batches.
    const auto existing = pattern.ExistingPages();
    if (!existing.empty() && !request.overwrite)
        throw std::runtime_error(fmt::format("{0} holds {1} already ({2}); --overwrite replaces them",
                                             pattern.Folder().empty() ? std::string(".") : pattern.Folder().string(),
                                             Count(static_cast<long long>(existing.size()), "page", "pages"),
                                             existing.front().second.filename().string()));
    // The folder of the pages is the batch's own: it is made when missing.
    const std::string named = "--output " + request.output;
    std::error_code error;
    if (!pattern.Folder().empty() && !fs::create_directories(pattern.Folder(), error) && error)
        throw std::runtime_error(
            fmt::format("{0}: the folder {1} cannot be made: {2}", named, pattern.Folder().string(), error.message()));
    CheckOutputFile(pattern.FileFor(1), named, true);

    Progress progress(request.quiet, ExpectedPages(tags));
    ScanJob job(scanner, collector, FeederType::Any);
    job.SetKeepPages(false);  // each page is handed to the writer and then dropped
    InterruptWatch interrupt([&job] { job.Cancel(); }, "finishing the current page (Ctrl-C again stops at once)");
    int written = 0;
    int queued = 0;
    std::exception_ptr failure;
    {
        const size_t workers = request.jobs.value_or(PageWriter::DefaultWorkers());
        PagesInFlight inFlight(workers + 1);  // one page ready for each worker that finishes
        PageWriter writer(workers, [&](const PageImage& page, const fs::path& file) {
            progress.Page(++written, page, file.string());
            inFlight.Leave();
        });
        collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
            inFlight.Enter();
            writer.Write(page, pattern.FileFor(++queued));
        });
        failure = RunThenFinish(job, [&] { writer.Finish(); });
    }
    scanner->Unlink(collector);
    progress.EndLine();
    if (request.overwrite) RemovePagesAfter(pattern, written);
    return EndBatch(failure, job, interrupt, queued, written,
                    pattern.Folder().empty() ? std::string(".") : pattern.Folder().string(), request.quiet);
}

// The batch as one multi-page TIFF or PDF, each page appended as it arrives and then dropped, with a
// bookmark per sheet. The pages go into a file beside the document that takes its name once the
// batch has ended (also after a jam or Ctrl-C), so an earlier document stays whole until then; a
// batch that ends without a page leaves no file.
int ScanToDocument(const ScanRequest& request, KelFileType fileType,
                   const std::shared_ptr<Drivers::NativeDriver>& scanner,
                   const std::shared_ptr<PageCollector>& collector, const DriverTags& tags) {
    const fs::path document(request.output);
    CheckOutputFile(document, "--output " + request.output, request.overwrite);
    const fs::path part = document.string() + ".part";

    Progress progress(request.quiet, ExpectedPages(tags));
    ScanJob job(scanner, collector, FeederType::Any);
    job.SetKeepPages(false);
    InterruptWatch interrupt([&job] { job.Cancel(); }, "finishing the current page (Ctrl-C again stops at once)");
    int scanned = 0;
    int written = 0;
    // The writer names the catalogue entry of each colour format it starts; quiet says nothing.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> nowhere(
        request.quiet ? std::fopen("/dev/null", "w") : nullptr, &std::fclose);
    std::FILE* notes = request.quiet && nowhere ? nowhere.get() : stderr;
    std::optional<TiffBatchWriter> writer(std::in_place, part, fileType);
    collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
        ++scanned;
        const int number = written + 1;
        writer->Append(notes, *page, fmt::format("page {0}", number));
        written = number;
        progress.Page(number, *page, fmt::format("{0} page {1}", document.string(), number));
    });
    std::exception_ptr failure = RunThenFinish(job, [&] { writer->Finish(); });
    writer.reset();
    scanner->Unlink(collector);
    progress.EndLine();
    if (written > 0) {
        fs::rename(part, document);
    } else {
        std::error_code error;
        static_cast<void>(fs::remove(part, error));  // no page: nothing to keep
    }
    return EndBatch(failure, job, interrupt, scanned, written, document.string(), request.quiet);
}

}  // namespace

void ChooseDevice(DriverTags& tags, const std::string& wanted, const std::optional<std::string>& model) {
    const std::string option = "--device " + wanted;
    const std::unique_ptr<IChoiceItem> choice = tags.Choice("ConnectedDevice");
    if (!choice)
        throw UsageError(fmt::format("{0}: the driver {1} has no connected devices", option,
                                     tags.Driver().DriverInformation()->Name()));
    std::vector<std::string> identities;
    std::vector<std::string> matches;
    for (const KelObject& value : choice->Values()) {
        const std::string identity = ValueTextOf(value);
        identities.push_back(identity);
        // The whole identity, its serial or its model.
        const DeviceIdentity parts = SplitIdentity(identity);
        if (identity == wanted || (!parts.serial.empty() && parts.serial == wanted) || parts.model == wanted)
            matches.push_back(identity);
    }
    if (matches.empty())
        throw UsageError(
            fmt::format("{0}: connected are {1}", option, identities.empty() ? "none" : Joined(identities)));
    if (matches.size() > 1)
        throw UsageError(fmt::format("{0}: more than one device fits: {1}; give the serial", option, Joined(matches)));
    // A device that names one of the driver's models (as the virtual scanner's do) is that model:
    // it is scanned through it, never through the configured one.
    const std::string deviceModel = SplitIdentity(matches.front()).model;
    const std::vector<std::string> models = tags.Driver().DriverInformation()->SupportedModels();
    if (tags.Find("Model") && std::find(models.begin(), models.end(), deviceModel) != models.end()) {
        if (model && *model != deviceModel)
            throw UsageError(
                fmt::format("{0}: the device is a {1}; --model {2} is another model", option, deviceModel, *model));
        tags.Set("Model", deviceModel, option);
    }
    tags.Set("ConnectedDevice", matches.front(), option);
}

void CheckScanRequest(const ScanRequest& request) {
    if (const auto document = DocumentFormat(request.format)) {
        if (!document->Fits(LowerSuffix(request.output)))
            throw UsageError(fmt::format("--output {0}: a {1} document needs a name ending in {2}", request.output,
                                         request.format, document->suffixText));
        return;
    }
    if (request.format != "png")
        throw UsageError(fmt::format("--format {0}: available {1}", request.format, kAvailableFormats));
    // The format is never guessed from the name: a document's name only earns a hint.
    for (const DocumentFormatInfo& document : kDocumentFormats)
        if (document.Fits(LowerSuffix(request.output)))
            throw UsageError(
                fmt::format("--output {0}: png pages need a name ending in .png; one {1} document: "
                            "--format {1}",
                            request.output, document.name));
    const OutputPattern pattern(request.output);
    std::string suffix = pattern.Suffix();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!suffix.ends_with(".png"))
        throw UsageError(fmt::format("--output {0}: png pages need a name ending in .png", request.output));
}

int RunScan(const ScanRequest& request) {
    CheckScanRequest(request);
    auto scanner = LoadDriver(request.driver);
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    scanner->Initialize(KelObject{});
    DriverTags tags(*scanner);
    ApplyRequest(tags, request);
    if (const auto document = DocumentFormat(request.format))
        return ScanToDocument(request, document->fileType, scanner, collector, tags);
    return ScanToPages(request, scanner, collector, tags);
}

std::string ScanLimitsText(const ScanRequest& request) {
    try {
        auto driver = LoadDriver(request.driver);
        driver->Initialize(KelObject{});
        DriverTags tags(*driver);
        if (request.model) tags.Set("Model", *request.model, "--model " + *request.model);
        const auto information = driver->DriverInformation();
        std::string text =
            fmt::format("Limits of the driver {0} with its model {1} (--model: {2}):\n", information->Name(),
                        tags.Find("Model") ? ValueTextOf(driver->GetTag(*tags.Find("Model"))->Value()) : "?",
                        Joined(information->SupportedModels()));
        const auto line = [&](const char* option, const std::string& allowed) {
            text += fmt::format("  {0:<14}{1}\n", option, allowed);
        };
        if (const auto choice = tags.Choice("XResolution")) line("--resolution", AllowedText(*choice) + " dpi");
        if (tags.Find("Source")) line("--source", Joined(AllowedSources(tags)));
        if (tags.Find("ColorMode")) line("--mode", Joined(AllowedModes(tags)));
        if (const auto choice = tags.Choice("SheetCount")) line("--sheets", AllowedText(*choice));
        if (tags.Find("CustomPageWidth"))
            line("--page-size",
                 fmt::format("a4, letter, or width {0} x height {1}", LengthRangeText(tags, "CustomPageWidth"),
                             LengthRangeText(tags, "CustomPageHeight")));
        if (tags.Find("AreaWidth"))
            line("--area", fmt::format("width {0}, height {1}", LengthRangeText(tags, "AreaWidth"),
                                       LengthRangeText(tags, "AreaHeight")));
        line("--set", Joined(tags.Names()));
        return text + fmt::format("Values and choices of every tag: kelvane describe {0}\n", information->Name());
    } catch (const std::exception& e) {
        return fmt::format("The limits of the driver {0} cannot be read: {1}\n", request.driver, e.what());
    }
}

}  // namespace Kelvane::Tools
