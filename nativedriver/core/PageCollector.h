// A framework driver that assembles what the drivers before it deliver into page images.
//
// Commands, tags and data pass on unchanged to the drivers linked behind the collector, so it may
// sit anywhere in a pipeline; at the end of one it is the sink.
//
// Tags: a set-tag command records the tag at the level that is open: outside any stack, in the
// stack, in the page or in the zone. Each level starts with the tags of the level around it and
// drops its own at its end, so a tag sent with the stack (a resolution, say) applies to all its
// pages, while a tag sent with one page does not reach the next one.
//
// Pages: the first data block of a page or zone opens a page image. Its layout comes from the page
// tags then in force (see PageTags.h): the image width, image length and photometric tags are
// required, bits per sample and samples per pixel are 1 when absent; the side, sheet number and
// resolutions are read then as well. Data blocks append their passed bytes; a block that would go
// past the page's size is refused with KelException and nothing of it is kept. The next start or
// end of a stack, page or zone completes the page: it gets the tags then in force, is added to
// Pages() and handed to the page-completed callback before the command passes on. A page whose data
// ended early is complete with the whole rows that arrived (the bytes of a partial last row are
// dropped) and Complete() false; a zone that received no data makes no page.
//
// Failures inside the pipeline are KelException (the family that travels back through a native
// chain): data outside a page, a missing or ill-typed page tag, an unsupported format or size,
// too much data. The collector stays usable: the page in assembly is kept until its end command.
//
// Not synchronised: the collector serves one pipeline on one thread, and the callback runs on it.
#pragma once

#include "core/CoreApi.h"

#include "core/PageImage.h"
#include "core/VarnDriver.h"

#include <functional>
#include <memory>
#include <vector>

namespace Kelvane {

class KELCORE_API PageCollector : public VarnDriver {
public:
    using PageCompletedHandler = std::function<void(std::shared_ptr<PageImage>)>;

    PageCollector();
    ~PageCollector() override;

    // Called with each page as soon as it is complete, after it has been added to Pages(). An
    // exception from the handler passes on to the sender of the command that completed the page.
    void SetPageCompleted(PageCompletedHandler handler);

    // Every page completed so far, in order.
    const std::vector<std::shared_ptr<PageImage>>& Pages() const noexcept { return m_Pages; }
    // Forgets the pages; refused (InvalidOperationError) while a stack is open, so that whoever
    // runs the stack can rely on its pages staying in place.
    void ClearPages();

    // Forgets the pages from index `first` on (none when `first` is past the end); allowed while a
    // stack is open, for whoever runs the stack and has handed those pages on.
    void DropPagesFrom(size_t first) noexcept;

    // True between a start of stack and its end.
    bool StackOpen() const noexcept { return m_StackOpen; }

    // Drops the page in assembly without completing it: for a batch broken off by a failure,
    // whose end commands must not hand on a torn page. Nothing happens when no page is open.
    void DiscardOpenPage() noexcept;

protected:
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override;
    bool OnPutData(const std::shared_ptr<IData>& data) override;
    void OnSetTag(const std::shared_ptr<ITag>& tag) override;

private:
    struct OpenPage;
    using TagSet = std::vector<std::shared_ptr<ITag>>;

    // Level numbers: outside any stack 0, stack 1, page 2, zone 3.
    void StartLevel(size_t level);
    void EndLevel(size_t level);
    void OpenPageFromTags();
    // Completes the page in assembly, adds it to Pages() and returns it; null when none is open.
    std::shared_ptr<PageImage> CompleteOpenPage();

    std::vector<TagSet> m_Levels;  // the tags of each open level, outermost first; never empty
    std::unique_ptr<OpenPage> m_Open;
    std::vector<std::shared_ptr<PageImage>> m_Pages;
    PageCompletedHandler m_PageCompleted;
    bool m_StackOpen = false;
};

}  // namespace Kelvane
