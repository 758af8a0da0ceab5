/*
 * Turns per-length code counts and a symbol list into decoding tables, writes coded bits, and
 * derives canonical codes from symbol frequencies. build sets minCode, maxCode and valuePtr so a
 * reader can grow a code one bit at a time and test each length. makeKV2HuffmanCode returns bits
 * and values in the form build consumes, plus each symbol's code and length for KV2BitWriter::put.
 * The writer packs bits most significant first and follows every 0xFF byte with a 0x00, which
 * KV2BitReader skips.
 */
#include "korvid/kv2/KV2Huffman.h"

#include "base/StatusCodes.h"
#include "korvid/kv2/KV2Status.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <queue>

namespace Brevant {

BV_STATUS KV2HuffmanTable::build(std::span<const std::uint8_t, 16> bits,
                                 std::span<const std::uint8_t> symbols)
{
    std::uint32_t total = 0;
    for (std::uint8_t b : bits)
        total += b;
    // Checking against symbols.size() keeps the assign below inside the span; extra symbols are
    // ignored.
    if (total > 256 || total > symbols.size())
        return KV2Status::decodeError;
    values.assign(symbols.begin(), symbols.begin() + total);
    // code walks the canonical codes and k indexes values. Example: bits starting 0, 2, 1 gives
    // length 2 the codes 0 and 1 (valuePtr 0). code then shifts from 2 to 4, so length 3 gets code
    // 4 (minCode 4, maxCode 4, valuePtr 2).
    std::int32_t code = 0;
    std::int32_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        const std::int32_t n = bits[static_cast<std::size_t>(len - 1)];
        if (n == 0) {
            maxCode[len] = -1;
        } else {
            valuePtr[len] = k;
            minCode[len] = code;
            code += n;
            k += n;
            // Every code of this length must fit in len bits.
            if (code > (std::int32_t{1} << len))
                return KV2Status::decodeError;
            maxCode[len] = code - 1;
        }
        // The shift appends a zero bit, so the next length starts past every shorter code used as
        // a prefix. Three codes of length 1 would reach code 3 > 2 and fail the check above.
        code <<= 1;
    }
    return Status::success;
}

void KV2BitWriter::put(std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        m_acc = (m_acc << 1) | ((value >> i) & 1u);
        if (++m_count == 8) {
            const auto byte = static_cast<std::uint8_t>(m_acc);
            m_out.push_back(byte);
            if (byte == 0xFF)
                m_out.push_back(0);
            m_acc = 0;
            m_count = 0;
        }
    }
}

void KV2BitWriter::flush()
{
    // The ones come from the low bits of 0xFF. With 3 bits pending, 5 ones complete the byte, and
    // a byte that ends up 0xFF is still stuffed.
    if (m_count > 0)
        put(0xFFu, 8 - m_count);
}

KV2HuffmanCode makeKV2HuffmanCode(const std::array<std::uint64_t, 256>& frequencies)
{
    KV2HuffmanCode out;
    std::vector<int> used;
    for (int s = 0; s < 256; ++s)
        if (frequencies[static_cast<std::size_t>(s)])
            used.push_back(s);
    // With no used symbol, bits stay all zero and values empty. A lone symbol is set to length 1
    // (code 0) because the merge loop would give it none.
    if (used.empty())
        return out;
    // Huffman lengths by merging the two rarest trees.
    std::array<int, 256> length{};
    if (used.size() == 1) {
        length[static_cast<std::size_t>(used[0])] = 1;
    } else {
        struct Node { std::uint64_t weight; std::vector<int> symbols; };
        auto cmp = [](const Node* a, const Node* b) { return a->weight > b->weight; };
        std::vector<Node> nodes;
        nodes.reserve(used.size() * 2);
        std::priority_queue<Node*, std::vector<Node*>, decltype(cmp)> heap(cmp);
        for (int s : used) {
            nodes.push_back(Node{frequencies[static_cast<std::size_t>(s)], {s}});
        }
        for (Node& n : nodes)
            heap.push(&n);
        // Merged nodes sit behind unique_ptr so their addresses stay fixed while merged grows.
        // Each merge adds one to the length of every symbol below it. Weights 5, 2, 1 merge 1+2,
        // then 3+5, giving lengths 1, 2, 2.
        std::vector<std::unique_ptr<Node>> merged;
        while (heap.size() > 1) {
            Node* a = heap.top();
            heap.pop();
            Node* b = heap.top();
            heap.pop();
            auto m = std::make_unique<Node>();
            m->weight = a->weight + b->weight;
            for (Node* child : {a, b})
                for (int s : child->symbols) {
                    ++length[static_cast<std::size_t>(s)];
                    m->symbols.push_back(s);
                }
            heap.push(m.get());
            merged.push_back(std::move(m));
        }
    }
    // Counts per length, then limited to 16 bits (JPEG Annex K.3).
    std::array<int, 300> count{};
    for (int s : used)
        ++count[static_cast<std::size_t>(length[static_cast<std::size_t>(s)])];
    // Each pass removes two codes of length i, adds one of length i-1, and splits one code of the
    // longest length j below i-1 into two of length j+1. The code count and the Kraft sum stay the
    // same.
    for (int i = 299; i > 16; --i) {
        while (count[static_cast<std::size_t>(i)] > 0) {
            int j = i - 2;
            while (count[static_cast<std::size_t>(j)] == 0)
                --j;
            count[static_cast<std::size_t>(i)] -= 2;
            count[static_cast<std::size_t>(i - 1)] += 1;
            count[static_cast<std::size_t>(j + 1)] += 2;
            count[static_cast<std::size_t>(j)] -= 1;
        }
    }
    // Shortest codes to the most frequent symbols.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) {
        return frequencies[static_cast<std::size_t>(a)] > frequencies[static_cast<std::size_t>(b)];
    });
    std::size_t next = 0;
    std::uint32_t code = 0;
    // Codes follow build's rule, so values lists symbols in code order and build on these bits and
    // values rebuilds exactly these codes.
    for (int len = 1; len <= 16; ++len) {
        out.bits[static_cast<std::size_t>(len - 1)] = static_cast<std::uint8_t>(count[static_cast<std::size_t>(len)]);
        for (int i = 0; i < count[static_cast<std::size_t>(len)]; ++i) {
            const auto s = static_cast<std::size_t>(used[next++]);
            out.values.push_back(static_cast<std::uint8_t>(s));
            out.code[s] = static_cast<std::uint16_t>(code++);
            out.length[s] = static_cast<std::uint8_t>(len);
        }
        code <<= 1;
    }
    return out;
}

} // namespace Brevant
