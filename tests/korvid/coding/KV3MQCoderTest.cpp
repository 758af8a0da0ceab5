#include "korvid/coding/KV3ContextTables.h"
#include "korvid/coding/KV3MQDecoder.h"
#include "korvid/coding/KV3MQEncoder.h"
#include "korvid/coding/KV3MQTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Brevant;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 256-decision test sequence for the MQ coder of ITU-T T.88 Annex H.2
// (one context, starting in state 0 with MPS 0), bits taken MSB first.
const Bytes kPublishedInput = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                               0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                               0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
// Its published code bytes; the last two (FF AC) are that standard's
// terminating marker, which this coder's flush does not write.
const Bytes kPublishedOutput = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};

int publishedBit(std::size_t i) { return (kPublishedInput[i / 8] >> (7 - i % 8)) & 1; }

struct Decision {
    int context;
    int bit;
};

Bytes encodeAll(const std::vector<Decision>& decisions, int contextCount)
{
    Bytes out;
    std::vector<KV3MQContext> contexts(static_cast<std::size_t>(contextCount));
    KV3MQEncoder encoder(out);
    for (const Decision& d : decisions)
        encoder.encode(d.bit, contexts[static_cast<std::size_t>(d.context)]);
    encoder.flush();
    return out;
}

std::vector<int> decodeAll(const Bytes& bytes, const std::vector<Decision>& decisions, int contextCount)
{
    // A copy of exactly the coded size, so any read beyond it is caught.
    const Bytes exact(bytes.begin(), bytes.end());
    std::vector<KV3MQContext> contexts(static_cast<std::size_t>(contextCount));
    KV3MQDecoder decoder(exact);
    std::vector<int> bits;
    bits.reserve(decisions.size());
    for (const Decision& d : decisions)
        bits.push_back(decoder.decode(contexts[static_cast<std::size_t>(d.context)]));
    return bits;
}

} // namespace

TEST(KV3MQTablesTest, StatesStayInsideTheTable)
{
    ASSERT_EQ(kKV3MQStates.size(), 47u);
    for (std::size_t i = 0; i < kKV3MQStates.size(); ++i) {
        EXPECT_LT(kKV3MQStates[i].nextMps, 47u) << i;
        EXPECT_LT(kKV3MQStates[i].nextLps, 47u) << i;
        EXPECT_GT(kKV3MQStates[i].qe, 0u) << i;
        EXPECT_LE(kKV3MQStates[i].qe, 0x5601u) << i;
        // The MPS flips only in the three states that start a learning run.
        EXPECT_EQ(kKV3MQStates[i].switchMps, (i == 0 || i == 6 || i == 14) ? 1u : 0u) << i;
    }
    // State 46 is the fixed, non-adapting one.
    EXPECT_EQ(kKV3MQStates[46].nextMps, 46u);
    EXPECT_EQ(kKV3MQStates[46].nextLps, 46u);
}

TEST(KV3MQCoderTest, PublishedSequenceDecodes)
{
    KV3MQDecoder decoder(kPublishedOutput);
    KV3MQContext cx;
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(decoder.decode(cx), publishedBit(i)) << "decision " << i;
}

TEST(KV3MQCoderTest, PublishedSequenceEncodes)
{
    std::vector<Decision> decisions;
    for (std::size_t i = 0; i < 256; ++i)
        decisions.push_back({0, publishedBit(i)});
    const Bytes out = encodeAll(decisions, 1);
    const Bytes expected(kPublishedOutput.begin(), kPublishedOutput.end() - 2);
    EXPECT_EQ(out, expected);

    std::vector<int> bits = decodeAll(out, decisions, 1);
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(bits[i], publishedBit(i)) << "decision " << i;
}

// Random decisions over many contexts, each with its own skew; the lengths
// and skews make carries, 0xFF bytes and all-MPS / all-LPS runs happen.
TEST(KV3MQCoderTest, RandomSequencesRoundTrip)
{
    struct Case {
        const char* name;
        std::size_t length;
        int contexts;
        double minSkew;  // probability of a 1, per context drawn from [min, max]
        double maxSkew;
    };
    const Case cases[] = {
        {"empty", 0, 1, 0.5, 0.5},
        {"one decision", 1, 1, 0.5, 0.5},
        {"two decisions", 2, 3, 0.2, 0.8},
        {"short even", 17, 19, 0.5, 0.5},
        {"all zeros", 5000, 1, 0.0, 0.0},
        {"all ones", 5000, 1, 1.0, 1.0},
        {"nearly all ones", 20000, 4, 0.97, 1.0},
        {"nearly all zeros", 20000, 4, 0.0, 0.03},
        {"mixed skews", 100000, 19, 0.0, 1.0},
        {"balanced", 50000, 19, 0.45, 0.55},
        {"many contexts", 100000, 64, 0.0, 1.0},
    };
    std::size_t ffBytes = 0;
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(c.length));
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            std::vector<double> p(static_cast<std::size_t>(c.contexts));
            for (double& v : p)
                v = c.minSkew + (c.maxSkew - c.minSkew) * unit(rng);
            std::uniform_int_distribution<int> pick(0, c.contexts - 1);
            std::vector<Decision> decisions(c.length);
            for (Decision& d : decisions) {
                d.context = pick(rng);
                d.bit = unit(rng) < p[static_cast<std::size_t>(d.context)] ? 1 : 0;
            }
            const Bytes out = encodeAll(decisions, c.contexts);
            for (std::size_t i = 0; i + 1 < out.size(); ++i)
                ffBytes += out[i] == 0xFF ? 1 : 0;
            ASSERT_TRUE(out.empty() || out.back() != 0xFF) << c.name;
            const std::vector<int> bits = decodeAll(out, decisions, c.contexts);
            for (std::size_t i = 0; i < decisions.size(); ++i)
                ASSERT_EQ(bits[i], decisions[i].bit) << c.name << " seed " << seed << " decision " << i;
        }
    }
    EXPECT_GT(ffBytes, 0u) << "no case exercised bit stuffing";
}

// Past its end a segment is read as 0xFF and 0x7F alternately, starting
// with 0x7F when its last byte is 0xFF; this never touches bytes beyond it.
TEST(KV3MQCoderTest, PastTheEndReadsAlternatingFill)
{
    struct Case {
        const char* name;
        Bytes segment;
        std::uint8_t firstFill;
    };
    const Case cases[] = {
        {"one byte 0xFF", {0xFF}, 0x7F},
        {"empty", {}, 0xFF},
        {"one byte 0x12", {0x12}, 0xFF},
        {"ends with 0xFF", {0x12, 0x34, 0xFF}, 0x7F},
        {"two bytes 0xFF", {0xFF, 0xFF}, 0x7F},
        {"0xFF then low byte", {0xFF, 0x05}, 0xFF},
    };
    for (const Case& c : cases) {
        Bytes extended = c.segment;
        std::uint8_t fill = c.firstFill;
        for (int i = 0; i < 400; ++i) {
            extended.push_back(fill);
            fill = fill == 0xFF ? 0x7F : 0xFF;
        }
        KV3ContextStates a;
        KV3ContextStates b;
        initContextStates(a);
        initContextStates(b);
        KV3MQDecoder shortDecoder(c.segment);
        KV3MQDecoder longDecoder(extended);
        for (int i = 0; i < 1000; ++i) {
            const std::size_t cx = static_cast<std::size_t>((i * 7) % kKV3ContextCount);
            ASSERT_EQ(shortDecoder.decode(a[cx]), longDecoder.decode(b[cx])) << c.name << " decision " << i;
        }
        for (int cx = 0; cx < kKV3ContextCount; ++cx) {
            EXPECT_EQ(a[cx].state, b[cx].state) << c.name;
            EXPECT_EQ(a[cx].mps, b[cx].mps) << c.name;
        }
    }
}

// A decoder restarted on a new segment gives the same decisions as a fresh one.
TEST(KV3MQCoderTest, RestartMatchesFreshDecoder)
{
    std::vector<Decision> first(300);
    std::vector<Decision> second(500);
    std::mt19937 rng(99);
    for (Decision& d : first)
        d = {static_cast<int>(rng() % 5), static_cast<int>(rng() % 3 == 0)};
    for (Decision& d : second)
        d = {static_cast<int>(rng() % 5), static_cast<int>(rng() % 4 == 0)};
    const Bytes a = encodeAll(first, 5);
    const Bytes b = encodeAll(second, 5);

    std::vector<KV3MQContext> contexts(5);
    KV3MQDecoder decoder(a);
    for (const Decision& d : first)
        decoder.decode(contexts[static_cast<std::size_t>(d.context)]);
    decoder.start(b);
    std::vector<KV3MQContext> fresh(5);
    for (std::size_t i = 0; i < second.size(); ++i) {
        const auto cx = static_cast<std::size_t>(second[i].context);
        ASSERT_EQ(decoder.decode(fresh[cx]), second[i].bit) << i;
    }
}
