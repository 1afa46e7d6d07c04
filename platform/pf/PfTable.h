#pragma once
// One PF table: a set of addresses and blocks with a longest-prefix lookup
// index that is rebuilt lazily after a change, so bulk loads stay cheap and
// packet lookups touch one hash probe per prefix length in use.
#include "PfRule.h"

#include <set>
#include <unordered_set>
#include <vector>

class PfTable {
public:
    bool defined = false;      // from a "table" line, not only referenced

    const std::set<PfIp> &entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    bool add(const PfIp &ip);
    bool remove(const PfIp &ip);
    void clear();
    void replace(const std::vector<PfIp> &entries);
    bool contains(const PfIp &host) const;

private:
    struct Key {
        uint64_t hi = 0, lo = 0;
        uint8_t prefix = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const
        {
            uint64_t h = k.hi * 0x9E3779B97F4A7C15ull ^ (k.lo + 0x632BE59BD9B4E019ull + (h_shift(k.hi)));
            h ^= uint64_t(k.prefix) * 0xC2B2AE3D27D4EB4Full;
            return size_t(h ^ (h >> 29));
        }
        static uint64_t h_shift(uint64_t v) { return (v << 6) + (v >> 2); }
    };
    static Key keyOf(const PfIp &ip, uint8_t prefix);
    void rebuild() const;

    std::set<PfIp> m_entries;
    mutable bool m_dirty = true;
    mutable std::unordered_set<Key, KeyHash> m_index;
    mutable std::vector<uint8_t> m_prefixes4, m_prefixes6;   // longest first
};
