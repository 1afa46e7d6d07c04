/*
 * Keeps a table's entries in an ordered set and answers lookups from a hash index derived from it.
 * Changes only mark the index dirty; the next contains() rebuilds it, so that const call may write
 * the mutable members. Stored blocks and looked-up hosts both go through keyOf(), whose masking
 * makes them comparable.
 */
#include "PfTable.h"

#include <algorithm>
#include <cstring>

bool PfTable::add(const PfIp &ip)
{
    // A duplicate leaves the flag alone, so adding a known block again costs no rebuild.
    const bool added = m_entries.insert(ip).second;
    m_dirty |= added;
    return added;
}

bool PfTable::remove(const PfIp &ip)
{
    const bool removed = m_entries.erase(ip) > 0;
    m_dirty |= removed;
    return removed;
}

void PfTable::clear()
{
    m_entries.clear();
    m_dirty = true;
}

void PfTable::replace(const std::vector<PfIp> &entries)
{
    m_entries = std::set<PfIp>(entries.begin(), entries.end());
    m_dirty = true;
}

PfTable::Key PfTable::keyOf(const PfIp &ip, uint8_t prefix)
{
    uint8_t b[16] = {};
    std::memcpy(b, ip.bytes.data(), 16);
    int bits = prefix;
    for (int i = 0; i < 16; ++i) {
        const int keep = bits - i * 8;
        // With prefix 12, byte 0 has keep 12 and stays whole, byte 1 has keep 4 and is masked with
        // 0xF0, and byte 2 has keep -4 and becomes zero.
        b[i] &= keep >= 8 ? 0xFF : keep <= 0 ? 0 : uint8_t(0xFF << (8 - keep));
    }
    Key k;
    std::memcpy(&k.hi, b, 8);
    std::memcpy(&k.lo, b + 8, 8);
    // The family is folded into the prefix so 0.0.0.0/0 and ::/0 differ.
    k.prefix = uint8_t(prefix + (ip.af == PF_AF_INET6 ? 0 : 129));
    return k;
}

void PfTable::rebuild() const
{
    m_index.clear();
    m_index.reserve(m_entries.size());
    std::set<uint8_t> p4, p6;
    for (const PfIp &ip : m_entries) {
        m_index.insert(keyOf(ip, ip.prefix));
        (ip.af == PF_AF_INET ? p4 : p6).insert(ip.prefix);
    }
    m_prefixes4.assign(p4.rbegin(), p4.rend());
    m_prefixes6.assign(p6.rbegin(), p6.rend());
    m_dirty = false;
}

bool PfTable::contains(const PfIp &host) const
{
    if (m_dirty)
        rebuild();
    const std::vector<uint8_t> &prefixes = host.af == PF_AF_INET ? m_prefixes4 : m_prefixes6;
    for (uint8_t p : prefixes)
        if (m_index.count(keyOf(host, p)))
            return true;
    return false;
}
