/*
 * Tests a current tag against a stored one, by equality unless a comparer was given.
 */
#include "core/ChoiceCondition.h"

#include "core/Exceptions.h"

namespace Kelvane {

ChoiceCondition::ChoiceCondition(std::shared_ptr<const ITag> tag, ChoiceComparer comparer)
    : m_Tag(std::move(tag)), m_Comparer(std::move(comparer)) {
    // Checked once here, because IsMetBy and ToString dereference m_Tag without a test.
    if (!m_Tag) throw ArgumentNullError("tag");
}

bool ChoiceCondition::IsMetBy(const ITag& current) const {
    return m_Comparer ? m_Comparer(*m_Tag, current) : m_Tag->Equals(current);
}

std::string ChoiceCondition::ToString() const {
    return m_Comparer ? m_Tag->ToString() + " (custom comparer)" : m_Tag->ToString();
}

}  // namespace Kelvane
