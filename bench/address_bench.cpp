// What the address parser, block matching and range-to-block arithmetic cost
// next to the C library doing the same work. Each "Ours" benchmark has a
// "Libc" (or "Loop") twin on the same inputs; parsing should stay within 1.5 times of
// inet_pton, and matching should pass ten million a second.
#include "model/KPBIPTools.h"
#include "model/TRVGroup.h"
#include "model/TVAddress.h"
#include "model/state/FirewallModel.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed makes each call return the same 1024 texts, so benchmarks that call this
// separately work on identical input. Callers wrap their index with & 1023, which reaches every
// text and stays in bounds only while the count is 1024.
std::vector<std::string> ipv4Texts()
{
    std::mt19937 random(7);
    std::vector<std::string> out;
    for (int i = 0; i < 1024; ++i) {
        const quint32 v = random();
        out.push_back(std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "."
                      + std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255));
    }
    return out;
}

std::vector<std::string> ipv6Texts()
{
    std::mt19937 random(8);
    std::vector<std::string> out;
    char buffer[64];
    for (int i = 0; i < 1024; ++i) {
        unsigned char bytes[16];
        // About a quarter of the bytes are forced to zero, so some addresses have zero groups that
        // inet_ntop shortens to "::". The parsers thus meet both full and compressed spellings.
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(random() % 4 ? random() : 0);
        inet_ntop(AF_INET6, bytes, buffer, sizeof buffer);
        out.emplace_back(buffer);
    }
    return out;
}

std::vector<std::string> blockTexts()
{
    std::vector<std::string> out;
    std::mt19937 random(9);
    for (const std::string &a : ipv4Texts())
        out.push_back(a + "/" + std::to_string(1 + random() % 31));
    return out;
}

// Converts the texts before timing starts, so the cost of building a QString stays out of the
// measured loops.
std::vector<QString> toQt(const std::vector<std::string> &texts)
{
    std::vector<QString> out;
    for (const std::string &t : texts)
        out.push_back(QString::fromStdString(t));
    return out;
}


// The entry parser on the texts of one kind.
void ParseOurs(benchmark::State &state, std::vector<std::string> (*make)())
{
    const std::vector<QString> texts = toQt(make());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TVAddress::parse(texts[i++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}
// Each capture passes one text maker as `make` and reports under its own name, such as
// ParseOurs/IPv4.
BENCHMARK_CAPTURE(ParseOurs, IPv4, ipv4Texts);
BENCHMARK_CAPTURE(ParseOurs, IPv6, ipv6Texts);
BENCHMARK_CAPTURE(ParseOurs, Block, blockTexts);

void ParseIPv4_Libc(benchmark::State &state)
{
    const std::vector<std::string> texts = ipv4Texts();
    size_t i = 0;
    for (auto _ : state) {
        in_addr a;
        benchmark::DoNotOptimize(inet_pton(AF_INET, texts[i++ & 1023].c_str(), &a));
        // Keeps the parsed address itself observable; the line before only does so for the return
        // code.
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseIPv4_Libc);


void ParseIPv6_Libc(benchmark::State &state)
{
    const std::vector<std::string> texts = ipv6Texts();
    size_t i = 0;
    for (auto _ : state) {
        // The groups in host order, as the entry keeps them.
        unsigned char bytes[16];
        benchmark::DoNotOptimize(inet_pton(AF_INET6, texts[i++ & 1023].c_str(), bytes));
        quint16 groups[8];
        for (int g = 0; g < 8; ++g)
            groups[g] = quint16((bytes[2 * g] << 8) | bytes[2 * g + 1]);
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseIPv6_Libc);


void ParseBlock_Libc(benchmark::State &state)
{
    // The C library first refuses the text as an address, as the parser
    // does, then reads the block and its bounds.
    const std::vector<std::string> texts = blockTexts();
    size_t i = 0;
    for (auto _ : state) {
        const char *t = texts[i++ & 1023].c_str();
        unsigned char a[16];
        // The slash makes both calls fail, so the || runs the IPv6 attempt too. The buffer has 16
        // bytes because both families share it.
        benchmark::DoNotOptimize(inet_pton(AF_INET, t, a) || inet_pton(AF_INET6, t, a));
        unsigned char net[4] = {0, 0, 0, 0};
        const int bits = inet_net_pton(AF_INET, t, net, sizeof net);
        const quint32 v = (quint32(net[0]) << 24) | (quint32(net[1]) << 16) | (quint32(net[2]) << 8) | net[3];
        // A failed read gives -1, and a shift by 32 would be undefined, so both cases take the
        // zero mask. For /20 the shift is 12 and the mask 0xfffff000; v & mask is then the block's
        // first address and v | ~mask its last.
        const quint32 mask = bits <= 0 ? 0 : ~quint32(0) << (32 - bits);
        benchmark::DoNotOptimize(v & mask);
        benchmark::DoNotOptimize(v | ~mask);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseBlock_Libc);

// Parsed queries against parsed blocks: the work of every membership test.
void Match_Ours(benchmark::State &state)
{
    // Everything is parsed up front, leaving only holds() in the loop. The results are
    // dereferenced unchecked, which relies on every generated text being valid.
    std::vector<TVAddress> queries, blocks;
    for (const QString &t : toQt(ipv4Texts()))
        queries.push_back(*TVAddress::parse(t));
    for (const QString &t : toQt(blockTexts()))
        blocks.push_back(*TVAddress::parse(t));
    size_t i = 0;
    for (auto _ : state) {
        // 7 shares no factor with 1024, so the stride visits every query once per round while
        // pairing blocks and queries at different positions: block 200 meets query 1400 & 1023 =
        // 376.
        benchmark::DoNotOptimize(blocks[i & 1023].holds(queries[(i * 7) & 1023]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Match_Ours);

void Match_Libc(benchmark::State &state)
{
    std::vector<quint32> queries, networks, masks;
    for (const std::string &t : ipv4Texts()) {
        in_addr a;
        inet_pton(AF_INET, t.c_str(), &a);
        queries.push_back(ntohl(a.s_addr));
    }
    for (const std::string &t : blockTexts()) {
        unsigned char net[4] = {0, 0, 0, 0};
        const int bits = inet_net_pton(AF_INET, t.c_str(), net, sizeof net);
        // There is no guard here as in ParseBlock_Libc: the shift stays defined because blockTexts
        // gives only prefixes 1 to 31.
        masks.push_back(~quint32(0) << (32 - bits));
        // The mask must be pushed first, since masks.back() clears this block's host bits. Without
        // that, the equality test in the loop would fail even for addresses inside the block.
        networks.push_back(((quint32(net[0]) << 24) | (quint32(net[1]) << 16) | (quint32(net[2]) << 8) | net[3])
                           & masks.back());
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize((queries[(i * 7) & 1023] & masks[i & 1023]) == networks[i & 1023]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Match_Libc);

// A typed query against a group of 64 blocks (parse plus linear search).
void MatchGroup_Ours(benchmark::State &state)
{
    QStringList blocks;
    const std::vector<QString> texts = toQt(blockTexts());
    for (int b = 0; b < 64; ++b)
        blocks << texts[b];
    const TRVGroup::Ptr group = TRVGroup::make(firewallModel(), QStringLiteral("bench"), blocks, false, std::nullopt);
    const std::vector<QString> queries = toQt(ipv4Texts());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(group->firstMatchingAddress(queries[i++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MatchGroup_Ours);

// Delegated ranges of registry sizes (not all powers of two) cut into blocks.
std::vector<std::pair<quint32, quint64>> ranges()
{
    std::mt19937 random(10);
    std::vector<std::pair<quint32, quint64>> out;
    // Starts are multiples of 256 and sizes run from 256 to 1,048,576 addresses in steps of 256. A
    // range that starts near the top may reach past the last IPv4 address.
    for (int i = 0; i < 1024; ++i)
        out.emplace_back(quint32(random()) & ~quint32(255), quint64(256) * (1 + random() % 4096));
    return out;
}

void RangeToBlocks_Ours(benchmark::State &state)
{
    const auto rs = ranges();
    size_t i = 0;
    for (auto _ : state) {
        const auto &r = rs[i++ & 1023];
        benchmark::DoNotOptimize(KPBIPTools::cidrBlocksForRange(r.first, r.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RangeToBlocks_Ours);

void RangeToBlocks_Loop(benchmark::State &state)
{
    // The plain way: halve the block until it fits and is aligned.
    const auto rs = ranges();
    size_t i = 0;
    for (auto _ : state) {
        const auto &r = rs[i++ & 1023];
        std::vector<std::pair<quint32, int>> blocks;
        quint64 address = r.first;
        quint64 left = std::min<quint64>(r.second, (quint64(1) << 32) - address);
        while (left > 0) {
            quint64 size = quint64(1) << 32;
            while (size > left || address % size != 0)
                size >>= 1;
            int prefix = 32;
            // Each halving down to 1 takes one bit off the prefix: size 256 halves eight times,
            // giving /24.
            for (quint64 s = size; s > 1; s >>= 1)
                --prefix;
            blocks.emplace_back(quint32(address), prefix);
            address += size;
            left -= size;
        }
        benchmark::DoNotOptimize(blocks);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RangeToBlocks_Loop);

} // namespace
