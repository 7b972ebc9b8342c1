// The bookmark tree (outline) of a document: each bookmark has a title, a link to a page of the
// document and child bookmarks. Plain values: copying a bookmark copies its whole subtree.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane {

// How a linked page is shown (the destination kinds of PDF).
enum class DestDisplayMode : int32_t {
    Xyz = 0,    // at a position, with a zoom factor
    Fit = 1,    // the whole page
    FitH = 2,   // the page width
    FitV = 3,   // the page height
    FitR = 4,   // the rectangle
    FitB = 5,   // the bounding box of the contents
    FitBH = 6,  // its width
    FitBV = 7,  // its height
};

// The rectangle of a destination, in the document's page coordinates.
class KELCORE_API DestPageRect {
public:
    constexpr DestPageRect() noexcept = default;
    constexpr DestPageRect(double left, double top, double right, double bottom) noexcept
        : m_Left(left), m_Top(top), m_Right(right), m_Bottom(bottom) {}

    constexpr double Left() const noexcept { return m_Left; }
    constexpr double Top() const noexcept { return m_Top; }
    constexpr double Right() const noexcept { return m_Right; }
    constexpr double Bottom() const noexcept { return m_Bottom; }
    constexpr void SetLeft(double value) noexcept { m_Left = value; }
    constexpr void SetTop(double value) noexcept { m_Top = value; }
    constexpr void SetRight(double value) noexcept { m_Right = value; }
    constexpr void SetBottom(double value) noexcept { m_Bottom = value; }

    friend constexpr bool operator==(const DestPageRect&, const DestPageRect&) noexcept = default;

private:
    double m_Left = 0;
    double m_Top = 0;
    double m_Right = 0;
    double m_Bottom = 0;
};

// Where a bookmark leads: a page, how to show it, a zoom factor and a rectangle.
class KELCORE_API DestPageLink {
public:
    constexpr DestPageLink() noexcept = default;
    constexpr DestPageLink(int32_t pageNumber, DestDisplayMode mode, double zoom, DestPageRect rect) noexcept
        : m_PageNumber(pageNumber), m_Mode(mode), m_Zoom(zoom), m_Rect(rect) {}

    constexpr int32_t PageNumber() const noexcept { return m_PageNumber; }
    constexpr DestDisplayMode Mode() const noexcept { return m_Mode; }
    constexpr double Zoom() const noexcept { return m_Zoom; }
    constexpr const DestPageRect& Rect() const noexcept { return m_Rect; }
    constexpr void SetPageNumber(int32_t pageNumber) noexcept { m_PageNumber = pageNumber; }
    constexpr void SetMode(DestDisplayMode mode) noexcept { m_Mode = mode; }
    constexpr void SetZoom(double zoom) noexcept { m_Zoom = zoom; }
    constexpr void SetRect(const DestPageRect& rect) noexcept { m_Rect = rect; }

    friend constexpr bool operator==(const DestPageLink&, const DestPageLink&) noexcept = default;

private:
    int32_t m_PageNumber = 0;
    DestDisplayMode m_Mode = DestDisplayMode::Xyz;
    double m_Zoom = 0;
    DestPageRect m_Rect;
};

class KELCORE_API Bookmark {
public:
    Bookmark() = default;
    Bookmark(std::optional<std::string> title, DestPageLink link, std::vector<Bookmark> childItems = {});

    // The title; none when the bookmark has none.
    const std::optional<std::string>& Title() const noexcept { return m_Title; }
    void SetTitle(std::optional<std::string> title) { m_Title = std::move(title); }
    const DestPageLink& Link() const noexcept { return m_Link; }
    void SetLink(const DestPageLink& link) noexcept { m_Link = link; }
    // The children, in order.
    std::vector<Bookmark>& ChildItems() noexcept { return m_ChildItems; }
    const std::vector<Bookmark>& ChildItems() const noexcept { return m_ChildItems; }

    // Same title, link and children, the whole subtree compared. Exported as the class is: a friend
    // declaration alone leaves the function hidden in the library.
    friend KELCORE_API bool operator==(const Bookmark& first, const Bookmark& second);

private:
    std::optional<std::string> m_Title;
    DestPageLink m_Link;
    std::vector<Bookmark> m_ChildItems;
};

}  // namespace Kelvane
