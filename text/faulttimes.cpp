/*
 * Picks the kind of the next buffer by comparing two running averages, which took() feeds and
 * next() reads through cheaper().
 */
#include "faulttimes.h"

FaultTimes::Kind FaultTimes::next()
{
    const unsigned made = m_made++;
    if (!m_known[HugePage] || !m_known[SmallPages])
        return made % 2 == 0 ? HugePage : SmallPages;
    const Kind best = cheaper();
    if (made % TryEvery == TryEvery - 1)
        return best == HugePage ? SmallPages : HugePage;
    return best;
}

FaultTimes::Kind FaultTimes::cheaper() const
{
    if (!m_known[SmallPages])
        return HugePage;
    if (!m_known[HugePage])
        return SmallPages;
    return m_average[SmallPages] < m_average[HugePage] ? SmallPages : HugePage;
}

void FaultTimes::took(Kind kind, std::chrono::nanoseconds time)
{
    const double t = double(time.count());
    if (!m_known[kind]) {
        m_average[kind] = t;
        m_known[kind] = true;
        return;
    }
    // Each new time moves the average a quarter of the way: after 100, a time of 200 gives 125.
    m_average[kind] += (t - m_average[kind]) / 4;
}
