/*
 * Encodes one bit-plane of a block's coded rectangle with MQ decisions, in raster order. Already
 * significant coefficients get a refinement bit, others a significance bit and, when they become
 * significant, a sign bit followed by flag updates of their neighbours. Stretches of coefficients
 * with all-zero flags and a clear plane bit, under a context whose MPS is 0, are charged with one
 * takeMpsRun call.
 */
#include "korvid/coding/KV3PlaneKernels.h"

#include "korvid/coding/KV3MQEncoder.h"

namespace Brevant {

namespace {

constexpr std::uint32_t kSignBit = 0x80000000u;

} // namespace

void kv3EncodeMQPlaneRuns(std::vector<std::uint8_t>& out, const KV3PlaneArgs& a)
{
    using namespace KV3Flags;
    KV3MQEncoder mq(out);
    KV3ContextStates& cx = *a.contexts;
    // Flags of 0 always select this context, which is what lets a run charge every member to it.
    KV3MQContext& zero = cx[a.significance[0]];
    const std::uint8_t* firstRefinement = a.tables->firstRefinement.data();
    const std::uint8_t* signTable = a.tables->sign.data();
    const std::uint32_t mask = a.mask;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        std::uint32_t* f = a.flags + y * a.flagStride;
        const std::uint32_t* w = a.words + y * a.wordStride;
        std::uint32_t x = 0;
        while (x < a.width) {
            std::uint32_t fl = f[x];
            if (fl == 0 && zero.mps == 0 && (w[x] & mask) == 0) {
                const std::uint32_t qe = kKV3MQStates[zero.state].qe;
                std::uint32_t room = mq.mpsRunRoom();
                std::uint32_t taken = 0;
                // Taking Qe only while it fits keeps A at or above 0x8000, so no renormalisation
                // is skipped; e.g. room 0x2000 and Qe 0x0800 take four decisions.
                while (room >= qe) {
                    room -= qe;
                    taken += qe;
                    if (++x == a.width || f[x] != 0 || (w[x] & mask) != 0)
                        break;
                }
                mq.takeMpsRun(taken);
                // When the room ran out first, x still points at a zero coefficient, which the
                // single-step path codes and renormalises.
                if (x == a.width)
                    break;
                fl = f[x];
            }
            const std::uint32_t word = w[x];
            if (fl & significant) {
                KV3MQContext& c = (fl & refined) ? cx[kKV3LaterRefineContext] : cx[firstRefinement[fl & neighbours]];
                mq.encode((word & mask) ? 1 : 0, c);
                // Setting refined moves later refinements of this coefficient to context 16.
                f[x] = fl | refined;
            } else if (word & mask) {
                mq.encode(1, cx[a.significance[fl & neighbours]]);
                const std::uint8_t entry = signTable[(fl >> 4) & 0xFF];
                const int negative = (word & kSignBit) ? 1 : 0;
                // The sign is coded XORed with the table's prediction bit, under the context in
                // the entry's low bits.
                mq.encode(negative ^ (entry >> 7), cx[entry & ~kKV3SignXorBit]);
                kv3MarkSignificant<false>(f + x, a.flagStride, negative == 0);
            } else {
                mq.encode(0, cx[a.significance[fl & neighbours]]);
            }
            ++x;
        }
    }
    mq.flush();
}

} // namespace Brevant
