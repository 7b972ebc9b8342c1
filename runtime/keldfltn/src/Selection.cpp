// Selections of scanner drivers: the installed ones of a directory and those with a connected
// device, built one driver at a time and read entry by entry (KelSelection* in keldfltn.h).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "EntryGuard.h"
#include "HandleTable.h"
#include "Loader.h"
#include <kelsdk/keldrv_module.h>
#include <kelplatform/ModuleResources.h>

namespace keldflt {
namespace {

// The bridge's own stub driver is a module with a model but no scanner.
constexpr const char* kStubDriverName = "stubdrv";

struct Candidate {
    std::string name;
    std::string path;
    std::vector<KELDRIVERINFO> entries;  // one per model, path not yet filled in
};

struct Selection {
    bool connected = false;
    std::vector<Candidate> candidates;   // the scanner drivers, in name order
    size_t next = 0;                     // the first candidate not yet taken
    std::vector<KELDRIVERINFO> entries;  // one per model of the drivers built so far
    std::vector<std::string> leftOut;    // paths of scanner drivers that no entry or buffer could hold
    std::mutex lock;
};

struct Iteration {
    bool connected = false;
    std::vector<KELDRIVERINFO> entries;  // what the selection held when the iteration began
    size_t next = 0;
};

HandleTable<Selection>& Selections() {
    static HandleTable<Selection> table;
    return table;
}

HandleTable<Iteration>& Iterations() {
    static HandleTable<Iteration> table;
    return table;
}

// The driver name of a module file name keldrv_<name>.so; empty for any other name.
std::string DriverNameOfFile(const std::string& fileName) {
    const std::string_view prefix = KEL_DRIVER_FILE_PREFIX;
    const std::string_view suffix = KEL_DRIVER_FILE_SUFFIX;
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string name = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    return IsPlainDriverName(name.c_str()) ? name : std::string();
}

// The module files of `directory` (regular files, also behind a link, as the loader takes them).
// A directory that cannot be read is one without candidates.
std::vector<Candidate> CandidatesIn(const std::string& directory) {
    std::vector<Candidate> candidates;
    std::error_code error;
    std::filesystem::directory_iterator entry(directory, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::string name = DriverNameOfFile(entry->path().filename().string());
        std::error_code typeError;
        if (name.empty() || !entry->is_regular_file(typeError)) continue;
        candidates.push_back({std::move(name), entry->path().lexically_normal().string(), {}});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
    return candidates;
}

// Copies `text` into a field with its terminator; false (field untouched) when it does not fit.
template <size_t Size>
bool Fill(char (&field)[Size], const std::string& text) {
    if (text.size() >= Size || text.find('\0') != std::string::npos) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The model's name in a description of the resource record: without the mark of its kind that may
// stand first ('+', '|', '~' or another ASCII sign that is no letter or digit).
std::string ModelName(const std::string& description) {
    if (description.empty()) return description;
    const auto first = static_cast<unsigned char>(description.front());
    const bool letterOrDigit =
        (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9');
    const bool mark = first > 0x20 && first < 0x7F && !letterOrDigit;
    return mark ? description.substr(1) : description;
}

// The entries of a scanner driver, one per model, without their path; none for a module that is no
// scanner driver or whose record cannot be read. A model description too long for its field is left
// out (a cut name could name another model).
std::vector<KELDRIVERINFO> EntriesOf(const Candidate& candidate) {
    if (candidate.name == kStubDriverName) return {};
    const auto read = kelplatform::ReadModuleResources(candidate.path);
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    if (resources == nullptr || resources->models.empty() || !resources->capabilities.empty()) return {};
    KELDRIVERINFO base{};
    if (!Fill(base.drvName, candidate.name)) return {};  // a plain driver name always fits
    std::vector<KELDRIVERINFO> entries;
    for (const std::string& description : resources->models) {
        KELDRIVERINFO entry = base;
        if (Fill(entry.modelName, ModelName(description))) entries.push_back(entry);
    }
    return entries;
}

// True when the driver, loaded for a moment, lists at least one connected device.
bool HasConnectedDevice(const Candidate& candidate) {
    KelDrvHandle block{};
    if (KelDrvLoad(0, candidate.name.c_str(), &block, 0) < 0) return false;
    int32_t count = 0;
    const bool connected = KelChoiceGetCount(&block, TAG_CONNECTED_DEVICE, &count) >= 0 && count > 0;
    KelDrvUnload(&block);
    return connected;
}

// The module files of every folder in order; a name in several folders counts once, from the first,
// as the loader takes it.
std::vector<Candidate> CandidatesInFolders(const std::vector<std::string>& folders) {
    std::vector<Candidate> candidates;
    for (const std::string& folder : folders) {
        for (Candidate& found : CandidatesIn(folder)) {
            const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                          [&](const Candidate& known) { return known.name == found.name; });
            if (!seen) candidates.push_back(std::move(found));
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
    return candidates;
}

int32_t Init(intptr_t* handle, bool connected, const std::vector<std::string>& folders) {
    auto selection = std::make_shared<Selection>();
    selection->connected = connected;
    // Only scanner drivers are candidates, so that the count is what the builds can reach. One whose
    // path does not fit an entry is left out (a cut path could name another file), and kept for
    // KelSelectionLeftOut.
    for (Candidate& candidate : CandidatesInFolders(folders)) {
        candidate.entries = EntriesOf(candidate);
        if (candidate.entries.empty()) continue;
        if (candidate.path.size() >= KEL_DRIVERINFO_PATH_SIZE)
            selection->leftOut.push_back(std::move(candidate.path));
        else
            selection->candidates.push_back(std::move(candidate));
    }
    const auto count = static_cast<int32_t>(std::min<size_t>(selection->candidates.size(), INT32_MAX));
    *handle = Selections().Add<intptr_t>(std::move(selection));
    return *handle == 0 ? KEL_ERR_TOOMANY : count;
}

std::shared_ptr<Selection> FindSelection(const intptr_t* handle, bool connected) {
    if (handle == nullptr || *handle == 0) return nullptr;
    auto selection = Selections().Find(*handle);
    return selection && selection->connected == connected ? selection : nullptr;
}

int32_t Build(intptr_t* handle, char* path, int32_t size, bool connected) {
    if (path == nullptr || size < 1) return KEL_ERR_PARAM;
    const auto selection = FindSelection(handle, connected);
    if (!selection) return KEL_ERR_HANDLE;
    const std::lock_guard lock(selection->lock);
    while (selection->next < selection->candidates.size()) {
        Candidate& candidate = selection->candidates[selection->next++];
        // A path that the caller's buffer cannot hold whole is left out like one that no entry can.
        if (candidate.path.size() >= static_cast<size_t>(size)) {
            selection->leftOut.push_back(candidate.path);
            continue;
        }
        if (connected && !HasConnectedDevice(candidate)) continue;
        for (KELDRIVERINFO& entry : candidate.entries) {
            std::memcpy(entry.fullPath, candidate.path.c_str(), candidate.path.size() + 1);  // fits: checked at Init
            selection->entries.push_back(entry);
        }
        std::memcpy(path, candidate.path.c_str(), candidate.path.size() + 1);
        return 0;
    }
    return KEL_ERR_NOTFOUND;
}

int32_t LeftOut(const intptr_t* handle, int32_t index, char* path, int32_t size) {
    if (index < 0 || (path == nullptr && size != 0)) return KEL_ERR_PARAM;
    auto selection = handle == nullptr || *handle == 0 ? nullptr : Selections().Find(*handle);
    if (!selection) return KEL_ERR_HANDLE;
    const std::lock_guard lock(selection->lock);
    if (static_cast<size_t>(index) >= selection->leftOut.size()) return KEL_ERR_NOTFOUND;
    const std::string& found = selection->leftOut[static_cast<size_t>(index)];
    if (size > 0) {
        const size_t copied = std::min(found.size(), static_cast<size_t>(size) - 1);
        std::memcpy(path, found.data(), copied);
        path[copied] = '\0';
    }
    return static_cast<int32_t>(std::min<size_t>(found.size(), INT32_MAX));
}

void Done(intptr_t* handle, bool connected) {
    if (FindSelection(handle, connected)) static_cast<void>(Selections().Remove(*handle));
    if (handle != nullptr) *handle = 0;
}

// Writes the iteration's next entry; KEL_ERR_NOTFOUND past the last.
int32_t Next(Iteration& iteration, KELDRIVERINFO* record) {
    if (iteration.next >= iteration.entries.size()) return KEL_ERR_NOTFOUND;
    *record = iteration.entries[iteration.next++];
    return 0;
}

int32_t IterateInit(const intptr_t* selectionHandle, intptr_t* iterationHandle, KELDRIVERINFO* record, bool connected) {
    if (iterationHandle == nullptr || record == nullptr) return KEL_ERR_PARAM;
    *iterationHandle = 0;
    const auto selection = FindSelection(selectionHandle, connected);
    if (!selection) return KEL_ERR_HANDLE;
    auto iteration = std::make_shared<Iteration>();
    iteration->connected = connected;
    {
        const std::lock_guard lock(selection->lock);
        iteration->entries = selection->entries;
    }
    Iteration& started = *iteration;
    *iterationHandle = Iterations().Add<intptr_t>(std::move(iteration));
    if (*iterationHandle == 0) return KEL_ERR_TOOMANY;
    return Next(started, record);
}

std::shared_ptr<Iteration> FindIteration(const intptr_t* handle, bool connected) {
    if (handle == nullptr || *handle == 0) return nullptr;
    auto iteration = Iterations().Find(*handle);
    return iteration && iteration->connected == connected ? iteration : nullptr;
}

int32_t IterateNext(intptr_t* handle, KELDRIVERINFO* record, bool connected) {
    if (record == nullptr) return KEL_ERR_PARAM;
    const auto iteration = FindIteration(handle, connected);
    return iteration ? Next(*iteration, record) : KEL_ERR_HANDLE;
}

void IterateDone(intptr_t* handle, bool connected) {
    if (FindIteration(handle, connected)) static_cast<void>(Iterations().Remove(*handle));
    if (handle != nullptr) *handle = 0;
}

}  // namespace
}  // namespace keldflt

int32_t KELAPI KelSelectionInit(intptr_t* selection, int32_t selectionType, const char* directory) {
    if (selection == nullptr) return KEL_ERR_PARAM;
    *selection = 0;
    return keldflt::Guarded([&]() -> int32_t {
        if (selectionType == KEL_SELECTION_GIVEN_DIR) {
            if (directory == nullptr || strnlen(directory, KEL_PATH_SIZE) >= KEL_PATH_SIZE) return KEL_ERR_PARAM;
            // A search path, as the driver-directory setting that the loader and the installer read.
            const std::vector<std::string> folders = keldflt::DriverFolders(directory);
            if (folders.empty()) return KEL_ERR_PARAM;
            return keldflt::Init(selection, false, folders);
        }
        if (selectionType != KEL_SELECTION_DEFAULT_DIR) return KEL_ERR_PARAM;
        const auto folder = keldflt::DriverDirectory();
        if (!folder) return KEL_ERR_NOTFOUND;
        return keldflt::Init(selection, false, keldflt::DriverFolders(*folder));
    });
}

int32_t KELAPI KelSelectionBuild(intptr_t* selection, char* path, int32_t size) {
    return keldflt::Guarded([&] { return keldflt::Build(selection, path, size, false); });
}

void KELAPI KelSelectionDone(intptr_t* selection) {
    static_cast<void>(keldflt::Guarded([&] {
        keldflt::Done(selection, false);
        return 0;
    }));
}

int32_t KELAPI KelSelectionIterateInit(const intptr_t* selection, intptr_t* iteration, KELDRIVERINFO* record) {
    return keldflt::Guarded([&] { return keldflt::IterateInit(selection, iteration, record, false); });
}

int32_t KELAPI KelSelectionIterateNext(intptr_t* iteration, KELDRIVERINFO* record) {
    return keldflt::Guarded([&] { return keldflt::IterateNext(iteration, record, false); });
}

void KELAPI KelSelectionIterateDone(intptr_t* iteration) {
    static_cast<void>(keldflt::Guarded([&] {
        keldflt::IterateDone(iteration, false);
        return 0;
    }));
}

int32_t KELAPI KelSelectionLeftOut(const intptr_t* selection, int32_t index, char* path, int32_t size) {
    return keldflt::Guarded([&] { return keldflt::LeftOut(selection, index, path, size); });
}

int32_t KELAPI KelSelectionConnectedInit(intptr_t* selection, uint32_t scannerType) {
    if (selection == nullptr) return KEL_ERR_PARAM;
    *selection = 0;
    // Drivers do not tell their scanner kinds apart yet: every type selects every driver.
    static_cast<void>(scannerType);
    return keldflt::Guarded([&]() -> int32_t {
        const auto folder = keldflt::DriverDirectory();
        if (!folder) return KEL_ERR_NOTFOUND;
        return keldflt::Init(selection, true, keldflt::DriverFolders(*folder));
    });
}

int32_t KELAPI KelSelectionConnectedBuild(intptr_t* selection, char* path, int32_t size) {
    return keldflt::Guarded([&] { return keldflt::Build(selection, path, size, true); });
}

void KELAPI KelSelectionConnectedDone(intptr_t* selection) {
    static_cast<void>(keldflt::Guarded([&] {
        keldflt::Done(selection, true);
        return 0;
    }));
}

int32_t KELAPI KelSelectionIterateConnectedInit(const intptr_t* selection, intptr_t* iteration, KELDRIVERINFO* record) {
    return keldflt::Guarded([&] { return keldflt::IterateInit(selection, iteration, record, true); });
}

int32_t KELAPI KelSelectionIterateConnectedNext(intptr_t* iteration, KELDRIVERINFO* record) {
    return keldflt::Guarded([&] { return keldflt::IterateNext(iteration, record, true); });
}

void KELAPI KelSelectionIterateConnectedDone(intptr_t* iteration) {
    static_cast<void>(keldflt::Guarded([&] {
        keldflt::IterateDone(iteration, true);
        return 0;
    }));
}
