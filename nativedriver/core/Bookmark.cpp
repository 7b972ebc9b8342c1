/*
 * Builds bookmark nodes and compares whole trees by value.
 */
#include "core/Bookmark.h"

namespace Kelvane {

Bookmark::Bookmark(std::optional<std::string> title, DestPageLink link, std::vector<Bookmark> childItems)
    : m_Title(std::move(title)), m_Link(link), m_ChildItems(std::move(childItems)) {}

// Comparing the child vectors calls this operator again for the children, so their order counts
// and recursion can go as deep as the tree.
bool operator==(const Bookmark& first, const Bookmark& second) {
    return first.m_Title == second.m_Title && first.m_Link == second.m_Link &&
           first.m_ChildItems == second.m_ChildItems;
}

}  // namespace Kelvane
